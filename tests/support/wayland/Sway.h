#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/program/WholeProgram.h"

// A private headless Wayland compositor for running the real program as a Wayland client; keys are typed on
// it through tests/support/wayland/WaylandTypist.h.
namespace tastrel::test {

// `sway` with its headless backend and no input devices, in a runtime folder of its own. sway refuses to run
// as root, so under root it runs as the user "nobody"; its clients may run as root all the same (they reach
// its socket by its full path). Throws std::runtime_error when it does not start; the destructor stops it.
class Sway {
 public:
  Sway();
  ~Sway();
  Sway(const Sway&) = delete;
  Sway& operator=(const Sway&) = delete;

  // The Wayland socket's full path, for WAYLAND_DISPLAY.
  const std::string& socket() const { return m_socket; }

  // Runs a sway command (e.g. "workspace 2"); false when sway refuses it.
  bool command(const std::string& text);

  struct Window {
    long id = 0;
    std::string title;
    pid_t pid = 0;
    bool focused = false;
    std::string workspace;
  };
  // Every client window on every workspace.
  std::vector<Window> windows();
  // The window with the keyboard focus, if a client window has it.
  std::optional<Window> focused();
  // Waits until a window of `pid` titled `title` (any title when empty) has the keyboard focus.
  std::optional<Window> waitForFocus(pid_t pid, const std::string& title, std::chrono::milliseconds limit);
  std::string log() const { return m_process ? m_process->output() : std::string(); }

 private:
  std::string ipc(const std::string& arguments);

  std::string m_runtime;
  std::string m_socket;
  std::string m_ipcSocket;
  std::unique_ptr<Program> m_process;
};

}  // namespace tastrel::test
