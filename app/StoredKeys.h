#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tastrel {

class SettingsStore;

// A value the window keeps between runs: its section and key in the settings store, and what a missing or
// unreadable integer reads as (a text has no default: it is there or not).
struct StoredKey {
  std::string section;
  std::string key;
  std::optional<std::int32_t> fallback;
};

// The values, in the order of storedKeys(). "Version" is written at each start, as its default, and never
// read.
enum class Stored {
  Version,
  Device,
  DeviceName,
  VelRandom,
  Interval,
  Tempo,
  AnyWindowKeys,
  FollowTransport,
  FirstStepBox
};

inline constexpr int kStoredStepBoxes = 32;  // "apegbox"1..32: the step boxes by their tags
inline constexpr std::size_t kStoredKeyCount =
    static_cast<std::size_t>(Stored::FirstStepBox) + kStoredStepBoxes;

// Every key the window and its arpeggiator group read and write.
const std::array<StoredKey, kStoredKeyCount>& storedKeys();
const StoredKey& storedKey(Stored which);
// The key of the step box with `tag` 1..32.
const StoredKey& stepBoxKey(int tag);

// An integer key's value, or its default when missing or not an integer; and its write.
std::int32_t readStored(SettingsStore& store, const StoredKey& key);
void writeStored(SettingsStore& store, const StoredKey& key, std::int32_t value);

}  // namespace tastrel
