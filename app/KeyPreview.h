#pragma once

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <vector>

#include "keys/VirtualKeys.h"

class QKeyEvent;
class QWindow;

namespace tastrel {

// Sees every key press and release of one top-level window before the focused control does, and passes the
// event on. It filters the window's own QWindow, which sees each key event once. Each physical press reaches
// `onKeyDown` once (auto-repeated presses too), each release reaches `onKeyUp` once (auto-repeated releases
// are dropped); a release is paired with its press by the physical key, so it carries the press's code even
// when Shift changed in between. When the window loses the keyboard (another window, a dialog, an open menu
// or list) while keys are down, each of them is released through `onKeyUp` at once.
//
// On X11 the server is asked for detectable auto-repeat: a held key then repeats as presses alone, and every
// release is real. Qt still marks a release as auto-repeated when a press of the same key with the same time
// stamp is queued behind it, which a fast real re-press can be; so there, no release is dropped.
class KeyPreview : public QObject {
  Q_OBJECT

 public:
  using Handler = std::function<void(std::uint16_t& key, ShiftState shift)>;

  // Whether releases that Qt marks as auto-repeated are dropped (they are auto-repeat's own) or passed on
  // (the platform sends repeats as presses alone, so every release is real).
  enum class RepeatedReleases { Dropped, Real };

  // Asks the platform for repeats as presses alone where it can (X11), and treats releases accordingly.
  KeyPreview(QWindow* window, Handler onKeyDown, Handler onKeyUp, QObject* parent = nullptr);
  KeyPreview(QWindow* window, Handler onKeyDown, Handler onKeyUp, RepeatedReleases releases,
             QObject* parent = nullptr);
  ~KeyPreview() override;

  // Releases every key still down through onKeyUp.
  void releaseAll();
  // How many keys are down now.
  std::size_t keysDown() const { return m_down.size(); }
  RepeatedReleases repeatedReleases() const { return m_releases; }

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct PressId {
    ulong timestamp = 0;
    quint32 scanCode = 0;
    int key = 0;
    bool valid = false;
  };
  // The physical key of an event: its native code when there is one, else Qt's key.
  static std::uint64_t physicalKey(const QKeyEvent& event);
  struct DownKey {
    std::uint64_t physical;
    std::uint16_t code;  // the code given to onKeyDown
  };
  void press(const QKeyEvent& event);
  void release(const QKeyEvent& event);

  class PopupWatcher;
  PopupWatcher* m_popups = nullptr;  // an application-wide filter of its own, so this one sees keys once
  QPointer<QWindow> m_window;
  Handler m_onKeyDown;
  Handler m_onKeyUp;
  RepeatedReleases m_releases = RepeatedReleases::Dropped;
  std::vector<DownKey>
      m_down;               // the keys down, in the order they went down; reserved, so keys allocate nothing
  PressId m_shortcutPress;  // the press already run from its ShortcutOverride
};

}  // namespace tastrel
