#include "app/StoredKeys.h"

#include <stdexcept>

#include "app/SettingsStore.h"
#include "text/IntText.h"

namespace tastrel {

namespace {

constexpr std::int32_t kVersion = 2;
constexpr std::int32_t kDefaultSpread = 20;
constexpr std::int32_t kDefaultTempoIndex = 105;  // 125 bpm
constexpr std::int32_t kDefaultNote = 60;         // C4
constexpr std::int32_t kDefaultVelocity = 64;
constexpr int kNoteBoxes = 16;  // tags 1..16 hold notes, 17..32 their velocities

}  // namespace

const std::array<StoredKey, kStoredKeyCount>& storedKeys() {
  static const std::array<StoredKey, kStoredKeyCount> keys = [] {
    std::array<StoredKey, kStoredKeyCount> list{{
        {"Setup", "Version", kVersion},
        {"Setup", "Device", 0},
        // Beside "Device": the name of the device, which keeps the choice when device numbers shift.
        {"Setup", "DeviceName", std::nullopt},
        {"Setup", "VelRandom", kDefaultSpread},
        {"setup", "interval", 0},
        {"setup", "bpm", kDefaultTempoIndex},
        // Whether the keys of every window play (1) or only the window's own (0).
        {"Setup", "AnyWindowKeys", 0},
        // 1 when the arpeggiator follows JACK's transport.
        {"setup", "FollowTransport", 0},
    }};
    for (int tag = 1; tag <= kStoredStepBoxes; ++tag)
      list[static_cast<std::size_t>(Stored::FirstStepBox) + static_cast<std::size_t>(tag - 1)] = {
          "setup", "apegbox" + decimal(tag), tag <= kNoteBoxes ? kDefaultNote : kDefaultVelocity};
    return list;
  }();
  return keys;
}

const StoredKey& storedKey(Stored which) {
  return storedKeys()[static_cast<std::size_t>(which)];
}

const StoredKey& stepBoxKey(int tag) {
  if (tag < 1 || tag > kStoredStepBoxes) throw std::out_of_range("no step box has tag " + decimal(tag));
  return storedKeys()[static_cast<std::size_t>(Stored::FirstStepBox) + static_cast<std::size_t>(tag - 1)];
}

std::int32_t readStored(SettingsStore& store, const StoredKey& key) {
  return readInteger(store, key.section, key.key, key.fallback.value_or(0));
}

void writeStored(SettingsStore& store, const StoredKey& key, std::int32_t value) {
  writeInteger(store, key.section, key.key, value);
}

}  // namespace tastrel
