// "Keys from any window": the menu item, its stored value, and how keys of other windows and the window's own
// reach the engine, each exactly once.
#include <QAction>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QWindow>

#include <string>
#include <vector>

#include "app/KeyPreview.h"
#include "app/frmmain.h"
#include "engine/Tastrel.h"
#include "keys/VirtualKeys.h"
#include "tests/app/WindowFixture.h"
#include "tests/support/qt/Controls.h"
#include "tests/support/qt/ServeEvents.h"
#include "text/qt/Win1252.h"

namespace tastrel::test {
namespace {

using namespace std::chrono_literals;

class AnyWindowKeysTest : public WindowTest {
 protected:
  QAction* item() { return control<QAction>(*form, "AnyWindowKeys1"); }
  // A key of any window as the platform gives it: keycode, time stamp and code.
  void raw(bool press, quint32 keycode, std::uint16_t code, ulong time, ShiftState shift = {}) {
    anyWindowKeys->key({press, static_cast<std::uint32_t>(time), keycode, shift, code});
  }
  std::size_t noteOns() {
    std::size_t count = 0;
    for (const ShortMessage& m : midi->messages())
      if ((m.status & 0xF0) == 0x90 && m.data2 > 0) ++count;
    return count;
  }
  std::size_t noteOffs() {
    std::size_t count = 0;
    for (const ShortMessage& m : midi->messages())
      if ((m.status & 0xF0) == 0x80 || ((m.status & 0xF0) == 0x90 && m.data2 == 0)) ++count;
    return count;
  }
  // The keyboard goes to another program's window (Qt says so by a focus change to no window of its own).
  void focusToAnotherProgram() {
    QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QCoreApplication::sendEvent(window(), &out);
    emit qApp->focusWindowChanged(nullptr);
  }
};

TEST_F(AnyWindowKeysTest, IsOffByDefaultReadsNothingThenAndIsStoredWhenSwitched) {
  open();
  EXPECT_TRUE(item()->isCheckable());
  EXPECT_TRUE(item()->isEnabled());
  EXPECT_FALSE(item()->isChecked());
  EXPECT_EQ(anyWindowKeys->starts, 0);
  EXPECT_EQ(form->windowTitle().toStdString(), "Tastrel");

  item()->trigger();
  EXPECT_TRUE(anyWindowKeys->reading());
  EXPECT_EQ(form->windowTitle().toStdString(), "Tastrel (keys from any window)");
  EXPECT_EQ(control<QLabel>(*form, "show")->text().toStdString(), "Listening to the keys of every window");
  item()->trigger();
  EXPECT_FALSE(anyWindowKeys->reading()) << "keys are read only while the item is on";
  EXPECT_EQ(form->windowTitle().toStdString(), "Tastrel");
  close();
  EXPECT_EQ(settings->get("Setup", "AnyWindowKeys"), "0");

  settings->set("Setup", "AnyWindowKeys", "1");
  open();
  EXPECT_TRUE(item()->isChecked());
  EXPECT_TRUE(anyWindowKeys->reading());
  EXPECT_EQ(anyWindowKeys->starts, 2);
  close();
  EXPECT_FALSE(anyWindowKeys->reading());
  EXPECT_EQ(settings->get("Setup", "AnyWindowKeys"), "1");
  EXPECT_TRUE(errors.messages.empty());
}

TEST_F(AnyWindowKeysTest, APlatformThatRefusesShowsWhyAndTheItemStaysOff) {
  anyWindowKeys->refusal = "Keys from any window need the X server's XInput 2 extension";
  open();
  item()->trigger();
  EXPECT_FALSE(item()->isChecked());
  EXPECT_EQ(errors.messages, std::vector<std::string>{anyWindowKeys->refusal});
  EXPECT_EQ(form->windowTitle().toStdString(), "Tastrel");
}

// Without a way to read other windows' keys (the offscreen platform here, Wayland by design) the item is
// disabled and its hint says why.
TEST_F(AnyWindowKeysTest, WhereThePlatformCannotTheItemIsDisabledAndItsHintSaysWhy) {
  anyWindowKeys.reset();
  settings->set("Setup", "AnyWindowKeys", "1");
  open();
  EXPECT_FALSE(item()->isEnabled());
  EXPECT_FALSE(item()->isChecked());
  EXPECT_FALSE(item()->statusTip().isEmpty());
  EXPECT_EQ(item()->statusTip(), fromWin1252(anyWindowKeysUnavailable()));
  // Where a user looks: the status line, with the pointer on the item.
  form->show();
  auto* menu = control<QMenu>(*form, "File1");
  menu->popup(form->mapToGlobal(QPoint(0, 40)));
  ASSERT_TRUE(serveUntil([&] { return menu->isVisible(); }, 2s));
  QTest::mouseMove(menu, menu->actionGeometry(item()).center());
  serveUntil([&] { return control<QLabel>(*form, "show")->text() == item()->statusTip(); }, 2s);
  EXPECT_EQ(control<QLabel>(*form, "show")->text(), item()->statusTip());
  menu->hide();
  EXPECT_TRUE(errors.messages.empty());
}

// While no window of the program has the keyboard, a key of another window plays; Qt's event of the same key
// (the keyboard had come to the window meanwhile) does not play it again, in either order.
TEST_F(AnyWindowKeysTest, AKeyOfAnotherWindowPlaysOnceWhicheverWayBringsItFirst) {
  settings->set("Setup", "AnyWindowKeys", "1");
  open();
  ASSERT_EQ(QGuiApplication::focusWindow(), nullptr);
  newMessages();
  raw(true, x11::Q, vk::Q, 5000);
  EXPECT_EQ(
      newMessages(),
      (std::vector<ShortMessage>{msg(0x90, 60, static_cast<std::uint8_t>(form->Engine()->NoteVelocity()))}));
  sendKey(QEvent::KeyPress, x11::Q, Qt::Key_Q, {}, false, 5000);  // the same press, through Qt
  raw(false, x11::Q, vk::Q, 5100);
  sendKey(QEvent::KeyRelease, x11::Q, Qt::Key_Q, {}, false, 5100);
  EXPECT_EQ(newMessages(), (std::vector<ShortMessage>{msg(0x80, 60, 0)}));

  // Qt's event first.
  sendKey(QEvent::KeyPress, x11::Z, Qt::Key_Z, {}, false, 5200);
  raw(true, x11::Z, vk::Z, 5200);
  sendKey(QEvent::KeyRelease, x11::Z, Qt::Key_Z, {}, false, 5300);
  raw(false, x11::Z, vk::Z, 5300);
  EXPECT_EQ(newMessages(),
            (std::vector<ShortMessage>{
                msg(0x90, 48, static_cast<std::uint8_t>(form->Engine()->NoteVelocity())), msg(0x80, 48, 0)}));

  // Shift held in the other window reaches the engine with the key.
  constexpr quint32 kShiftKeycode = 50;
  raw(true, kShiftKeycode, vk::Shift, 5400);
  raw(true, x11::Q, vk::Q, 5401, ShiftState{true, false, false});
  raw(false, x11::Q, vk::Q, 5402, ShiftState{true, false, false});
  raw(false, kShiftKeycode, vk::Shift, 5403, ShiftState{true, false, false});
  EXPECT_EQ(noteOns(), 3u);
  EXPECT_EQ(noteOffs(), 3u);
  EXPECT_TRUE(errors.messages.empty());
}

TEST_F(AnyWindowKeysTest, WithTheItemOffKeysOfOtherWindowsPlayNothing) {
  open();
  newMessages();
  form->Keys()->anyWindowKey({true, 6000, x11::Q, {}, vk::Q});
  form->Keys()->anyWindowKey({false, 6001, x11::Q, {}, vk::Q});
  // Switched on and off again: nothing is read any more.
  item()->trigger();
  item()->trigger();
  raw(true, x11::Q, vk::Q, 6002);
  EXPECT_TRUE(newMessages().empty());
}

// A key held while the keyboard goes to another program ends by its own release, from there, and only then;
// with the item off the change of focus ends it at once.
TEST_F(AnyWindowKeysTest, AChangeOfFocusEndsHeldKeysOnlyWhileTheItemIsOff) {
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "on" : "off");
    settings->set("Setup", "AnyWindowKeys", on ? "1" : "0");
    open();
    newMessages();
    sendKey(QEvent::KeyPress, x11::Q, Qt::Key_Q, {}, false, 7000);
    raw(true, x11::Q, vk::Q, 7000);
    ASSERT_EQ(newMessages().size(), 1u);
    focusToAnotherProgram();
    EXPECT_EQ(newMessages().size(), on ? 0u : 1u);
    raw(false, x11::Q, vk::Q, 7100);
    EXPECT_EQ(newMessages().size(), on ? 1u : 0u);
    EXPECT_FALSE(form->Engine()->KeyHeld(12));
    close();
  }
}

