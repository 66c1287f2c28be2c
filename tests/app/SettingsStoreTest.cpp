// The per-user settings store: the INI file of its own and the QSettings store.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdlib>
#include <optional>
#include <random>
#include <string>

#include "app/SettingsStore.h"

#if defined(__unix__) || defined(__APPLE__)
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/limits/FileSizeLimit.h"
#endif

namespace tastrel {
namespace {

class IniFileTest : public ::testing::Test {
 protected:
  // Each test has its own temporary folder, so no file exists here until the test or a flush
  // writes one.
  std::string path() const { return (m_dir.path() + "/Tastrel.ini").toStdString(); }
  void writeFile(const QByteArray& bytes) {
    QFile file(QString::fromStdString(path()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  // A missing file and an empty one both come back as empty bytes; a comparison with expected text
  // fails for either.
  QByteArray readFile() {
    QFile file(QString::fromStdString(path()));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  QTemporaryDir m_dir;
};

// What a flush says when it throws; empty when it does not.
std::string flushMessage(SettingsStore& store) {
  try {
    store.flush();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return {};
}

#if defined(__unix__) || defined(__APPLE__)
TEST_F(IniFileTest, AFlushThatChangesNothingLeavesTheFileAloneAndOneThatDoesReplacesIt) {
  const auto inode = [&] {
    struct stat info {};
    return ::stat(path().c_str(), &info) == 0 ? info.st_ino : 0;
  };
  writeFile("[Setup]\nDevice=3\nVersion=2\n");
  const auto written = inode();
  IniFileStore store(path());
  writeInteger(store, "Setup", "Version", 2);
  store.flush();
  EXPECT_EQ(inode(), written);
  // A file removed meanwhile is written again, and so is one whose text differs.
  ASSERT_TRUE(QFile::remove(QString::fromStdString(path())));
  store.flush();
  EXPECT_EQ(readFile().toStdString(), "[Setup]\nDevice=3\nVersion=2\n");
  writeFile("[Setup]\nDevice=3\nVersion=2\n; a comment\n");
  const auto commented = inode();
  store.flush();
  EXPECT_EQ(readFile().toStdString(), "[Setup]\nDevice=3\nVersion=2\n");
  EXPECT_NE(inode(), commented);
  writeInteger(store, "Setup", "Device", 4);
  store.flush();
  EXPECT_EQ(readFile().toStdString(), "[Setup]\nDevice=4\nVersion=2\n");
}
#endif

TEST_F(IniFileTest, NamesCompareWithoutCaseAndWritesKeepTheStoredSpelling) {
  writeFile("[Setup]\nDevice=3\nVersion=2\n");
  IniFileStore store(path());
  EXPECT_EQ(store.read("setup", "device"), "3");
  EXPECT_EQ(store.read("SETUP", "VERSION"), "2");
  EXPECT_EQ(store.read("setup", "interval"), std::nullopt);
  EXPECT_EQ(store.read("other", "Device"), std::nullopt);
  // DEVICE matches the stored Device, whose value changes in place. The interval has no entry yet,
  // so it joins the existing section at the end, in the spelling given here.
  writeInteger(store, "setup", "DEVICE", 4);
  writeInteger(store, "setup", "interval", 2);
  store.flush();
  EXPECT_EQ(readFile().toStdString(), "[Setup]\nDevice=4\nVersion=2\ninterval=2\n");
  IniFileStore again(path());
  EXPECT_EQ(readInteger(again, "Setup", "Interval", 0), 2);
}

TEST_F(IniFileTest, IntegersAreDecimalOrHexAndAnythingElseGivesTheDefault) {
  // A leading zero does not mean octal: 010 is 10. Spaces around a value are dropped, so " 7 " is
  // 7. 99999999999 does not fit 32 bits and gives the default, while $FFFFFFFF fills all 32 bits
  // and reads as -1.
  writeFile(
      "[setup]\na=42\nb=-1\nc=0x1F\nd=$1f\ne=010\nf=abc\ng=\nh=1.5\ni=99999999999\nj= 7 "
      "\nk=0X10\nl=$FFFFFFFF\n");
  IniFileStore store(path());
  struct Case {
    const char* key;
    std::int32_t value;
  };
  // The default of -5 is the value of no valid entry, so a fallback can't be confused with a
  // parsed number or a plain zero.
  const Case cases[] = {{"a", 42}, {"b", -1}, {"c", 31}, {"d", 31}, {"e", 10}, {"f", -5},      {"g", -5},
                        {"h", -5}, {"i", -5}, {"j", 7},  {"k", 16}, {"l", -1}, {"missing", -5}};
  for (const Case& c : cases) EXPECT_EQ(readInteger(store, "Setup", c.key, -5), c.value) << c.key;
}

TEST_F(IniFileTest, GarbageBinaryOrTruncatedFilesGiveDefaultsAndTheNextFlushWritesACleanFile) {
  // The seed is fixed and the standard defines this generator's sequence, so every run gets the
  // same bytes.
  std::mt19937 random(7);
  QByteArray binary;
  for (int i = 0; i < 4096; ++i) binary.append(static_cast<char>(random() & 0xFF));
  // The text with embedded zero bytes needs its length passed, since a plain C string would end at
  // the first of them; the minus one leaves out the literal's own terminator. In the last entry,
  // Device=1 stands before any section and Device=5 follows a header without its bracket, so
  // neither may be taken for a value of Setup.
  const QByteArray files[] = {
      binary,
      QByteArray("[Setu"),
      QByteArray("[Setup]\nDevi"),
      QByteArray("\xFF\xFE[\0S\0e\0t\0u\0p\0]\0", sizeof("\xFF\xFE[\0S\0e\0t\0u\0p\0]\0") - 1),
      QByteArray("Device=1\n==\n[]\n[ ]\n\x01\x02=3\n[Setup\nDevice=5\n"),
  };
  for (const QByteArray& bytes : files) {
    writeFile(bytes);
    {
      IniFileStore store(path());
      // Zero is the default here, so it shows that no Device was found in the damaged text.
      EXPECT_EQ(readInteger(store, "Setup", "Device", 0), 0);
      writeInteger(store, "Setup", "Device", 1);
      store.flush();
    }
    const std::string text = readFile().toStdString();
    EXPECT_NE(text.find("[Setup]\nDevice=1\n"), std::string::npos) << text;
    // Only newlines and the characters 0x20 to 0x7E may remain, which proves that no binary
    // remnant is carried into the new file. Bytes from 0x80 up fail whether char is signed or not.
    for (char c : text) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << static_cast<int>(c);
    IniFileStore reread(path());
    EXPECT_EQ(readInteger(reread, "setup", "device", 0), 1);
  }
}

TEST_F(IniFileTest, AFileThatCannotBeWrittenFailsLoudlyAndLeavesTheOldOne) {
  writeFile("[Setup]\nDevice=1\n");
  // A file where the file's folder should be: nothing can be written there. The folder's name is not ASCII:
  // the message names it in the program's code page.
  const QString blocked = m_dir.path() + QString::fromUtf8("/M\xC3\xBCsik");
  {
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  IniFileStore store((blocked + "/Tastrel.ini").toStdString());
  writeInteger(store, "Setup", "Device", 2);
  std::string message;
  try {
    store.flush();
  } catch (const std::runtime_error& e) {
    message = e.what();
  }
  // The path went in as UTF-8, with two bytes for the u umlaut, and comes out with the single byte
  // FC. The system's reason after the colon varies, so only this prefix is compared and the rest
  // just has to exist.
  const std::string named = "Cannot write " + m_dir.path().toStdString() + "/M\xFCsik/Tastrel.ini: ";
  EXPECT_EQ(message.substr(0, named.size()), named);
  EXPECT_GT(message.size(), named.size()) << "the system's reason is missing";
  EXPECT_EQ(readFile().toStdString(), "[Setup]\nDevice=1\n");
}

#if defined(__unix__) || defined(__APPLE__)
// A write cut short (a full disk; here the process may not write files beyond 16 bytes) fails loudly and
// leaves the old file whole.
TEST_F(IniFileTest, AWriteCutShortFailsAndLeavesTheOldFile) {
  writeFile("[Setup]\nDevice=1\n");
  IniFileStore store(path());
  // These 32 entries, such as the 12 bytes of "apegbox1=60" and its newline, go far beyond the 16
  // bytes allowed, so the flush can't complete under the limit.
  for (int n = 1; n <= 32; ++n) writeInteger(store, "setup", "apegbox" + std::to_string(n), 60);

  bool threw = false;
  {
    // The limit lasts for this block only; the later flush needs it gone.
    test::FileSizeLimit limit(16);
    ASSERT_TRUE(limit.applied());
    try {
      store.flush();
    } catch (const std::runtime_error&) {
      threw = true;
    }
  }

  EXPECT_TRUE(threw);
  EXPECT_EQ(readFile().toStdString(), "[Setup]\nDevice=1\n");
  // Nothing is set again before this call: the values survive a failed flush and stay pending for
  // the next one.
  store.flush();  // with room to write it goes through
  EXPECT_NE(readFile().toStdString().find("apegbox32=60"), std::string::npos);
}
#endif

TEST_F(IniFileTest, ManyKeysLoadWithTheLastOfEachNameWinning) {
  // Read in one pass: a file of many keys takes time in proportion to its length.
  std::string text = "[Setup]\n";
  // The lines add up to about 878,000 bytes, below the store's size limit. Many more keys would
  // make the file count as damaged and the test would no longer measure loading.
  constexpr int kKeys = 60000;
  for (int n = 0; n < kKeys; ++n) text += "key" + std::to_string(n) + "=" + std::to_string(n) + "\n";
  text += "[setup]\nKEY7=seven\n[Other]\nkey7=other\n";
  writeFile(QByteArray::fromStdString(text));
  IniFileStore store(path());
  EXPECT_EQ(store.read("setup", "key0"), "0");
  EXPECT_EQ(store.read("SETUP", "Key59999"), "59999");
  // KEY7 comes later under another spelling of the same section, so its value replaces the 7 read
  // first. The key7 under Other is a separate entry.
  EXPECT_EQ(store.read("Setup", "key7"), "seven");
  EXPECT_EQ(store.read("other", "KEY7"), "other");
  EXPECT_EQ(store.read("Other", "key0"), std::nullopt);
  writeInteger(store, "SETUP", "Key8", 9);
  store.flush();
  const std::string saved = readFile().toStdString();
  EXPECT_NE(saved.find("\nkey8=9\n"), std::string::npos);
  // The merged entry keeps the first spelling of the name with the last value.
  EXPECT_NE(saved.find("\nkey7=seven\n"), std::string::npos);
  EXPECT_EQ(saved.find("[setup]"), std::string::npos) << "two spellings of one section were kept apart";
}

TEST_F(IniFileTest, AFileBeyondTheLimitCountsAsDamagedAndSaysSoOnce) {
  const std::string line = "Device=3\n";
  std::string text = "[Setup]\n";
  while (text.size() + line.size() <= IniFileStore::kReadLimit) text += line;
  text.resize(IniFileStore::kReadLimit, '\n');
  writeFile(QByteArray::fromStdString(text));
  EXPECT_EQ(IniFileStore(path()).read("Setup", "Device"), "3") << "a file at the limit loads";

  writeFile(QByteArray::fromStdString(text + "\n"));
  IniFileStore store(path());
  EXPECT_EQ(store.read("Setup", "Device"), std::nullopt);
  writeInteger(store, "Setup", "Version", 2);
  EXPECT_EQ(flushMessage(store),
            "The settings file " + path() +
                " is larger than 1 MB and counts as damaged: the settings start from their defaults");
  EXPECT_EQ(readFile().toStdString(), "[Setup]\nVersion=2\n") << "the damaged file is replaced";
  EXPECT_NO_THROW(store.flush());
}

// What the program writes at exit over a user's file: its own keys, the longest values they can take.
void writeProgramKeys(SettingsStore& store) {
  writeInteger(store, "Setup", "Version", 2);
  writeInteger(store, "Setup", "VelRandom", -2147483647);
  writeInteger(store, "Setup", "Device", -2147483647);
  writeInteger(store, "setup", "interval", -2147483647);
  store.write("Setup", "DeviceName", std::string(320, 'n'));  // JACK's longest port name
  writeInteger(store, "setup", "bpm", -2147483647);
  for (int tag = 1; tag <= 32; ++tag)
    writeInteger(store, "setup", "apegbox" + std::to_string(tag), -2147483647);
}

// A file up to the limit that the program rewrites, adding its own keys, is one the next start reads with
// every key: the rewrite may take more than the limit, never more than a read takes, and leaves the blank
// lines between sections out where they would not fit.
TEST_F(IniFileTest, AFileNearTheLimitStaysOneTheNextStartReadsWithEveryKey) {
  struct Case {
    const char* name;
    std::string (*entry)(int n);  // the n-th of the user's entries, ended by a line end
  };
  const Case cases[] = {
      {"one section of many keys",
       [](int n) { return (n == 0 ? std::string("[Mine]\n") : "") + "k" + std::to_string(n) + "=1\n"; }},
      {"many sections without blank lines between them",
       [](int n) { return "[s" + std::to_string(n) + "]\nk=1\n"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    int entries = 0;
    for (std::string next = c.entry(0); text.size() + next.size() <= IniFileStore::kLimit;
         next = c.entry(++entries))
      text += next;
    writeFile(QByteArray::fromStdString(text));
    {
      IniFileStore store(path());
      writeProgramKeys(store);
      EXPECT_EQ(flushMessage(store), "");
    }
    EXPECT_GT(static_cast<std::size_t>(readFile().size()), IniFileStore::kLimit - 16);
    EXPECT_LE(static_cast<std::size_t>(readFile().size()), IniFileStore::kReadLimit);
    for (int run = 0; run < 2; ++run) {  // and again: a second rewrite does not grow it further
      IniFileStore store(path());
      EXPECT_EQ(store.read("Setup", "DeviceName"), std::string(320, 'n'));
      EXPECT_EQ(store.read("setup", "apegbox32"), "-2147483647");
      const bool oneSection = c.entry(1).front() != '[';
      for (int n : {0, entries / 2, entries - 1})
        EXPECT_EQ(oneSection ? store.read("Mine", "k" + std::to_string(n))
                             : store.read("s" + std::to_string(n), "k"),
                  "1")
            << n;
      writeProgramKeys(store);
      EXPECT_EQ(flushMessage(store), "");
    }
  }
}

// Only a file beyond the limit, made by other hands, can need more than a read takes: the flush leaves it
// as it was and says so.
TEST_F(IniFileTest, SettingsThatWouldNotReadBackAreNotWrittenAndTheOldFileStays) {
  std::string text = "[Mine]\n";
  for (int n = 0; text.size() + 16 <= IniFileStore::kReadLimit; ++n) text += "k" + std::to_string(n) + "=1\n";
  writeFile(QByteArray::fromStdString(text));
  IniFileStore store(path());
  EXPECT_EQ(store.read("Mine", "k0"), "1");
  writeProgramKeys(store);
  EXPECT_EQ(flushMessage(store),
            "The settings would take more than 1 MB: the settings file " + path() + " is kept as it was");
  EXPECT_EQ(readFile().toStdString(), text);
}

#if defined(__unix__) || defined(__APPLE__)
// A name that is not UTF-8 (Latin-1 here) is used as the bytes it is: read, written, named in messages byte
// for byte (the program's code page reads Latin-1 as it was meant), and never turned into another folder.
TEST_F(IniFileTest, AFolderWhoseNameIsNotUtf8IsUsedAsItsBytes) {
  const std::string folder = m_dir.path().toStdString() + "/Caf\xE9";
  const std::string file = folder + "/Tastrel.ini";
  {
    IniFileStore store(file);
    writeInteger(store, "Setup", "Device", 4);
    EXPECT_EQ(flushMessage(store), "");
  }
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0) << "the file is not in the folder of those bytes";
  EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList())
      << "a folder Qt can name was made beside it";
  EXPECT_EQ(IniFileStore(file).read("setup", "device"), "4");

  ASSERT_EQ(::chmod(folder.c_str(), 0500), 0);
  IniFileStore store(file);
  writeInteger(store, "Setup", "Device", 5);
  if (::geteuid() != 0) {  // root writes into a read-only folder all the same
    const std::string message = flushMessage(store);
    EXPECT_EQ(message.substr(0, file.size() + 15), "Cannot write " + file + ": ");
  }
  ::chmod(folder.c_str(), 0700);
}

TEST_F(IniFileTest, TheSettingsFolderIsTheEnvironmentsBytes) {
  const auto keep = [](const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  const auto config = keep("XDG_CONFIG_HOME");
  const auto home = keep("HOME");
  ::setenv("XDG_CONFIG_HOME", "/tmp/M\xFCsik", 1);
  EXPECT_EQ(userSettingsFilePath("Tastrel"), "/tmp/M\xFCsik/Tastrel.ini");
  ::setenv("XDG_CONFIG_HOME", "", 1);
  ::setenv("HOME", "/home/J\xF6rg", 1);
  EXPECT_EQ(userSettingsFilePath("Tastrel"), "/home/J\xF6rg/.config/Tastrel.ini");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(userSettingsFilePath("Tastrel"), "/home/J\xF6rg/.config/Tastrel.ini");
  config ? ::setenv("XDG_CONFIG_HOME", config->c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
  home ? ::setenv("HOME", home->c_str(), 1) : ::unsetenv("HOME");
}

// The file is replaced through a new one beside it: a symbolic link keeps pointing at the file it named,
// which gets the new text, and an old file keeps its permissions.
TEST_F(IniFileTest, ALinkedFileIsReplacedWhereItIsAndKeepsItsPermissions) {
  const std::string target = m_dir.path().toStdString() + "/elsewhere.ini";
  writeFile("[Setup]\nDevice=1\n");
  ASSERT_EQ(::rename(path().c_str(), target.c_str()), 0);
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  ASSERT_EQ(::symlink("elsewhere.ini", path().c_str()), 0);
  IniFileStore store(path());
  writeInteger(store, "Setup", "Device", 2);
  EXPECT_EQ(flushMessage(store), "");
  struct stat info {};
  ASSERT_EQ(::lstat(path().c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(readFile().toStdString(), "[Setup]\nDevice=2\n");
  EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::System).size(), 2) << "a temporary file stayed";
}

// A pipe or a device in the file's place is never read (it could block or never end) and never replaced.
TEST_F(IniFileTest, APathThatIsNoRegularFileIsNeitherReadNorWrittenOver) {
  const std::string fifo = (m_dir.path() + "/fifo.ini").toStdString();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string zero = (m_dir.path() + "/zero.ini").toStdString();
  ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
  const std::string folder = (m_dir.path() + "/folder.ini").toStdString();
  ASSERT_TRUE(QDir().mkdir(QString::fromStdString(folder)));
  for (const std::string& odd : {fifo, zero, folder}) {
    SCOPED_TRACE(odd);
    IniFileStore store(odd);
    EXPECT_EQ(store.read("Setup", "Device"), std::nullopt);
    writeInteger(store, "Setup", "Device", 2);
    for (int flush = 0; flush < 2; ++flush) {
      EXPECT_EQ(flushMessage(store),
                "The settings file " + odd +
                    " is not a regular file: the settings are neither read from it nor written to it");
    }
  }
  struct stat info {};
  ASSERT_EQ(::stat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  ASSERT_EQ(::lstat(zero.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_TRUE(QFileInfo(QString::fromStdString(folder)).isDir());
}
#endif

TEST_F(IniFileTest, AMissingFileIsCreatedWithItsFolder) {
  // Neither a nor b exists yet, so the flush has to create both levels.
  const std::string nested = (m_dir.path() + "/a/b/Tastrel.ini").toStdString();
  IniFileStore store(nested);
  EXPECT_EQ(store.read("Setup", "Version"), std::nullopt);
  writeInteger(store, "Setup", "Version", 2);
  store.flush();
  QFile file(QString::fromStdString(nested));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll().toStdString(), "[Setup]\nVersion=2\n");
}

TEST_F(IniFileTest, TheQSettingsStoreMatchesNamesItself) {
  writeFile("[Setup]\nDevice=3\n");
  {
    // The store is destroyed at the end of this block, before a second QSettings opens the same
    // file.
    QSettingsStore store(std::make_unique<QSettings>(QString::fromStdString(path()), QSettings::IniFormat));
    EXPECT_EQ(store.read("setup", "DEVICE"), "3");
    writeInteger(store, "setup", "device", 5);
    writeInteger(store, "setup", "interval", 1);
    store.flush();
  }
  QSettings settings(QString::fromStdString(path()), QSettings::IniFormat);
  // A group written as "setup" would appear as a second entry here, so the single name proves that
  // the lower-case writes went to the stored section.
  EXPECT_EQ(settings.childGroups(), QStringList{QStringLiteral("Setup")});
  EXPECT_EQ(settings.value(QStringLiteral("Setup/Device")).toString().toStdString(), "5");
  // The new key keeps the spelling of its first write, as it does in IniFileStore.
  EXPECT_EQ(settings.value(QStringLiteral("Setup/interval")).toString().toStdString(), "1");
}

}  // namespace
}  // namespace tastrel
