#include "app/KeyPreview.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>

#include "engine/LatencyProbe.h"
#include "keys/qt/KeyTranslation.h"

namespace tastrel {

namespace {
constexpr std::uint64_t kQtKeyFlag = std::uint64_t{1} << 40;
constexpr std::size_t kReservedKeys = 64;  // more than two hands hold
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

KeyPreview::KeyPreview(QWindow* window, Handler onKeyDown, Handler onKeyUp, const Platform& platform,
                       QObject* parent)
    : KeyPreview(window, std::move(onKeyDown), std::move(onKeyUp), platform.releases, parent) {
  // Only where every release is real on Qt's way too, so that both ways see the same events.
  if (platform.early && m_releases == RepeatedReleases::Real) {
    m_startEarly = platform.early;
    m_early = m_startEarly(*window, *this);
  }
  m_merge = KeyMerge(m_early != nullptr);
}

KeyPreview::KeyPreview(QWindow* window, Handler onKeyDown, Handler onKeyUp, RepeatedReleases releases,
                       QObject* parent)
    : QObject(parent),
      m_window(window),
      m_onKeyDown(std::move(onKeyDown)),
      m_onKeyUp(std::move(onKeyUp)),
      m_releases(releases) {
  m_down.reserve(kReservedKeys);
  window->installEventFilter(this);
  m_popups = new PopupWatcher(*this);
  connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focus) {
    // Another program's window: while listening, the keys held go on there.
    if (focus != m_window && !(m_listening && focus == nullptr)) releaseAll();
  });
}

KeyPreview::~KeyPreview() {
  if (m_window) m_window->removeEventFilter(this);
}

KeyMerge::Key KeyPreview::idOf(const QKeyEvent& event) {
  return KeyMerge::Key{event.type() != QEvent::KeyRelease, static_cast<std::uint32_t>(event.timestamp()),
                       event.nativeScanCode()};
}

bool KeyPreview::earlyAllowed() const {
  return m_window && QGuiApplication::focusWindow() == m_window && !QGuiApplication::modalWindow() &&
         !QApplication::activePopupWidget();
}

void KeyPreview::earlyKey(const EarlyKey& key) {
  const std::uint16_t code = virtualKeyOfPlace(key.keycode);
  if (!m_merge.early(KeyMerge::Key{key.press, key.time, key.keycode}, code != 0 && earlyAllowed())) return;
  if (key.press)
    press(key.keycode, code, key.shift);
  else
    release(key.keycode, code, key.shift);
}

void KeyPreview::setListening(bool on) {
  if (on == m_listening) return;
  m_listening = on;
  // Keys of any window bring the window's own keys too, the same events as the platform's early source:
  // they take its place, so that one early way brings each key. The merge goes on across the change, so
  // that a key one source brought early is not handled again when Qt's event for it comes.
  if (on) {
    m_early.reset();
    m_merge.openEarlyWay();
    return;
  }
  if (m_startEarly && m_window) m_early = m_startEarly(*m_window, *this);
  if (!m_early) m_merge.closeEarlyWay();
}

void KeyPreview::play(const AnyWindowKeys::Key& key) {
  if (key.press)
    press(key.keycode, key.code, key.shift);
  else
    release(key.keycode, key.code, key.shift);
}

void KeyPreview::anyWindowKey(const AnyWindowKeys::Key& key) {
  if (!m_listening || !m_window) return;
  const QWindow* focus = QGuiApplication::focusWindow();
  if (focus == nullptr) {
    playForeign(key);
    return;
  }
  if (focus != m_window) return;
  const KeyMerge::Key id{key.press, key.time, key.keycode};
  earlyKey(EarlyKey{key.press, key.time, key.keycode, key.shift});
  if (!m_merge.leftToToolkit(id)) return;
  // Left to Qt's event; the keyboard may have gone to another program's window before Qt has heard of it.
  QTimer::singleShot(kForeignAfterMs, this, [this, key, id] {
    if (!m_listening || !m_merge.leftToToolkit(id)) return;
    // A menu or a dialog of the program took it.
    if (QGuiApplication::focusWindow() != m_window && QGuiApplication::focusWindow() != nullptr) return;
    if (QApplication::activePopupWidget() || QGuiApplication::modalWindow()) return;
    if (m_merge.takeLeft(id)) play(key);
  });
}

void KeyPreview::playForeign(const AnyWindowKeys::Key& key) {
  // False when Qt's way came first: the window had the keyboard after all.
  if (m_merge.elsewhere(KeyMerge::Key{key.press, key.time, key.keycode})) play(key);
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
