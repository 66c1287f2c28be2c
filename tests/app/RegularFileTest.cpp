// Opening files only when they are regular files: the pattern and settings readers' one way in.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <string>

#include "app/RegularFile.h"

#if defined(__unix__) || defined(__APPLE__)
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#endif

namespace tastrel {
namespace {

// The assertion returns from this helper only, so the calling test runs on after a failed open.
// Closing happens in QFile's destructor, which puts the bytes on disk before a reader opens the
// path.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

TEST(RegularFile, ReadsARegularFileWholeOrNotAtAllPastItsLimit) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/file";
  writeFile(path, QByteArray(100000, 'a'));
  {
    RegularFile file(path);
    ASSERT_EQ(file.status(), RegularFile::Status::Open);
    // The limit is inclusive: 100000 bytes pass a limit of 100000.
    EXPECT_EQ(file.readAll(100000), std::string(100000, 'a'));
  }
  {
    RegularFile file(path);
    // One byte too few gives nullopt, not the first 99999 bytes, so a caller can't mistake a cut
    // text for the whole.
    EXPECT_EQ(file.readAll(99999), std::nullopt);
  }
  EXPECT_EQ(RegularFile(dir.path() + "/missing").status(), RegularFile::Status::Missing);
  // Here a parent in the path is itself a file, a different system error from an absent name, yet
  // it too counts as Missing.
  EXPECT_EQ(RegularFile(path + "/below-a-file").status(), RegularFile::Status::Missing);
}

#if defined(__unix__) || defined(__APPLE__)
// Each of these would hang the open, read without end or fail only after reading: none is read.
TEST(RegularFile, RefusesPipesDevicesFoldersAndSocketsWithoutBlocking) {
  QTemporaryDir dir;
  const std::string folder = dir.path().toStdString();
  const std::string fifo = folder + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string socketPath = folder + "/socket";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
  // Binding alone creates the socket's entry in the folder; no listen is needed for the path to
  // exist.
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  const std::string zeroLink = folder + "/zero";
  ASSERT_EQ(::symlink("/dev/zero", zeroLink.c_str()), 0);
  const std::string fifoLink = folder + "/fifo-link";
  ASSERT_EQ(::symlink(fifo.c_str(), fifoLink.c_str()), 0);

  // The two links are judged by what they lead to, not by being links. The pipe has no writer, so
  // an ordinary blocking open for reading would wait forever.
  for (const std::string& path : {fifo, fifoLink, zeroLink, std::string("/dev/null"), folder, socketPath}) {
    SCOPED_TRACE(path);
    RegularFile file(QString::fromStdString(path));
    EXPECT_EQ(file.status(), RegularFile::Status::NotRegular);
    EXPECT_FALSE(file.isOpen());
  }
  ::close(listener);
}
#endif

}  // namespace
}  // namespace tastrel
