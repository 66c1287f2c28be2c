#pragma once

#include <QString>

#include <cstddef>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tastrel {

// A file's name as the system has it: on Unix its bytes, whatever they are (a name there need not be UTF-8,
// and a QString cannot hold one that is not: Qt decodes names as UTF-8 and turns every byte that does not
// fit into U+FFFD); on Windows its UTF-8.
using NativeName = std::string;

// The system's name of `path` (the bytes Qt would use for it).
NativeName nativeName(const QString& path);
// `name` for a message in the program's code page: decoded where it is UTF-8, else byte for byte, so that a
// Latin-1 name still reads right.
std::string nameForMessage(const NativeName& name);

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
  explicit RegularFile(const NativeName& name);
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

// Replaces the file `name` with `bytes`: they go to a new file beside it, which takes the old one's place
// only once it is complete and on the disk, so that a failure at any point leaves the old file whole. A
// symbolic link is followed to the file it names; an existing file keeps its permissions, a new one gets the
// usual ones. The folder must exist. Throws std::runtime_error with the system's reason (no path).
void replaceFile(const NativeName& name, std::string_view bytes);

// How many entries of the folder `name` have names that are not UTF-8: Qt leaves those out of every listing
// (its file dialog included), as a QString cannot hold them. 0 on Windows, where every name is Unicode.
std::size_t namesNotUtf8(const NativeName& folder);

// Makes the folder `name` and the folders above it where they are missing; throws std::runtime_error with the
// system's reason when that fails.
void makeFolders(const NativeName& name);

}  // namespace tastrel
