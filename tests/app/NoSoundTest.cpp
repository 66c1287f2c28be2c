// A device that gives no sound: its error is boxed once, not on every key, and the status line says why.
#include <QAction>
#include <QCheckBox>
#include <QLabel>

#include <string>
#include <vector>

#include "app/ArpeggiatorPanel.h"
#include "app/frmmain.h"
#include "controls/qt/JVslider.h"
#include "tests/app/WindowFixture.h"
#include "tests/support/qt/Controls.h"
#include "tests/support/qt/ServeEvents.h"

namespace tastrel::test {
namespace {

using Texts = std::vector<std::string>;
constexpr quint32 kRightKeycode = 114;

std::string statusLine(TForm1& form) {
  return control<QLabel>(form, "show")->text().toStdString();
}

TEST_F(WindowTest, ADeviceThatCannotOpenIsBoxedOnceThroughKeysCommandsTicksAndTheExit) {
  midi->openFails = true;
  open();
  EXPECT_EQ(errors.messages, Texts{midi->openFailText});
  const std::string word = "No sound: " + midi->openFailText;
  EXPECT_EQ(statusLine(*form), word);

  tap(x11::Q, Qt::Key_Q);
  tap(x11::Space, Qt::Key_Space);
  control<QAction>(*form, "panic1")->trigger();
  // A slider moved by its keys, as the user moves it.
  control<TJVslider>(*form, "modulation")->setFocus();
  tap(kRightKeycode, Qt::Key_Right);
  // The arpeggiator's first tick is refused, and it stops.
  auto* apeg = control<QCheckBox>(*form, "apeg");
  apeg->click();
  EXPECT_TRUE(serveUntil([&] { return !apeg->isChecked(); }));
  // A key press after a hint had the line: the word is back.
  form->AppHint(QStringLiteral("Send All Sound Off"));
  press(x11::Z, Qt::Key_Z);
  EXPECT_EQ(statusLine(*form), word);
  release(x11::Z, Qt::Key_Z);
  close();
  EXPECT_EQ(errors.messages, Texts{midi->openFailText});
  EXPECT_TRUE(midi->sent.empty());
}

// The same text is boxed again once a message has gone through meanwhile; another text of the same device
// is its own error.
TEST_F(WindowTest, ARefusalIsBoxedAgainAfterASendWentThroughAndAnotherTextIsBoxedAtOnce) {
  open();
  const auto panicRefusedWith = [&](const char* text) {
    midi->refuseSend = midi->sendCalls + 1;
    midi->refuseText = text;
    control<QAction>(*form, "panic1")->trigger();
    midi->refuseSend.reset();
  };
  panicRefusedWith("Device busy");
  panicRefusedWith("Device gone");
  panicRefusedWith("Device busy");
  EXPECT_EQ(errors.messages, (Texts{"Device busy", "Device gone"}));
  EXPECT_EQ(statusLine(*form), "No sound: Device busy");

  tap(x11::Q, Qt::Key_Q);
  EXPECT_EQ(statusLine(*form).substr(0, 3), "C4 ");
  panicRefusedWith("Device busy");
  EXPECT_EQ(errors.messages, (Texts{"Device busy", "Device gone", "Device busy"}));
}

TEST_F(WindowTest, ARefusalIsBoxedAgainForAnotherDeviceAndForTheFirstOneChosenAgain) {
  midi->openFails = true;
  open();
  tap(x11::Q, Qt::Key_Q);
  EXPECT_EQ(errors.messages.size(), 1u);
  control<TJVslider>(*form, "device")->SetPosition(1);
  tap(x11::Q, Qt::Key_Q);
  tap(x11::W, Qt::Key_W);
  EXPECT_EQ(errors.messages.size(), 2u);
  control<TJVslider>(*form, "device")->SetPosition(0);
  tap(x11::Q, Qt::Key_Q);
  EXPECT_EQ(errors.messages, Texts(3, midi->openFailText));
}

// A long reason is cut to the line's width; the box had it whole.
TEST_F(WindowTest, TheStatusLineCutsALongReasonToItsWidth) {
  midi->openFails = true;
  midi->openFailText =
      "The built-in synthesizer found no audio output to play through (tried pipewire, jack, "
      "pulseaudio, alsa)";
  open();
  auto* line = control<QLabel>(*form, "show");
  const QString shown = line->text();
  EXPECT_TRUE(shown.startsWith(QStringLiteral("No sound: The built-in synthesizer"))) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
  EXPECT_LE(line->fontMetrics().horizontalAdvance(shown), line->contentsRect().width());
  EXPECT_EQ(errors.messages, Texts{midi->openFailText});
}

}  // namespace
}  // namespace tastrel::test
