#include "app/KeyPreview.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "app/DetectableAutoRepeat.h"
#include "engine/LatencyProbe.h"
#include "keys/qt/KeyTranslation.h"

namespace tastrel {

namespace {
constexpr std::uint64_t kQtKeyFlag = std::uint64_t{1} << 40;
constexpr std::size_t kReservedKeys = 64;  // more than two hands hold

// The code of an X keycode as virtualKeyOf() gives it for Qt's event of that key, where the keycode alone
// decides it: the keys of the main block. The keypad's and the function keys' codes follow Qt's key (Num
// Lock, the layout), so they are left to Qt's event.
std::uint16_t earlyCodeOf(std::uint8_t keycode) {
  constexpr std::uint8_t kLastMainKey = 66;  // Caps Lock
  constexpr std::uint8_t kKeypadMultiply = 63;
  constexpr std::uint8_t kIsoExtraKey = 94, kRightControl = 105, kRightAlt = 108;
  const bool main = keycode <= kLastMainKey && keycode != kKeypadMultiply;
  if (!main && keycode != kIsoExtraKey && keycode != kRightControl && keycode != kRightAlt) return 0;
  return virtualKeyOfNativeCode(keycode);
}

ShiftState shiftStateOf(std::uint16_t state) {
  return ShiftState{(state & X11KeyTap::kShiftMask) != 0, (state & X11KeyTap::kAltMask) != 0,
                    (state & X11KeyTap::kControlMask) != 0};
}
}  // namespace

// Popups (menus, drop-down lists) take the keyboard without the window losing its focus.
class KeyPreview::PopupWatcher : public QObject {
 public:
  explicit PopupWatcher(KeyPreview& preview) : QObject(&preview), m_preview(preview) {
    qApp->installEventFilter(this);
  }
  ~PopupWatcher() override {
    if (qApp) qApp->removeEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->windowType() == Qt::Popup)
      m_preview.releaseAll();
    return false;
  }

 private:
  KeyPreview& m_preview;
};

KeyPreview::KeyPreview(QWindow* window, Handler onKeyDown, Handler onKeyUp, QObject* parent)
    : KeyPreview(window, std::move(onKeyDown), std::move(onKeyUp),
                 requestDetectableAutoRepeat() ? RepeatedReleases::Real : RepeatedReleases::Dropped, parent) {
}

KeyPreview::KeyPreview(QWindow* window, Handler onKeyDown, Handler onKeyUp, RepeatedReleases releases,
                       QObject* parent)
    : QObject(parent),
      m_window(window),
      m_onKeyDown(std::move(onKeyDown)),
      m_onKeyUp(std::move(onKeyUp)),
      m_releases(releases) {
  m_down.reserve(kReservedKeys);
  m_pending.reserve(kMostPending);
  window->installEventFilter(this);
  // Only where every release is real on Qt's connection too, so that both ways see the same events.
#if defined(TASTREL_LATENCY_PROBE)
  // The benchmark build measures Qt's way alone too (bench/latency_probe/ProbeLog.h).
  const bool tap = !std::getenv("TASTREL_LATENCY_PROBE_QT_WAY_ONLY");
#else
  constexpr bool tap = true;
#endif
  m_tapWanted = tap && m_releases == RepeatedReleases::Real;
  if (m_tapWanted) m_tap = X11KeyTap::start(*window, *this);
  m_early = m_tap != nullptr;
  m_popups = new PopupWatcher(*this);
  connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focus) {
    // Another program's window: while listening, the keys held go on there.
    if (focus != m_window && !(m_listening && focus == nullptr)) releaseAll();
  });
}

KeyPreview::~KeyPreview() {
  if (m_window) m_window->removeEventFilter(this);
}

KeyPreview::KeyId KeyPreview::idOf(const QKeyEvent& event) {
  return KeyId{event.type() != QEvent::KeyRelease, static_cast<std::uint32_t>(event.timestamp()),
               event.nativeScanCode()};
}

std::optional<KeyPreview::Pending> KeyPreview::match(const KeyId& id, bool early) {
  std::optional<Pending> found;
  std::erase_if(m_pending, [&](const Pending& p) {
    if (p.early == early || found) return false;
    // The server's time stamps are milliseconds that wrap around after 49 days.
    if (static_cast<std::int32_t>(id.time - p.id.time) > 0) return true;  // the other way never brings it
    if (p.id == id) {
      found = p;
      return true;
    }
    return false;
  });
  return found;
}

bool KeyPreview::qtMayHandle(const KeyId& id) {
  if (!m_early) return true;
  if (const std::optional<Pending> seen = match(id, false)) return !seen->handled;
  // Not seen by the early way yet: when it comes there, it is passed over.
  if (m_pending.size() == kMostPending) m_pending.erase(m_pending.begin());
  m_pending.push_back({id, false, true});
  return true;
}

bool KeyPreview::earlyAllowed() const {
  return m_window && QGuiApplication::focusWindow() == m_window && !QGuiApplication::modalWindow() &&
         !QApplication::activePopupWidget();
}

void KeyPreview::tappedKey(const X11KeyTap::Key& key) {
  m_early = true;
  const KeyId id{key.press, key.time, key.keycode};
  if (match(id, true)) return;  // Qt's way came first
  const std::uint16_t code = earlyCodeOf(key.keycode);
  // Qt's way is ahead with keys the early way has not seen (so this one, before them, Qt's way has not
  // brought), or the early way has left an earlier key to it: this one is left to it too, so none overtakes.
  const bool inTurn = std::none_of(m_pending.begin(), m_pending.end(),
                                   [](const Pending& p) { return !p.early || !p.handled; });
  const bool handled = inTurn && code != 0 && earlyAllowed();
  if (m_pending.size() == kMostPending) m_pending.erase(m_pending.begin());
  m_pending.push_back({id, true, handled});
  if (!handled) return;
  if (key.press)
    press(key.keycode, code, shiftStateOf(key.state));
  else
    release(key.keycode, code, shiftStateOf(key.state));
}

