// Keys from any window on Windows: raw input's keyboard reports as the keys the key preview takes.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <QScopeGuard>

#include "app/windows/RawInputKeys.h"
#include "keys/VirtualKeys.h"
#include "tests/support/qt/QtTestApp.h"
#include "tests/support/qt/ServeEvents.h"

#include <windows.h>

namespace tastrel::test {
namespace {

using namespace std::chrono_literals;
using Key = AnyWindowKeys::Key;

std::string text(const Key& key) {
  return std::string(key.press ? "down " : "up ") + std::to_string(key.keycode) + " code " +
         std::to_string(key.code) + (key.shift.shift ? " shift" : "") + (key.shift.alt ? " alt" : "") +
         (key.shift.ctrl ? " ctrl" : "");
}

class RawInputKeysOnWindows : public ::testing::Test {
 protected:
  RawInputKeysOnWindows() {
    testApplication();
    keys = RawInputKeys::start([this](const Key& key) { got.push_back(key); }, why);
  }
  std::string why;
  std::vector<Key> got;
  std::unique_ptr<RawInputKeys> keys;
};

TEST_F(RawInputKeysOnWindows, ReportsBecomeKeysByTheirPlaceOncePerPressWithTheModifiersHeldBefore) {
  ASSERT_NE(keys, nullptr) << why;
  constexpr std::uint16_t kBreak = RI_KEY_BREAK, kE0 = RI_KEY_E0, kE1 = RI_KEY_E1;
  struct Report {
    std::uint16_t makeCode, flags, virtualKey;
    const char* expected;  // nullptr: nothing is handed on
  };
  const Report reports[] = {
      {0x2C, 0, 'Y', "down 44 code 90"},  // Z's place on a German layout plays Z
      {0x2C, 0, 'Y', nullptr},            // the held key repeats
      {0x2C, kBreak, 'Y', "up 44 code 90"},
      {0x2C, kBreak, 'Y', nullptr},  // a release of a key that is not down
      {0x2A, 0, VK_SHIFT, "down 42 code 16"},
      {0x10, 0, 'Q', "down 16 code 81 shift"},
      {0x2A, kBreak, VK_SHIFT, "up 42 code 16 shift"},
      {0x10, kBreak, 'Q', "up 16 code 81"},
      {0x1D, kE0, VK_CONTROL, "down 285 code 17"},  // right Ctrl: an extended key
      {0x3E, 0, VK_F4, "down 62 code 115 ctrl"},
      {0x3E, kBreak, VK_F4, "up 62 code 115 ctrl"},
      {0x1D, kE0 | kBreak, VK_CONTROL, "up 285 code 17 ctrl"},
      {0x52, 0, VK_NUMPAD0, "down 82 code 96"},  // keypad 0, Num Lock on
      {0x52, kBreak, VK_NUMPAD0, "up 82 code 96"},
      {0x52, 0, VK_INSERT, "down 82 code 45"},  // Num Lock off: Insert
      {0x52, kBreak, VK_INSERT, "up 82 code 45"},
      {0x2A, kE0, 0xFF, nullptr},  // the Shift Windows makes up around an extended key
      {0x2A, kE0, VK_SHIFT, nullptr},
      {0x1D, kE1, VK_PAUSE, nullptr},  // Pause
      {0xFF, 0, 0xFF, nullptr},        // an overrun
  };
  std::uint32_t time = 1000;
  for (const Report& r : reports) {
    SCOPED_TRACE(r.makeCode);
    got.clear();
    keys->report(r.makeCode, r.flags, r.virtualKey, ++time);
    std::vector<std::string> seen;
    for (const Key& key : got) seen.push_back(text(key));
    EXPECT_EQ(seen, r.expected ? std::vector<std::string>{r.expected} : std::vector<std::string>{});
  }
}

// The system's own way: keys put into the input stream come as WM_INPUT to the program's window, which is
// not in the foreground, with their scan codes and the time of their message.
TEST_F(RawInputKeysOnWindows, KeysOfTheInputStreamComeThroughWindowsRawInput) {
  ASSERT_NE(keys, nullptr) << why;
  // Keys put into the input stream go to the foreground window's thread first: a desktop without one may drop
  // them before any reader sees them. So a window other than the reader's has the foreground; one of this
  // program's own here, another program's in the end-to-end test (tests/windows/any-window-keys).
  HWND other = CreateWindowExW(0, L"STATIC", L"another program", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200,
                               100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(other, nullptr);
  const auto closeOther = qScopeGuard([&] { DestroyWindow(other); });
  SetForegroundWindow(other);
  serveFor(50ms);
  INPUT inputs[2] = {};
  for (INPUT& input : inputs) {
    input.type = INPUT_KEYBOARD;
    input.ki.wScan = 0x2C;  // Z
    input.ki.dwFlags = KEYEVENTF_SCANCODE;
  }
  inputs[1].ki.dwFlags |= KEYEVENTF_KEYUP;
  ASSERT_EQ(SendInput(2, inputs, sizeof(INPUT)), 2u);
  ASSERT_TRUE(serveUntil([&] { return got.size() >= 2; }, 5s));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].press);
  EXPECT_FALSE(got[1].press);
  for (const Key& key : got) {
    EXPECT_EQ(key.keycode, 0x2Cu);
    EXPECT_EQ(key.code, vk::Z);
  }
  EXPECT_LE(got[0].time, got[1].time);
  keys.reset();
  // Nothing comes once the reading has ended.
  ASSERT_EQ(SendInput(2, inputs, sizeof(INPUT)), 2u);
  serveFor(200ms);
  EXPECT_EQ(got.size(), 2u);
}

}  // namespace
}  // namespace tastrel::test
