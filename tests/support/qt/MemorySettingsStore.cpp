/*
 * Keeps settings in one shared list searched from the front, and logs each write before applying
 * it, so the log keeps repeats that the list merges.
 */
#include "tests/support/qt/MemorySettingsStore.h"

#include <stdexcept>

namespace tastrel::test {

std::optional<std::string> MemorySettings::get(const std::string& section, const std::string& key) const {
  for (const Value& v : values)
    if (sameName(v.section, section) && sameName(v.key, key)) return v.value;
  return std::nullopt;
}

void MemorySettings::set(const std::string& section, const std::string& key, const std::string& value) {
  for (Value& v : values) {
    // A match keeps its first spelling and place: "A"/"k" set to 1, then "a"/"K" set to 2, leaves
    // one entry, A/k=2.
    if (sameName(v.section, section) && sameName(v.key, key)) {
      v.value = value;
      return;
    }
  }
  values.push_back(Value{section, key, value});
}

void MemorySettingsStore::write(const std::string& section, const std::string& key,
                                const std::string& value) {
  m_state->writes.push_back({section, key, value});
  m_state->set(section, key, value);
}

void MemorySettingsStore::flush() {
  // Counted before the throw, so failed flushes count too.
  ++m_state->flushes;
  if (m_state->flushFails) throw std::runtime_error("Cannot write the settings");
}

}  // namespace tastrel::test
