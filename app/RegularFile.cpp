#include "app/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include <array>
#include <cerrno>
#include <optional>
#include <stdexcept>
#include <streambuf>
#include <utility>

#include "text/qt/Win1252.h"

#if defined(_WIN32)
#include <QFileInfo>
#include <QSaveFile>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstring>
#endif

namespace tastrel {

// Reads the file in blocks as the stream asks for them.
class RegularFile::Buffer : public std::streambuf {
 public:
#if defined(_WIN32)
  Buffer(const QString& path, std::string failure) : m_failure(std::move(failure)), m_file(path) {}
  bool open() {
    return m_file.open(QIODevice::ReadOnly);
  }
#else
  Buffer(int fd, std::string failure) : m_failure(std::move(failure)), m_fd(fd) {}
  ~Buffer() override {
    ::close(m_fd);
  }
#endif

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const long got = readBlock();
    if (got < 0) throw std::runtime_error(m_failure);
    if (got == 0) return traits_type::eof();
    setg(m_block.data(), m_block.data(), m_block.data() + got);
    return traits_type::to_int_type(*gptr());
  }

 private:
  long readBlock() {
#if defined(_WIN32)
    return static_cast<long>(m_file.read(m_block.data(), static_cast<qint64>(m_block.size())));
#else
    for (;;) {
      const ssize_t got = ::read(m_fd, m_block.data(), m_block.size());
      if (got >= 0 || errno != EINTR) return static_cast<long>(got);
    }
#endif
  }

  std::string m_failure;
#if defined(_WIN32)
  QFile m_file;
#else
  int m_fd;
#endif
  std::array<char, 64 * 1024> m_block{};
};

NativeName nativeName(const QString& path) {
#if defined(_WIN32)
  return path.toStdString();
#else
  return QFile::encodeName(path).toStdString();
#endif
}

namespace {

std::optional<QString> decodedUtf8(std::string_view bytes) {
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString decoded = utf8(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  if (utf8.hasError()) return std::nullopt;
  return decoded;
}

}  // namespace

std::string nameForMessage(const NativeName& name) {
  if (const std::optional<QString> decoded = decodedUtf8(name))
    return toWin1252(QDir::toNativeSeparators(*decoded));
  return name;  // the program's texts are single bytes: Latin-1 reads as it was meant, nearly everywhere
}

RegularFile::RegularFile(const QString& path) : RegularFile(nativeName(path)) {}

RegularFile::RegularFile(const NativeName& name) {
  std::string failure = "Cannot open file " + nameForMessage(name);
#if defined(_WIN32)
  const QString path = QString::fromStdString(name);
  const QFileInfo info(path);
  if (!info.exists()) return;
  if (!info.isFile()) {
    m_status = Status::NotRegular;
    return;
  }
  auto buffer = std::make_unique<Buffer>(path, std::move(failure));
  if (!buffer->open()) {
    m_status = Status::Refused;
    return;
  }
  m_buffer = std::move(buffer);
#else
  // O_NONBLOCK: opening a named pipe would otherwise wait for a writer. Reading a regular file ignores it.
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // A socket cannot be opened at all (ENXIO), and says so apart from a file that is not there.
    m_status = errno == ENOENT || errno == ENOTDIR ? Status::Missing
               : errno == ENXIO                    ? Status::NotRegular
                                                   : Status::Refused;
    return;
  }
  struct stat info {};
  const bool known = ::fstat(fd, &info) == 0;
  if (!known || !S_ISREG(info.st_mode)) {
    m_status = known ? Status::NotRegular : Status::Refused;
    ::close(fd);
    return;
  }
  m_buffer = std::make_unique<Buffer>(fd, std::move(failure));
#endif
  m_stream = std::make_unique<std::istream>(m_buffer.get());
  m_status = Status::Open;
}

RegularFile::~RegularFile() = default;

std::istream& RegularFile::stream() {
  if (!m_stream) throw std::logic_error("RegularFile::stream() on a file that is not open");
  return *m_stream;
}

