#include "app/SettingsStore.h"

#include "app/RegularFile.h"

#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <stdexcept>
#include <utility>

#include "text/IntText.h"
#include "text/qt/Win1252.h"

namespace tastrel {

namespace {

#ifdef Q_OS_WIN
constexpr const char* kSeparators = "/\\";
#else
constexpr const char* kSeparators = "/";
#endif

char lowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowerName(const std::string& name) {
  std::string lower = name;
  for (char& c : lower) c = lowerAscii(c);
  return lower;
}

std::string trimmed(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return std::string(text.substr(begin, end - begin));
}

// Names are printable ASCII without the characters that the INI syntax gives a meaning.
bool validName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7E || c == '[' || c == ']' || c == '=') return false;
  }
  return true;
}

bool validValue(const std::string& value) {
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

QString matchName(const QStringList& names, const std::string& wanted) {
  for (const QString& name : names) {
    if (sameName(name.toStdString(), wanted)) return name;
  }
  return {};
}

}  // namespace

bool sameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

std::int32_t readInteger(SettingsStore& store, const std::string& section, const std::string& key,
                         std::int32_t fallback) {
  const std::optional<std::string> text = store.read(section, key);
  if (!text) return fallback;
  return parseInt32(*text, IntSyntax::PascalOrC).value_or(fallback);
}

void writeInteger(SettingsStore& store, const std::string& section, const std::string& key,
                  std::int32_t value) {
  store.write(section, key, decimal(value));
}

// ---------------------------------------------------------------------------------------------------------

IniFileStore::IniFileStore(std::string path) : m_path(std::move(path)) {
  load();
}

IniFileStore::~IniFileStore() = default;

void IniFileStore::load() {
  RegularFile file(m_path);
  if (file.status() == RegularFile::Status::NotRegular) {
    m_oddFile = true;
    m_loadProblem = "The settings file " + nameForMessage(m_path) +
                    " is not a regular file: the settings are neither read from it nor written to it";
    return;
  }
  if (!file.isOpen()) return;
  std::optional<std::string> content;
  try {
    content = file.readAll(kReadLimit);
  } catch (const std::runtime_error&) {
    return;  // a read error: the file counts as empty
  }
  if (!content) {
    m_loadProblem = "The settings file " + nameForMessage(m_path) +
                    " is larger than 1 MB and counts as damaged: the settings start from their defaults";
    return;
  }
  Section* current = nullptr;
  std::size_t lineStart = 0;
  while (lineStart < content->size()) {
    std::size_t lineEnd = content->find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = content->size();
    std::string line = trimmed(std::string_view(*content).substr(lineStart, lineEnd - lineStart));
    lineStart = lineEnd + 1;
    if (!line.empty() && line.back() == '\r')
      line = trimmed(std::string_view(line).substr(0, line.size() - 1));
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      current = nullptr;
      if (line.back() != ']') continue;
      const std::string name = trimmed(std::string_view(line).substr(1, line.size() - 2));
      if (!validName(name)) continue;
      current = findSection(name);
      if (!current) current = &addSection(name);
      continue;
    }
    const std::size_t equals = line.find('=');
    if (!current || equals == std::string::npos) continue;
    const std::string key = trimmed(std::string_view(line).substr(0, equals));
    const std::string value = trimmed(std::string_view(line).substr(equals + 1));
    if (!validName(key) || !validValue(value)) continue;
    put(*current, key, value);
  }
}

IniFileStore::Section* IniFileStore::findSection(const std::string& name) {
  const auto found = m_sectionIndex.find(lowerName(name));
  return found == m_sectionIndex.end() ? nullptr : &m_sections[found->second];
}

IniFileStore::Section& IniFileStore::addSection(const std::string& name) {
  m_sectionIndex.emplace(lowerName(name), m_sections.size());
  m_sections.push_back(Section{name, {}, {}});
  return m_sections.back();
}

void IniFileStore::put(Section& section, const std::string& key, const std::string& value) {
  const auto [found, added] = section.index.emplace(lowerName(key), section.entries.size());
  if (added)
    section.entries.push_back(Entry{key, value});
  else
    section.entries[found->second].value = value;
}

std::optional<std::string> IniFileStore::read(const std::string& section, const std::string& key) {
  const Section* found = findSection(section);
  if (!found) return std::nullopt;
  const auto entry = found->index.find(lowerName(key));
  if (entry == found->index.end()) return std::nullopt;
  return found->entries[entry->second].value;
}

