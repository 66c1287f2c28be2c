#pragma once

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/X11KeyTap.h"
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
//
// On X11 the preview also reads the window's keys from a connection of its own (X11KeyTap), on the window
// thread as soon as the server sends them, a thread wake-up and Qt's key handling before Qt's event for the
// same key comes: the key is handled from there, and Qt's event for it, which still goes on to the focused
// control, is not handled again. Each key is handled once, by whichever comes first, and in the server's
// order: a key that the early way cannot handle as Qt's event would (a key whose code Qt's key decides: the
// function keys and the keypad; while the window is not Qt's focus window, a popup is open or a modal
// window blocks it), and every key after it, waits for Qt's event.
class KeyPreview : public QObject, private X11KeyTap::Listener {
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
  // A key as the X server sent it on the program's own connection (X11KeyTap calls it; tests too).
  void tappedKey(const X11KeyTap::Key& key) override;

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct PressId {
    quint64 timestamp = 0;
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

  // A key event as both ways see it: the server's time stamp and keycode.
  struct KeyId {
    bool press = false;
    std::uint32_t time = 0;
    std::uint32_t keycode = 0;
    friend bool operator==(const KeyId&, const KeyId&) = default;
  };
  static KeyId idOf(const QKeyEvent& event);
  // Qt's event `id` is about to be handled: false when the early way has handled it already.
  bool qtMayHandle(const KeyId& id);
  // Whether the early way may handle a key now, as Qt's event would be handled.
  bool earlyAllowed() const;
  // A key one way has seen and the other not yet. Both ways see the server's events in its order, and its
  // time stamps never go back: an entry older than the key the other way brings now, it never brings.
  struct Pending {
    KeyId id;
    bool early;    // seen by the early way; else by Qt's
    bool handled;  // false: left by the early way to Qt's
  };
  // Takes the other way's entries older than `id` and the other way's entry of `id` itself out of
  // m_pending, and returns the latter, if there is one.
  std::optional<Pending> match(const KeyId& id, bool early);

  static constexpr std::size_t kMostPending = 1024;
  std::vector<Pending> m_pending;  // in the order they were seen
  std::unique_ptr<X11KeyTap> m_tap;
  bool m_early = false;  // keys come the early way too (from m_tap, or a test's tappedKey)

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
