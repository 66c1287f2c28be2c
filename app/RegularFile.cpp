#include "app/RegularFile.h"

#include <QDir>
#include <QFile>

#include <array>
#include <cerrno>
#include <stdexcept>
#include <streambuf>
#include <utility>

#include "text/qt/Win1252.h"

#if defined(_WIN32)
#include <QFileInfo>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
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

RegularFile::RegularFile(const QString& path) {
  std::string failure = toWin1252(QStringLiteral("Cannot open file ") + QDir::toNativeSeparators(path));
#if defined(_WIN32)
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
  const QByteArray name = QFile::encodeName(path);
  const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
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

}  // namespace tastrel
