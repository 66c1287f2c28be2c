#pragma once

#include <QString>

#include <cstddef>
#include <istream>
#include <memory>
#include <optional>
#include <string>

namespace tastrel {

// A file opened for reading only when it is a regular file. The open never blocks (a named pipe without a
// writer), and a pipe, a device, a folder or a socket is refused before a byte of it is read, so a link to
// /dev/zero or to a pipe cannot hang the program or fill its memory.
class RegularFile {
 public:
  enum class Status {
    Open,        // a regular file, ready to read
    Missing,     // nothing of that name
    NotRegular,  // a pipe, a device, a folder, a socket
    Refused,     // there, but the system refuses to open it (no right, too many open files, ...)
  };

  explicit RegularFile(const QString& path);
  ~RegularFile();
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  Status status() const { return m_status; }
  bool isOpen() const { return m_status == Status::Open; }

  // The file's bytes from the start, read as they are asked for. A read error the system reports throws
  // std::runtime_error "Cannot open file <path>" out of the stream's buffer. Only while isOpen().
  std::istream& stream();

  // The whole file when it holds at most `limit` bytes; nothing when it holds more.
  std::optional<std::string> readAll(std::size_t limit);

 private:
  class Buffer;
  Status m_status = Status::Missing;
  std::unique_ptr<Buffer> m_buffer;
  std::unique_ptr<std::istream> m_stream;
};

}  // namespace tastrel
