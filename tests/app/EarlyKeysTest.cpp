// The key preview's early way, where X11 gives it: the keys the program reads from its own connection to the
// X server before Qt's events for them come. Built for X11 alone, as only there the window has that way.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/KeyPreview.h"
#include "keys/VirtualKeys.h"
#include "tests/app/WindowFixture.h"

namespace tastrel::test {
namespace {

// Keys read early (on X11 from the program's own connection) come to the preview before Qt's events for them.
// Each key is handled once, by whichever comes first; Qt's event still goes on to the focused control.
class EarlyKeys : public ::testing::Test {
 protected:
  EarlyKeys() {
    testApplication();
    window.show();
    window.requestActivate();
    active = QTest::qWaitForWindowActive(&window);
  }
  void tapped(bool press, std::uint32_t time, std::uint32_t keycode, ShiftState shift = {}) {
    preview.earlyKey(EarlyKey{press, time, keycode, shift});
  }
  // Qt's events for a key: a press comes as a ShortcutOverride and then a KeyPress.
  void qt(QEvent::Type type, std::uint32_t time, quint32 keycode, int qtKey,
          Qt::KeyboardModifiers modifiers = {}) {
    const auto send = [&](QEvent::Type t) {
      QKeyEvent event(t, qtKey, modifiers, keycode, 0, 0, QString());
      event.setTimestamp(time);
      QCoreApplication::sendEvent(&window, &event);
    };
    if (type == QEvent::KeyPress) send(QEvent::ShortcutOverride);
    send(type);
  }
  static std::string name(std::uint16_t key) {
    if (key == vk::Q) return "Q";
    if (key == vk::W) return "W";
    if (key == vk::F4) return "F4";
    return std::to_string(key);
  }

  QWindow window;
  bool active = false;
  std::vector<std::string> seen;
  KeyPreview preview{&window,
                     [this](std::uint16_t& key, ShiftState shift) {
                       seen.push_back(name(key) + (shift.shift ? " shift" : "") + " down");
                     },
                     [this](std::uint16_t& key, ShiftState) { seen.push_back(name(key) + " up"); },
                     KeyPreview::RepeatedReleases::Real};
};

TEST_F(EarlyKeys, AKeyIsHandledOnceWhicheverWayComesFirst) {
  ASSERT_TRUE(active);
  ASSERT_EQ(QGuiApplication::focusWindow(), &window);
  tapped(true, 100, x11::Q);
  qt(QEvent::KeyPress, 100, x11::Q, Qt::Key_Q);
  // Qt's release first this time, then the early one.
  qt(QEvent::KeyRelease, 150, x11::Q, Qt::Key_Q);
  tapped(false, 150, x11::Q);
  // Shift as the early way tells it.
  tapped(true, 200, x11::W, ShiftState{true, false, false});
  qt(QEvent::KeyPress, 200, x11::W, Qt::Key_W, Qt::ShiftModifier);
  tapped(false, 260, x11::W, ShiftState{true, false, false});
  qt(QEvent::KeyRelease, 260, x11::W, Qt::Key_W, Qt::ShiftModifier);
  EXPECT_EQ(seen, (std::vector<std::string>{"Q down", "Q up", "W shift down", "W up"}));
  EXPECT_EQ(preview.keysDown(), 0u);
}

TEST_F(EarlyKeys, AKeyLeftToQtHoldsBackTheKeysAfterItSoThatNoneOvertakes) {
  ASSERT_TRUE(active);
  ASSERT_EQ(QGuiApplication::focusWindow(), &window);
  // F4's code follows Qt's key: it waits for Qt's event, and Q, pressed after it, waits behind it.
  tapped(true, 100, x11::F4);
  tapped(true, 101, x11::Q);
  EXPECT_TRUE(seen.empty());
  qt(QEvent::KeyPress, 100, x11::F4, Qt::Key_F4);
  qt(QEvent::KeyPress, 101, x11::Q, Qt::Key_Q);
  EXPECT_EQ(seen, (std::vector<std::string>{"F4 down", "Q down"}));
  // Nothing waits any more: the next key goes the early way again.
  tapped(false, 150, x11::Q);
  EXPECT_EQ(seen.back(), "Q up");
  qt(QEvent::KeyRelease, 150, x11::Q, Qt::Key_Q);
  qt(QEvent::KeyRelease, 160, x11::F4, Qt::Key_F4);
  tapped(false, 160, x11::F4);
  EXPECT_EQ(seen, (std::vector<std::string>{"F4 down", "Q down", "Q up", "F4 up"}));
}

TEST_F(EarlyKeys, KeysWaitForQtWhileThePreviewsWindowIsNotQtsFocusWindow) {
  QWindow other;
  other.show();
  other.requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  tapped(true, 100, x11::Q);
  EXPECT_TRUE(seen.empty());
  qt(QEvent::KeyPress, 100, x11::Q, Qt::Key_Q);
  EXPECT_EQ(seen, (std::vector<std::string>{"Q down"}));
}

TEST_F(EarlyKeys, AKeyQtNeverBringsHoldsTheOthersBackOnlyUntilQtBringsALaterOne) {
  ASSERT_TRUE(active);
  ASSERT_EQ(QGuiApplication::focusWindow(), &window);
  // An input method may take Qt's event for a key: F4 here, left to Qt's way, which never brings it.
  tapped(true, 100, x11::F4);
  tapped(true, 400, x11::W);
  EXPECT_TRUE(seen.empty());
  qt(QEvent::KeyPress, 400, x11::W, Qt::Key_W);
  EXPECT_EQ(seen, (std::vector<std::string>{"W down"}));
  tapped(false, 450, x11::W);
  EXPECT_EQ(seen, (std::vector<std::string>{"W down", "W up"}));
  qt(QEvent::KeyRelease, 450, x11::W, Qt::Key_W);
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(EarlyKeys, OneWayFarAheadOfTheOtherStillHandlesEachKeyOnce) {
  ASSERT_TRUE(active);
  ASSERT_EQ(QGuiApplication::focusWindow(), &window);
  // Presses, releases and re-presses of one key within one millisecond share their time stamps.
  struct Event {
    bool press;
    std::uint32_t time;
  };
  std::vector<Event> events;
  for (std::uint32_t i = 0; i < 300; ++i) {
    events.push_back({true, 1000 + i});
    events.push_back({false, 1000 + i});
  }
  for (const bool earlyFirst : {true, false}) {
    seen.clear();
    const auto early = [&] {
      for (const Event& e : events) tapped(e.press, e.time + (earlyFirst ? 0 : 1000), x11::Q);
    };
    const auto qtWay = [&] {
      for (const Event& e : events)
        qt(e.press ? QEvent::KeyPress : QEvent::KeyRelease, e.time + (earlyFirst ? 0 : 1000), x11::Q,
           Qt::Key_Q);
    };
    if (earlyFirst) {
      early();
      qtWay();
    } else {
      qtWay();
      early();
    }
    ASSERT_EQ(seen.size(), events.size()) << (earlyFirst ? "early way first" : "Qt's way first");
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], i % 2 == 0 ? "Q down" : "Q up");
  }
  EXPECT_EQ(preview.keysDown(), 0u);
}

}  // namespace
}  // namespace tastrel::test
