#include "app/KeyMerge.h"

namespace tastrel {

std::optional<KeyMerge::Pending> KeyMerge::match(const Key& key, bool early) {
  if ((early ? m_toolkitEntries : m_earlyEntries) == 0) return std::nullopt;
  for (auto it = m_pending.begin(); it != m_pending.end();) {
    if (it->early == early) {
      ++it;
      continue;
    }
    // The window system's time stamps are milliseconds that wrap around after 49 days.
    const auto ahead = static_cast<std::int32_t>(key.time - it->key.time);
    if (ahead < 0) break;  // the other way's entries from here on are all later than `key`
    if (ahead > 0 || it->key == key) {
      // Older than `key`: the other way never brings it. Or `key`'s own entry.
      const Pending entry = *it;
      forget(entry);
      it = m_pending.erase(it);
      if (ahead == 0) return entry;
      continue;
    }
    ++it;
  }
  return std::nullopt;
}

void KeyMerge::push(const Pending& entry) {
  m_pending.push_back(entry);
  (entry.early ? m_earlyEntries : m_toolkitEntries) += 1;
  if (entry.early && !entry.handled) ++m_leftEntries;
}

void KeyMerge::forget(const Pending& entry) {
  (entry.early ? m_earlyEntries : m_toolkitEntries) -= 1;
  if (entry.early && !entry.handled) --m_leftEntries;
}

bool KeyMerge::early(const Key& key, bool handleable) {
  m_earlyWay = true;
  if (match(key, true)) return false;  // the toolkit's way came first
  // The toolkit's way is ahead with keys the early way has not brought (so this one, before them, it has not
  // brought yet), or the early way has left an earlier key to it: this one is left to it too.
  const bool handled = handleable && m_toolkitEntries == 0 && m_leftEntries == 0;
  push({key, true, handled});
  return handled;
}

bool KeyMerge::toolkit(const Key& key) {
  if (!m_earlyWay) return true;
  if (const std::optional<Pending> seen = match(key, false)) return !seen->handled;
  // Not brought by the early way yet: when it comes there, it is passed over.
  push({key, false, true});
  return true;
}

}  // namespace tastrel