void KeyPreview::setListening(bool on) {
  if (on == m_listening) return;
  m_listening = on;
  // Keys of any window bring the window's own keys too, the same events as the tap: they take its place,
  // so that one early way brings each key.
  if (on) {
    m_tap.reset();
    m_early = true;
    return;
  }
  if (m_tapWanted && m_window) m_tap = X11KeyTap::start(*m_window, *this);
  m_early = m_tap != nullptr;
  if (!m_early) m_pending.clear();
}

void KeyPreview::anyWindowKey(const AnyWindowKeys::Key& key) {
  if (!m_listening || !m_window) return;
  const QWindow* focus = QGuiApplication::focusWindow();
  if (focus == nullptr) {
    playForeign(key);
    return;
  }
  if (focus != m_window) return;
  tappedKey(X11KeyTap::Key{key.press, key.time, key.keycode, key.state});
  const KeyId id{key.press, key.time, key.keycode};
  const auto left = std::find_if(m_pending.begin(), m_pending.end(),
                                 [&](const Pending& p) { return p.early && p.id == id && !p.handled; });
  if (left == m_pending.end()) return;
  // Left to Qt's event; the keyboard may have gone to another program's window before Qt has heard of it.
  QTimer::singleShot(kForeignAfterMs, this, [this, key, id] {
    const auto still = std::find_if(m_pending.begin(), m_pending.end(),
                                    [&](const Pending& p) { return p.early && p.id == id && !p.handled; });
    if (still == m_pending.end() || !m_listening) return;
    // A menu or a dialog of the program took it.
    if (QGuiApplication::focusWindow() != m_window && QGuiApplication::focusWindow() != nullptr) return;
    if (QApplication::activePopupWidget() || QGuiApplication::modalWindow()) return;
    still->handled = true;
    if (key.press)
      press(key.keycode, key.code, shiftStateOf(key.state));
    else
      release(key.keycode, key.code, shiftStateOf(key.state));
  });
}

void KeyPreview::playForeign(const AnyWindowKeys::Key& key) {
  const KeyId id{key.press, key.time, key.keycode};
  if (match(id, true)) return;  // Qt's way came first: the window had the keyboard after all
  if (m_pending.size() == kMostPending) m_pending.erase(m_pending.begin());
  m_pending.push_back({id, true, true});
  if (key.press)
    press(key.keycode, key.code, shiftStateOf(key.state));
  else
    release(key.keycode, key.code, shiftStateOf(key.state));
}

std::uint64_t KeyPreview::physicalKey(const QKeyEvent& event) {
  if (event.nativeScanCode() != 0) return event.nativeScanCode();
  return kQtKeyFlag | static_cast<std::uint32_t>(event.key());
}

bool KeyPreview::eventFilter(QObject* watched, QEvent* event) {
  if (watched != m_window) return false;
  {
    switch (event->type()) {
      case QEvent::ShortcutOverride: {
        // Alt+letter menu mnemonics arrive only as this; the key press that may follow is skipped.
        auto* key = static_cast<QKeyEvent*>(event);
        m_shortcutPress = PressId{key->timestamp(), key->nativeScanCode(), key->key(), true};
        if (qtMayHandle(idOf(*key))) press(*key);
        break;
      }
      case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool seen = m_shortcutPress.valid && m_shortcutPress.timestamp == key->timestamp() &&
                          m_shortcutPress.scanCode == key->nativeScanCode() &&
                          m_shortcutPress.key == key->key();
        m_shortcutPress.valid = false;
        if (!seen && qtMayHandle(idOf(*key))) press(*key);
        break;
      }
      case QEvent::KeyRelease: {
        m_shortcutPress.valid = false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->isAutoRepeat() && m_releases == RepeatedReleases::Dropped) break;
        if (qtMayHandle(idOf(*key))) release(*key);
        break;
      }
      case QEvent::FocusOut:
      case QEvent::Hide:
        // While listening, focusWindowChanged says where the keyboard went.
        if (!m_listening) releaseAll();
        break;
      default:
        break;
    }
  }
  return false;
}

void KeyPreview::press(const QKeyEvent& event) {
  press(physicalKey(event), virtualKeyOf(event), shiftStateOf(event));
}

void KeyPreview::release(const QKeyEvent& event) {
  release(physicalKey(event), virtualKeyOf(event), shiftStateOf(event));
}

void KeyPreview::press(std::uint64_t physical, std::uint16_t code, ShiftState shift) {
  TASTREL_LATENCY_MARK(Preview);
  const auto found = std::find_if(m_down.begin(), m_down.end(),
                                  [&](const DownKey& down) { return down.physical == physical; });
  if (found == m_down.end()) m_down.push_back({physical, code});
  m_onKeyDown(code, shift);
}

void KeyPreview::release(std::uint64_t physical, std::uint16_t code, ShiftState shift) {
  const auto found = std::find_if(m_down.begin(), m_down.end(),
                                  [&](const DownKey& down) { return down.physical == physical; });
  if (found != m_down.end()) {
    code = found->code;
    m_down.erase(found);
  }
  m_onKeyUp(code, shift);
}

void KeyPreview::releaseAll() {
  while (!m_down.empty()) {
    std::uint16_t code = m_down.front().code;
    m_down.erase(m_down.begin());
    m_onKeyUp(code, ShiftState{});
  }
}

}  // namespace tastrel
