#include "tests/support/wayland/WaylandTypist.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "tests/support/program/WholeProgram.h"

namespace tastrel::test {

using namespace std::chrono_literals;

WaylandTypist::WaylandTypist(const std::string& waylandSocket, const std::string& layout) {
  int toChild[2];
  int fromChild[2];
  if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) throw std::runtime_error("pipe failed");
  m_pid = ::fork();
  if (m_pid < 0) throw std::runtime_error("fork failed");
  if (m_pid == 0) {
    ::dup2(toChild[0], 0);
    ::dup2(fromChild[1], 1);
    for (const int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) ::close(fd);
    ::setenv("WAYLAND_DISPLAY", waylandSocket.c_str(), 1);
    ::execl(TASTREL_TEST_KEYBOARD_PATH, TASTREL_TEST_KEYBOARD_PATH, layout.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  m_in = toChild[1];
  m_out = fromChild[0];
  if (readLine() != "ready") throw std::runtime_error("the virtual keyboard did not start");
}

WaylandTypist::~WaylandTypist() {
  ::close(m_in);
  ::close(m_out);
  int status = 0;
  if (!waitUntil([&] { return ::waitpid(m_pid, &status, WNOHANG) != 0; }, 5s)) {
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, &status, 0);
  }
}

std::string WaylandTypist::readLine() {
  const auto giveUp = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    if (const auto end = m_pending.find('\n'); end != std::string::npos) {
      std::string line = m_pending.substr(0, end);
      m_pending.erase(0, end + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
    pollfd waiting{m_out, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) return {};
    char buffer[256];
    const ssize_t n = ::read(m_out, buffer, sizeof buffer);
    if (n <= 0) return {};
    m_pending.append(buffer, static_cast<std::size_t>(n));
  }
}

void WaylandTypist::key(unsigned keycode, bool down) {
  // The keyboard takes evdev codes, X keycodes less 8.
  const std::string line = std::string(down ? "d " : "u ") + std::to_string(keycode - xKeycode(0)) + "\n";
  if (::write(m_in, line.data(), line.size()) != static_cast<ssize_t>(line.size()) || readLine() != "ok")
    throw std::runtime_error("the virtual keyboard stopped answering");
}

}  // namespace tastrel::test
