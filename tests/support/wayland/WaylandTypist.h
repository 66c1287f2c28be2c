#pragma once

#include <sys/types.h>

#include <string>

#include "tests/support/program/Typist.h"

namespace tastrel::test {

// Keys through the tests' virtual keyboard (tastrel_test_keyboard) on a Wayland compositor, under the
// standard keymap of a layout ("us", "de", "fr", ...). Each key has reached the compositor when the call
// returns. Throws std::runtime_error when the keyboard cannot be made or stops answering.
class WaylandTypist final : public Typist {
 public:
  WaylandTypist(const std::string& waylandSocket, const std::string& layout);
  ~WaylandTypist() override;
  WaylandTypist(const WaylandTypist&) = delete;
  WaylandTypist& operator=(const WaylandTypist&) = delete;

  void key(unsigned keycode, bool down) override;

 private:
  std::string readLine();

  pid_t m_pid = -1;
  int m_in = -1;   // its standard input
  int m_out = -1;  // its standard output
  std::string m_pending;
};

}  // namespace tastrel::test
