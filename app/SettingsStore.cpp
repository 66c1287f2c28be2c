#include "app/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <stdexcept>

#include "text/IntText.h"
#include "text/qt/Win1252.h"

namespace tastrel {

namespace {

char lowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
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
  QFile file(QString::fromStdString(m_path));
  if (!file.open(QIODevice::ReadOnly)) return;
  const QByteArray content = file.readAll();
  Section* current = nullptr;
  for (const QByteArray& rawLine : content.split('\n')) {
    std::string line =
        trimmed(std::string_view(rawLine.constData(), static_cast<std::size_t>(rawLine.size())));
    if (!line.empty() && line.back() == '\r')
      line = trimmed(std::string_view(line).substr(0, line.size() - 1));
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      current = nullptr;
      if (line.back() != ']') continue;
      const std::string name = trimmed(std::string_view(line).substr(1, line.size() - 2));
      if (!validName(name)) continue;
      current = findSection(name);
      if (!current) {
        m_sections.push_back(Section{name, {}});
        current = &m_sections.back();
      }
      continue;
    }
    const std::size_t equals = line.find('=');
    if (!current || equals == std::string::npos) continue;
    const std::string key = trimmed(std::string_view(line).substr(0, equals));
    const std::string value = trimmed(std::string_view(line).substr(equals + 1));
    if (!validName(key) || !validValue(value)) continue;
    bool replaced = false;
    for (Entry& entry : current->entries) {
      if (sameName(entry.key, key)) {
        entry.value = value;
        replaced = true;
        break;
      }
    }
    if (!replaced) current->entries.push_back(Entry{key, value});
  }
}

IniFileStore::Section* IniFileStore::findSection(const std::string& name) {
  for (Section& section : m_sections) {
    if (sameName(section.name, name)) return &section;
  }
  return nullptr;
}

std::optional<std::string> IniFileStore::read(const std::string& section, const std::string& key) {
  const Section* found = findSection(section);
  if (!found) return std::nullopt;
  for (const Entry& entry : found->entries) {
    if (sameName(entry.key, key)) return entry.value;
  }
  return std::nullopt;
}

void IniFileStore::write(const std::string& section, const std::string& key, const std::string& value) {
  if (!validName(section) || !validName(key) || !validValue(value))
    throw std::invalid_argument("Invalid settings entry " + section + "/" + key);
  Section* found = findSection(section);
  if (!found) {
    m_sections.push_back(Section{section, {}});
    found = &m_sections.back();
  }
  for (Entry& entry : found->entries) {
    if (sameName(entry.key, key)) {
      entry.value = value;
      return;
    }
  }
  found->entries.push_back(Entry{key, value});
}

void IniFileStore::flush() {
  std::string text;
  for (const Section& section : m_sections) {
    if (!text.empty()) text += '\n';
    text += '[' + section.name + "]\n";
    for (const Entry& entry : section.entries) text += entry.key + '=' + entry.value + '\n';
  }
  const QString path = QString::fromStdString(m_path);
  QDir().mkpath(QFileInfo(path).absolutePath());
  QSaveFile file(path);
  bool ok = file.open(QIODevice::WriteOnly);
  ok = ok && file.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size());
  // QSaveFile::commit() does not notice a write cut short while it empties its buffer: flush first.
  ok = ok && file.flush() && file.commit();
  if (!ok)
    throw std::runtime_error(
        toWin1252(QStringLiteral("Cannot write ") + path + QStringLiteral(": ") + file.errorString()));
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
#else
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  return (folder + QLatin1Char('/') + QString::fromStdString(name) + QStringLiteral(".ini")).toStdString();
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
