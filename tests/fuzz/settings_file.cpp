// The settings file as the program reads it (IniFileStore) from any bytes.
// Properties: no crash or undefined behaviour; every integer the program reads is the stored text's value in
// the store's syntax, or the default when the text is missing or not an integer; after the program's exit
// writes (the "Setup" keys) and a flush, the file is within the read limit and loads again with the written
// values and every other key as it was.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/SettingsStore.h"
#include "app/StoredKeys.h"
#include "tests/fuzz/FuzzCheck.h"
#include "text/IntText.h"

using tastrel::fuzz::check;

namespace {

constexpr std::int32_t kFallback = -77;

// The integer keys the program reads and writes.
const std::vector<std::pair<std::string, std::string>>& programKeys() {
  static const auto keys = [] {
    std::vector<std::pair<std::string, std::string>> list;
    for (const tastrel::StoredKey& stored : tastrel::storedKeys())
      if (stored.fallback) list.emplace_back(stored.section, stored.key);
    return list;
  }();
  return keys;
}

// The folder of the file, made at the first input and removed with everything in it when the process exits
// (libFuzzer and the replay both end through exit()).
struct WorkFolder {
  WorkFolder()
      : folder(std::filesystem::temp_directory_path() / ("tastrel-fuzz-" + std::to_string(::getpid()))),
        file((folder / "Tastrel.ini").string()) {
    std::filesystem::create_directories(folder);
  }
  ~WorkFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  std::filesystem::path folder;
  std::string file;
};

const std::string& filePath() {
  static const WorkFolder work;
  return work.file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = filePath();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }

  // Beyond the size limit the file counts as damaged: nothing is read, and the first flush says so.
  if (size > tastrel::IniFileStore::kReadLimit) {
    tastrel::IniFileStore store(path);
    for (const auto& [section, key] : programKeys())
      check(!store.read(section, key), "a file beyond the limit is not read");
    bool said = false;
    try {
      store.flush();
    } catch (const std::runtime_error&) {
      said = true;
    }
    check(said, "a file beyond the limit says so");
    return 0;
  }

  std::vector<std::optional<std::string>> stored;
  {
    tastrel::IniFileStore store(path);
    for (const auto& [section, key] : programKeys()) {
      const auto text = store.read(section, key);
      stored.push_back(text);
      const auto parsed = text ? tastrel::parseInt32(*text, tastrel::IntSyntax::PascalOrC) : std::nullopt;
      check(tastrel::readInteger(store, section, key, kFallback) == parsed.value_or(kFallback),
            "an integer reads as its text's value, or the default");
    }
    // What the exit writes: the "Setup" keys, each the value read plus one.
    for (const auto& [section, key] : programKeys()) {
      if (section != "Setup") continue;
      tastrel::writeInteger(store, section, key, tastrel::readInteger(store, section, key, 0) / 2 + 1);
    }
    store.flush();
  }

  // What a flush writes is always one the next start reads.
  check(std::filesystem::file_size(path) <= tastrel::IniFileStore::kReadLimit, "a written file reads back");
  tastrel::IniFileStore reloaded(path);
  tastrel::IniFileStore reference(path);
  for (std::size_t i = 0; i < programKeys().size(); ++i) {
    const auto& [section, key] = programKeys()[i];
    if (section == "Setup") {
      const std::int32_t before =
          stored[i] ? tastrel::parseInt32(*stored[i], tastrel::IntSyntax::PascalOrC).value_or(0) : 0;
      check(reloaded.read(section, key) == tastrel::decimal(before / 2 + 1), "a written value loads back");
    } else {
      check(reloaded.read(section, key) == stored[i], "a value not written loads as it was");
    }
  }
  return 0;
}
