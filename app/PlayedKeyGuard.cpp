#include "app/PlayedKeyGuard.h"

#include <QKeyEvent>
#include <QWindow>

#include <algorithm>

#include "engine/KeyMap.h"
#include "keys/qt/KeyTranslation.h"

namespace tastrel {

namespace {

constexpr std::uint64_t kQtKeyFlag = std::uint64_t{1} << 40;
constexpr std::size_t kReservedKeys = 64;

// The physical key: its native code where there is one, else Qt's key.
std::uint64_t physicalKey(const QKeyEvent& event) {
  if (event.nativeScanCode() != 0) return event.nativeScanCode();
  return kQtKeyFlag | static_cast<std::uint32_t>(event.key());
}

}  // namespace

PlayedKeyGuard::PlayedKeyGuard(QWindow* window) : QObject(window), m_window(window) {
  m_kept.reserve(kReservedKeys);
  window->installEventFilter(this);
}

bool PlayedKeyGuard::eventFilter(QObject* watched, QEvent* event) {
  if (watched != m_window) return false;
  if (event->type() == QEvent::KeyPress) {
    const auto& key = static_cast<const QKeyEvent&>(*event);
    const std::uint64_t physical = physicalKey(key);
    const bool kept = std::find(m_kept.begin(), m_kept.end(), physical) != m_kept.end();
    if (!kept && !keyPlays(virtualKeyOf(key), shiftStateOf(key))) return false;
    if (!kept) m_kept.push_back(physical);
    return true;
  }
  if (event->type() == QEvent::KeyRelease) {
    const auto& key = static_cast<const QKeyEvent&>(*event);
    const auto found = std::find(m_kept.begin(), m_kept.end(), physicalKey(key));
    if (found == m_kept.end()) return false;
    m_kept.erase(found);
    return true;
  }
  return false;
}

}  // namespace tastrel