std::optional<std::string> RegularFile::readAll(std::size_t limit) {
  std::string text;
  std::streambuf& buffer = *stream().rdbuf();
  std::array<char, 64 * 1024> block{};
  for (;;) {
    const std::streamsize got = buffer.sgetn(block.data(), static_cast<std::streamsize>(block.size()));
    if (got <= 0) return text;
    if (text.size() + static_cast<std::size_t>(got) > limit) return std::nullopt;
    text.append(block.data(), static_cast<std::size_t>(got));
  }
}

#if defined(_WIN32)

void replaceFile(const NativeName& name, std::string_view bytes) {
  QSaveFile file(QString::fromStdString(name));
  // The explicit flush: commit() alone takes a write cut short (a full disk) for success.
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()) ||
      !file.flush() || !file.commit())
    throw std::runtime_error(toWin1252(file.errorString()));
}

std::size_t namesNotUtf8(const NativeName&) {
  return 0;
}

void makeFolders(const NativeName& name) {
  if (!QDir().mkpath(QString::fromStdString(name)))
    throw std::runtime_error("Cannot make the folder " + nameForMessage(name));
}

#else

namespace {

[[noreturn]] void failWith(int error) {
  throw std::runtime_error(toWin1252(QString::fromLocal8Bit(std::strerror(error))));
}

std::string folderOf(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

// The file a chain of symbolic links ends at (the name itself when it is none); a chain too long for the
// system to follow is left at its last link, whose replacement then fails.
std::string linkTarget(std::string name) {
  for (int depth = 0; depth < 40; ++depth) {
    struct stat info {};
    if (::lstat(name.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return name;
    std::array<char, 4096> target{};
    const ssize_t length = ::readlink(name.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return name;
    const std::string next(target.data(), static_cast<std::size_t>(length));
    name = next.front() == '/' ? next : folderOf(name) + "/" + next;
  }
  return name;
}

// A name beside `name` that no file has yet, opened for writing.
int createBeside(const std::string& name, mode_t mode, std::string& created) {
  static std::atomic<unsigned> serial{0};
  const auto stamp =
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (int attempt = 0; attempt < 100; ++attempt) {
    created = name + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(stamp % 1000000) + "-" +
              std::to_string(serial++);
    const int fd = ::open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

void replaceFile(const NativeName& name, std::string_view bytes) {
  const std::string target = linkTarget(name);
  struct stat info {};
  const bool exists = ::stat(target.c_str(), &info) == 0;
  if (exists && ::access(target.c_str(), W_OK) != 0) failWith(errno);
  // A new file gets 0666 less the umask, as every file the program makes; an old one keeps its permissions.
  std::string created;
  const int fd = createBeside(target, exists ? S_IRUSR | S_IWUSR : 0666, created);
  if (fd < 0) failWith(errno);
  const auto fail = [&](int error) {
    ::close(fd);
    ::unlink(created.c_str());
    failWith(error);
  };
  if (exists && ::fchmod(fd, info.st_mode & 07777) != 0) fail(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) fail(wrote < 0 ? errno : ENOSPC);
    done += static_cast<std::size_t>(wrote);
  }
  if (::fsync(fd) != 0) fail(errno);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(created.c_str());
    failWith(error);
  }
  if (::rename(created.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(created.c_str());
    failWith(error);
  }
  // The rename itself on the disk too; a folder that cannot say so leaves the file replaced all the same.
  const int folder = ::open(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
}

std::size_t namesNotUtf8(const NativeName& folder) {
  DIR* entries = ::opendir(folder.c_str());
  if (entries == nullptr) return 0;
  std::size_t count = 0;
  while (const dirent* entry = ::readdir(entries)) {
    if (!decodedUtf8(entry->d_name)) ++count;
  }
  ::closedir(entries);
  return count;
}

void makeFolders(const NativeName& name) {
  for (std::size_t end = name.find('/', 1);; end = name.find('/', end + 1)) {
    const std::string folder = name.substr(0, end);
    if (!folder.empty() && ::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) failWith(errno);
    if (end == std::string::npos) break;
  }
  struct stat info {};
  if (::stat(name.c_str(), &info) != 0) failWith(errno);
  if (!S_ISDIR(info.st_mode)) failWith(ENOTDIR);
}

#endif

}  // namespace tastrel