void IniFileStore::write(const std::string& section, const std::string& key, const std::string& value) {
  if (!validName(section) || !validName(key) || !validValue(value))
    throw std::invalid_argument("Invalid settings entry " + section + "/" + key);
  Section* found = findSection(section);
  put(found ? *found : addSection(section), key, value);
}

std::string IniFileStore::text(bool blankLines) const {
  std::string text;
  for (const Section& section : m_sections) {
    if (blankLines && !text.empty()) text += '\n';
    text += '[' + section.name + "]\n";
    for (const Entry& entry : section.entries) text += entry.key + '=' + entry.value + '\n';
  }
  return text;
}

void IniFileStore::flush() {
  if (m_oddFile) throw std::runtime_error(m_loadProblem);
  std::string content = text(true);
  if (content.size() > kReadLimit) content = text(false);
  if (content.size() > kReadLimit)
    throw std::runtime_error("The settings would take more than 1 MB: the settings file " +
                             nameForMessage(m_path) + " is kept as it was");
  // A file that holds this text already is left as it is: writing it again would only wait for the disk,
  // 5 ms and more on a busy machine, at every start and exit where nothing changed.
  if (m_loadProblem.empty()) {
    RegularFile current(m_path);
    std::optional<std::string> stored;
    try {
      if (current.isOpen()) stored = current.readAll(kReadLimit);
    } catch (const std::runtime_error&) {
    }
    if (stored == content) return;
  }
  const std::size_t slash = m_path.find_last_of(kSeparators);
  try {
    if (slash != std::string::npos && slash > 0) makeFolders(m_path.substr(0, slash));
    replaceFile(m_path, content);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error("Cannot write " + nameForMessage(m_path) + ": " + e.what());
  }
  if (!m_loadProblem.empty()) throw std::runtime_error(std::exchange(m_loadProblem, {}));
}

// ---------------------------------------------------------------------------------------------------------

QSettingsStore::QSettingsStore(std::unique_ptr<QSettings> settings) : m_settings(std::move(settings)) {}

QSettingsStore::~QSettingsStore() = default;

std::optional<std::string> QSettingsStore::read(const std::string& section, const std::string& key) {
  const QString group = matchName(m_settings->childGroups(), section);
  if (group.isEmpty()) return std::nullopt;
  m_settings->beginGroup(group);
  const QString name = matchName(m_settings->childKeys(), key);
  std::optional<std::string> result;
  if (!name.isEmpty()) result = m_settings->value(name).toString().toStdString();
  m_settings->endGroup();
  return result;
}

void QSettingsStore::write(const std::string& section, const std::string& key, const std::string& value) {
  QString group = matchName(m_settings->childGroups(), section);
  if (group.isEmpty()) group = QString::fromStdString(section);
  m_settings->beginGroup(group);
  QString name = matchName(m_settings->childKeys(), key);
  if (name.isEmpty()) name = QString::fromStdString(key);
  m_settings->setValue(name, QString::fromStdString(value));
  m_settings->endGroup();
}

void QSettingsStore::flush() {
  m_settings->sync();
  if (m_settings->status() == QSettings::AccessError)
    throw std::runtime_error(toWin1252(QStringLiteral("Cannot write ") + m_settings->fileName()));
}

// ---------------------------------------------------------------------------------------------------------

std::string userSettingsFilePath(const std::string& name) {
#ifdef Q_OS_WIN
  (void)name;
  return {};
#elif defined(Q_OS_MACOS)
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  return nativeName(folder + QLatin1Char('/') + QString::fromStdString(name) + QStringLiteral(".ini"));
#else
  // The variables' bytes as they are: Qt would decode them as UTF-8 and lose every byte that is not.
  std::string folder = qgetenv("XDG_CONFIG_HOME").toStdString();
  if (folder.empty()) {
    const std::string home = qgetenv("HOME").toStdString();
    folder = (home.empty() ? std::string("/") : home) + "/.config";
  }
  return folder + '/' + name + ".ini";
#endif
}

std::unique_ptr<SettingsStore> makeUserSettingsStore(const std::string& name) {
#ifdef Q_OS_WIN
  auto settings = std::make_unique<QSettings>(
      QStringLiteral("HKEY_CURRENT_USER\\") + QString::fromStdString(name), QSettings::NativeFormat);
  return std::make_unique<QSettingsStore>(std::move(settings));
#else
  return std::make_unique<IniFileStore>(userSettingsFilePath(name));
#endif
}

}  // namespace tastrel
