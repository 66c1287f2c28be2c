#pragma once

#include <sys/resource.h>

#include <csignal>

// Caps the size of every file this process writes, for tests of a write cut short (a full disk, a quota);
// the old limit and SIGXFSZ's handler come back when the guard ends. Header-only, POSIX.
namespace tastrel::test {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    if (getrlimit(RLIMIT_FSIZE, &m_saved) != 0) return;
    rlimit small = m_saved;
    small.rlim_cur = bytes;
    // A write past the limit then fails with EFBIG instead of ending the process.
    m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    m_applied = setrlimit(RLIMIT_FSIZE, &small) == 0;
  }
  ~FileSizeLimit() {
    if (m_applied) setrlimit(RLIMIT_FSIZE, &m_saved);
    if (m_previousHandler != SIG_ERR) std::signal(SIGXFSZ, m_previousHandler);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  bool applied() const { return m_applied; }

 private:
  rlimit m_saved{};
  void (*m_previousHandler)(int) = SIG_ERR;
  bool m_applied = false;
};

}  // namespace tastrel::test
