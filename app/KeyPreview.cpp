#include "app/KeyPreview.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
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
  if (platform.early && m_releases == RepeatedReleases::Real) m_early = platform.early(*window, *this);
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
    if (focus != m_window) releaseAll();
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
        releaseAll();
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
