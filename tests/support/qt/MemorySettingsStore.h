#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/SettingsStore.h"

namespace tastrel::test {

// What a MemorySettingsStore holds and has done; shared, so a test keeps it after the window has released
// its store.
struct MemorySettings {
  struct Value {
    std::string section;
    std::string key;
    std::string value;
  };
  std::vector<Value> values;  // in the order they were first written, spelled as first written
  struct Write {
    std::string section;
    std::string key;
    std::string value;
    friend bool operator==(const Write&, const Write&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Write& write) {
      return out << write.section << "/" << write.key << "=" << write.value;
    }
  };
  std::vector<Write> writes;       // every write, in call order
  std::vector<std::string> reads;  // "section/key" of every read, in call order
  std::size_t flushes = 0;
  std::size_t stores = 0;  // how many stores were made over this state
  bool flushFails = false;

  // The stored text, names compared without regard to case.
  std::optional<std::string> get(const std::string& section, const std::string& key) const;
  void set(const std::string& section, const std::string& key, const std::string& value);
};

// A settings store in memory, with the name matching of the real one.
class MemorySettingsStore : public SettingsStore {
 public:
  explicit MemorySettingsStore(std::shared_ptr<MemorySettings> state) : m_state(std::move(state)) {
    ++m_state->stores;
  }

  std::optional<std::string> read(const std::string& section, const std::string& key) override {
    m_state->reads.push_back(section + "/" + key);
    return m_state->get(section, key);
  }
  void write(const std::string& section, const std::string& key, const std::string& value) override;
  void flush() override;

 private:
  std::shared_ptr<MemorySettings> m_state;
};

}  // namespace tastrel::test