// While the window has the keyboard, a key is its own: Qt's event and the raw one play it once; a key Qt's
// event never brings (the keyboard went elsewhere before Qt heard) plays after a short wait.
TEST_F(AnyWindowKeysTest, TheWindowsOwnKeysPlayOnceAndOneQtNeverBringsPlaysAfterAWait) {
  settings->set("Setup", "AnyWindowKeys", "1");
  open();
  form->show();
  form->activateWindow();
  if (!serveUntil([&] { return QGuiApplication::focusWindow() == window(); }, 2s))
    GTEST_SKIP() << "the platform gives the window no focus";
  newMessages();
  raw(true, x11::Q, vk::Q, 8000);
  sendKey(QEvent::KeyPress, x11::Q, Qt::Key_Q, {}, false, 8000);
  sendKey(QEvent::KeyRelease, x11::Q, Qt::Key_Q, {}, false, 8001);
  raw(false, x11::Q, vk::Q, 8001);
  serveFor(std::chrono::milliseconds(KeyPreview::kForeignAfterMs * 3));
  EXPECT_EQ(newMessages().size(), 2u);

  // F4 is left to Qt's event (its code follows Qt's key); none comes.
  constexpr quint32 kF4 = 70;
  const std::int32_t octave = form->Engine()->Octave();
  raw(true, kF4, vk::F1 + 3, 8100);
  EXPECT_EQ(form->Engine()->Octave(), octave);
  serveFor(std::chrono::milliseconds(KeyPreview::kForeignAfterMs * 3));
  EXPECT_NE(form->Engine()->Octave(), octave);
  raw(false, kF4, vk::F1 + 3, 8101);
  serveFor(std::chrono::milliseconds(KeyPreview::kForeignAfterMs * 3));
  EXPECT_TRUE(errors.messages.empty());
}

}  // namespace
}  // namespace tastrel::test
