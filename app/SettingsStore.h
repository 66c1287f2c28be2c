#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QSettings;

namespace tastrel {

// The per-user store of named sections holding named values. Section and key names compare without regard to
// letter case; a write keeps the spelling already stored. Texts are single-byte (ASCII names, decimal
// values).
class SettingsStore {
 public:
  virtual ~SettingsStore() = default;

  // The stored text, or nothing when the section or the key is missing.
  virtual std::optional<std::string> read(const std::string& section, const std::string& key) = 0;
  // Creates the section and the key when needed.
  virtual void write(const std::string& section, const std::string& key, const std::string& value) = 0;
  // Makes every write so far durable. Throws std::runtime_error when the store cannot be written.
  virtual void flush() = 0;
};

// The stored integer: decimal, or hexadecimal after "0x" or "$"; `fallback` when missing or not an integer.
std::int32_t readInteger(SettingsStore& store, const std::string& section, const std::string& key,
                         std::int32_t fallback);
// Stores the decimal text of `value`.
void writeInteger(SettingsStore& store, const std::string& section, const std::string& key,
                  std::int32_t value);

// True when the two names are the same without regard to ASCII letter case.
bool sameName(const std::string& a, const std::string& b);

// An INI file of its own: one [section] per settings section, "key=value" lines. The file is read once when
// the store is made; a damaged file counts as empty where it cannot be read, and flush() writes a clean file
// through a temporary file that replaces the old one only when complete. A file larger than kReadLimit
// counts as damaged: it is not read, and the first flush, having written the clean file, says so by
// throwing. A path that is not a regular file (a pipe, a device, a folder) is neither read nor written over:
// every flush throws and says why.
//
// What a flush writes always reads back: it never writes more than kReadLimit. A file of up to kLimit
// that was read keeps every key within it, however much the program adds (its own keys take far less than
// kGrowth; the blank lines between sections are left out when they would not fit). Only a file beyond kLimit
// made by other hands can need more; the flush then leaves it as it was and says so.
class IniFileStore : public SettingsStore {
 public:
  static constexpr std::size_t kLimit = 1024 * 1024;
  static constexpr std::size_t kGrowth = 64 * 1024;
  static constexpr std::size_t kReadLimit = kLimit + kGrowth;

  // `path` is the file's name as the system has it (its bytes on Unix, which need not be UTF-8).
  explicit IniFileStore(std::string path);
  ~IniFileStore() override;

  std::optional<std::string> read(const std::string& section, const std::string& key) override;
  void write(const std::string& section, const std::string& key, const std::string& value) override;
  void flush() override;

  const std::string& path() const { return m_path; }

 private:
  struct Entry {
    std::string key;
    std::string value;
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
    std::unordered_map<std::string, std::size_t> index;  // entries by their name in lower case
  };
  Section* findSection(const std::string& name);
  Section& addSection(const std::string& name);
  static void put(Section& section, const std::string& key, const std::string& value);
  void load();
  // The file's text, with a blank line between sections or without.
  std::string text(bool blankLines) const;

  std::string m_path;
  std::vector<Section> m_sections;
  std::unordered_map<std::string, std::size_t> m_sectionIndex;  // m_sections by their name in lower case
  std::string m_loadProblem;  // what the first flush says about the file it was made from
  bool m_oddFile = false;     // the path is no regular file: never write over it
};

// A store over QSettings (the registry on Windows), matching names itself since QSettings compares them with
// regard to case.
class QSettingsStore : public SettingsStore {
 public:
  explicit QSettingsStore(std::unique_ptr<QSettings> settings);
  ~QSettingsStore() override;

  std::optional<std::string> read(const std::string& section, const std::string& key) override;
  void write(const std::string& section, const std::string& key, const std::string& value) override;
  void flush() override;

 private:
  std::unique_ptr<QSettings> m_settings;
};

// The store of the current user under `name`: HKEY_CURRENT_USER\<name> on Windows, elsewhere the file
// <name>.ini in the user's configuration folder (~/.config on Linux).
std::unique_ptr<SettingsStore> makeUserSettingsStore(const std::string& name);

// Where makeUserSettingsStore keeps the INI file on this platform (empty on Windows), as the system's bytes:
// $XDG_CONFIG_HOME/<name>.ini, or $HOME/.config/<name>.ini without it, the variables taken as they are.
std::string userSettingsFilePath(const std::string& name);

}  // namespace tastrel
