#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWindow>

#include <memory>
#include <string>
#include <vector>

#include "app/frmmain.h"
#include "tests/support/qt/MemorySettingsStore.h"
#include "tests/support/qt/QtTestApp.h"
#include "tests/support/qt/WindowUnderTest.h"
#include "tests/support/recording/RecordingMidiService.h"

namespace tastrel::test {

// The native scan codes of the keys the tests press, as the platform gives them: X11 keycodes (evdev + 8), or
// on Windows set-1 scan codes (0x100 added for the extended keys).
namespace x11 {
#if defined(_WIN32)
inline constexpr quint32 Q = 0x10;
inline constexpr quint32 W = 0x11;
inline constexpr quint32 Z = 0x2C;
inline constexpr quint32 X = 0x2D;
inline constexpr quint32 P = 0x19;
inline constexpr quint32 Space = 0x39;
inline constexpr quint32 Return = 0x1C;
inline constexpr quint32 F4 = 0x3E;
inline constexpr quint32 Kp1 = 0x4F;
inline constexpr quint32 Kp3 = 0x51;
inline constexpr quint32 KpMultiply = 0x37;
inline constexpr quint32 Kp0 = 0x52;
inline constexpr quint32 Kp9 = 0x49;
inline constexpr quint32 Escape = 0x01;
inline constexpr quint32 ShiftLeft = 0x2A;
inline constexpr quint32 C = 0x2E;
inline constexpr quint32 Right = 0x14D;  // an extended key: 0xE0 0x4D
#else
inline constexpr quint32 Q = 24;
inline constexpr quint32 W = 25;
inline constexpr quint32 Z = 52;
inline constexpr quint32 X = 53;
inline constexpr quint32 P = 33;
inline constexpr quint32 Space = 65;
inline constexpr quint32 Return = 36;
inline constexpr quint32 F4 = 70;
inline constexpr quint32 Kp1 = 87;
inline constexpr quint32 Kp3 = 89;
inline constexpr quint32 KpMultiply = 63;
inline constexpr quint32 Kp0 = 90;
inline constexpr quint32 Kp9 = 81;
inline constexpr quint32 Escape = 9;
inline constexpr quint32 ShiftLeft = 50;
inline constexpr quint32 C = 54;
inline constexpr quint32 Right = 114;
#endif
}  // namespace x11

// A main window over a recording MIDI service with two devices, an in-memory store and an error recorder.
class WindowTest : public ::testing::Test, protected WindowUnderTest {
 protected:
  WindowTest() { midi->devices = {"Synth A", "USB MIDI Out"}; }
  ~WindowTest() override {
    close();
    processEvents();
  }

  QWindow* window() { return form->windowHandle(); }

  // A key event as X11 delivers it, sent to the window's QWindow like a real one.
  void sendKey(QEvent::Type type, quint32 scanCode, int qtKey, Qt::KeyboardModifiers modifiers = {},
               bool autoRepeat = false, ulong timestamp = 0) {
    // The event carries a scan code but no text, so handlers can go only by the codes and
    // modifiers.
    QKeyEvent event(type, qtKey, modifiers, scanCode, 0, 0, QString(), autoRepeat);
    // A timestamp of 0 means the next tick of the test's clock, 1001 for the first event, so times
    // rise unless a test gives its own.
    event.setTimestamp(timestamp ? timestamp : ++m_clock);
    QCoreApplication::sendEvent(window(), &event);
  }
  void press(quint32 scanCode, int qtKey, Qt::KeyboardModifiers modifiers = {}) {
    sendKey(QEvent::KeyPress, scanCode, qtKey, modifiers);
  }
  void release(quint32 scanCode, int qtKey, Qt::KeyboardModifiers modifiers = {}) {
    sendKey(QEvent::KeyRelease, scanCode, qtKey, modifiers);
  }
  void tap(quint32 scanCode, int qtKey, Qt::KeyboardModifiers modifiers = {}) {
    press(scanCode, qtKey, modifiers);
    release(scanCode, qtKey, modifiers);
  }

  // The messages sent since the last call.
  std::vector<ShortMessage> newMessages() {
    // With five messages logged and three already seen, the last two are returned.
    std::vector<ShortMessage> all = midi->messages();
    std::vector<ShortMessage> fresh(all.begin() + static_cast<std::ptrdiff_t>(m_seen), all.end());
    m_seen = all.size();
    return fresh;
  }
  std::vector<MemorySettings::Write> newWrites() {
    std::vector<MemorySettings::Write> fresh(
        settings->writes.begin() + static_cast<std::ptrdiff_t>(m_writesSeen), settings->writes.end());
    m_writesSeen = settings->writes.size();
    return fresh;
  }

 private:
  ulong m_clock = 1000;
  // Both counts are positions in the current records and must not exceed their length: don't clear
  // or replace a record after reading it through these helpers and then read on.
  std::size_t m_seen = 0;
  std::size_t m_writesSeen = 0;
};

inline ShortMessage msg(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
  return ShortMessage{status, data1, data2};
}

}  // namespace tastrel::test
