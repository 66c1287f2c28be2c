#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/stress/support/WholeProgram.h"

// Pieces for running the real program as a Wayland client: a private headless sway and a virtual keyboard
// that types on it.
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

// The test's virtual keyboard (tastrel_test_keyboard) on a compositor: it types evdev key codes under the
// standard keymap of a layout. Each key has reached the compositor when the call returns. Throws
// std::runtime_error when the keyboard cannot be made or stops answering.
class Keyboard {
 public:
  Keyboard(const std::string& waylandSocket, const std::string& layout);
  ~Keyboard();
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  void press(unsigned code);
  void release(unsigned code);
  void tap(unsigned code);
  // Press and release with `modifier` held.
  void tapWith(unsigned modifier, unsigned code);
  // Types text of lowercase and uppercase letters, digits and / . - _ with the US layout's keys.
  void type(const std::string& text);

 private:
  void send(char command, unsigned code);
  std::string readLine();

  pid_t m_pid = -1;
  int m_in = -1;   // its standard input
  int m_out = -1;  // its standard output
  std::string m_pending;
};

}  // namespace tastrel::test
