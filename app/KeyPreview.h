#pragma once

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/EarlyKeys.h"
#include "app/KeyMerge.h"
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
// Where the platform sends a held key's repeats as presses alone (X11 with detectable auto-repeat), every
// release is real. Qt still marks a release as auto-repeated when a press of the same key with the same time
// stamp is queued behind it, which a fast real re-press can be; so there, no release is dropped.
//
// Where the platform gives the window's keys early too (app/x11 reads them from a connection of the
// program's own, on the window thread as soon as the server sends them, a thread wake-up and Qt's key
// handling before Qt's event for the same key comes), a key is handled from there, and Qt's event for it,
// which still goes on to the focused control, is not handled again. Each key is handled once, by whichever
// comes first, and in the window system's order (KeyMerge): a key that the early way cannot handle as Qt's
// event would (a key whose code Qt's key decides: the function keys and the keypad; while the window is
// not Qt's focus window, a popup is open or a modal window blocks it), and every key after it, waits for
// Qt's event.
class KeyPreview : public QObject, public EarlyKeyListener {
  Q_OBJECT

 public:
  using Handler = std::function<void(std::uint16_t& key, ShiftState shift)>;

  // Whether releases that Qt marks as auto-repeated are dropped (they are auto-repeat's own) or passed on
  // (the platform sends repeats as presses alone, so every release is real).
  enum class RepeatedReleases { Dropped, Real };

  // What the platform gives the preview (app/x11's x11KeyPlatform() on X11): how its releases come, and
  // where early keys come from. `early`, where there is one, is started with the window and the preview,
  // and returns what reads the keys (kept while the preview lives), or null when it cannot.
  struct Platform {
    RepeatedReleases releases = RepeatedReleases::Dropped;
    std::function<std::unique_ptr<QObject>(QWindow& window, EarlyKeyListener& listener)> early;
  };

  KeyPreview(QWindow* window, Handler onKeyDown, Handler onKeyUp, const Platform& platform,
             QObject* parent = nullptr);
  KeyPreview(QWindow* window, Handler onKeyDown, Handler onKeyUp, RepeatedReleases releases,
             QObject* parent = nullptr);
  ~KeyPreview() override;

  // Releases every key still down through onKeyUp.
  void releaseAll();
  // How many keys are down now.
  std::size_t keysDown() const { return m_down.size(); }
  RepeatedReleases repeatedReleases() const { return m_releases; }
  // A key as the early way brought it (the platform's early source calls it; tests too).
  void earlyKey(const EarlyKey& key) override;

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
  void press(std::uint64_t physical, std::uint16_t code, ShiftState shift);
  void release(std::uint64_t physical, std::uint16_t code, ShiftState shift);

  static KeyMerge::Key idOf(const QKeyEvent& event);
  // Qt's event `id` is about to be handled: false when the early way has handled it already.
  bool qtMayHandle(const KeyMerge::Key& id) { return m_merge.toolkit(id); }
  // Whether the early way may handle a key now, as Qt's event would be handled.
  bool earlyAllowed() const;

  KeyMerge m_merge;
  std::unique_ptr<QObject> m_early;  // what reads the early keys, where the platform gives them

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
