// Start-up and exit of the main window: order, first-run defaults, stored values and failures.
#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>

#include <set>
#include <string>
#include <utility>

#include "app/StoredKeys.h"
#include "app/frmmain.h"
#include "controls/qt/JVslider.h"
#include "engine/Tastrel.h"
#include "tests/app/WindowFixture.h"
#include "tests/support/qt/Controls.h"

namespace tastrel::test {
namespace {

using Write = MemorySettings::Write;

TEST_F(WindowTest, FirstRunWritesTheVersionSelectsDeviceZeroAndResetsChannelOne) {
  open();
  EXPECT_TRUE(errors.messages.empty());
  EXPECT_EQ(newWrites(), (std::vector<Write>{{"Setup", "Version", "2"}}));
  // The window's own reads come first; the arpeggiator's group reads its values after them.
  ASSERT_GE(settings->reads.size(), 4u);
  EXPECT_EQ(
      std::vector<std::string>(settings->reads.begin(), settings->reads.begin() + 4),
      (std::vector<std::string>{"Setup/Device", "Setup/DeviceName", "Setup/VelRandom", "setup/interval"}));
  EXPECT_EQ(control<TJVslider>(*form, "device")->Min(), 0);
  EXPECT_EQ(control<TJVslider>(*form, "device")->Max(), 1);
  EXPECT_EQ(control<TJVslider>(*form, "device")->Items(), midi->devices);
  EXPECT_EQ(control<TJVslider>(*form, "device")->Position(), 0);
  EXPECT_EQ(control<QLabel>(*form, "devname")->text().toStdString(), "synth a");
  EXPECT_EQ(midi->openDevice, 0);
  EXPECT_EQ(control<TJVslider>(*form, "Velrandom")->Position(), 20);
  EXPECT_EQ(control<QLabel>(*form, "Velocityname")->text().toStdString(), "Velocity: 90+-20");
  EXPECT_EQ(control<QComboBox>(*form, "interval")->currentIndex(), 0);
  EXPECT_EQ(control<QComboBox>(*form, "interval")->currentText().toStdString(), "2nd");
  EXPECT_EQ(form->Engine()->Octave(), 4);
  EXPECT_EQ(newMessages(), (std::vector<ShortMessage>{msg(0xB0, 120, 0), msg(0xB0, 121, 0)}));
  EXPECT_FALSE(control<TJVslider>(*form, "device")->AutoDefault());
}

TEST_F(WindowTest, ExitResetsTheChannelThenWritesSpreadDeviceAndIntervalInOrder) {
  settings->set("Setup", "Device", "1");
  settings->set("Setup", "VelRandom", "33");
  settings->set("setup", "interval", "4");
  open();
  newMessages();
  newWrites();
  control<TJVslider>(*form, "Channel")->SetPosition(3);
  control<TJVslider>(*form, "Velrandom")->SetPosition(7);
  control<QComboBox>(*form, "interval")->setCurrentIndex(2);
  close();
  EXPECT_TRUE(errors.messages.empty());
  EXPECT_EQ(newMessages(), (std::vector<ShortMessage>{msg(0xB3, 120, 0), msg(0xB3, 121, 0)}));
  // The window's values first, in this order; the arpeggiator's group writes its values after them.
  const std::vector<Write> writes = newWrites();
  ASSERT_GE(writes.size(), 3u);
  EXPECT_EQ(std::vector<Write>(writes.begin(), writes.begin() + 3),
            (std::vector<Write>{
                {"Setup", "VelRandom", "7"}, {"Setup", "Device", "1"}, {"setup", "interval", "2"}}));
  EXPECT_GE(settings->flushes, 1u);
  EXPECT_FALSE(midi->openDevice.has_value());
}

TEST_F(WindowTest, StoredDeviceIsSelectedOrFallsBackToDeviceZero) {
  struct Case {
    const char* stored;
    int selected;
    const char* name;
  };
  const Case cases[] = {
      {"1", 1, "usb midi out"},  {"7", 0, "synth a"},        {"-3", 0, "synth a"},
      {"$1", 1, "usb midi out"}, {"0x1", 1, "usb midi out"}, {"one", 0, "synth a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    settings = std::make_shared<MemorySettings>();
    midi = std::make_shared<test::RecordingLog>();
    midi->devices = {"Synth A", "USB MIDI Out"};
    settings->set("SETUP", "device", c.stored);
    open();
    EXPECT_EQ(control<TJVslider>(*form, "device")->Position(), c.selected);
    EXPECT_EQ(control<QLabel>(*form, "devname")->text().toStdString(), c.name);
    EXPECT_EQ(midi->openDevice, c.selected);
    close();
    EXPECT_EQ(settings->get("Setup", "Device"), std::to_string(c.selected));
    // The spelling already stored is kept.
    EXPECT_EQ(settings->values.front().section, "SETUP");
    EXPECT_EQ(settings->values.front().key, "device");
  }
  EXPECT_TRUE(errors.messages.empty());
}

TEST_F(WindowTest, AStoredDeviceThatMovesTheSliderRunsTheSelectionOnceMoreInsideItselfAndOpensItOnce) {
  settings->set("Setup", "Device", "1");
  settings->set("Setup", "VelRandom", "30");
  open();
  EXPECT_TRUE(errors.messages.empty());
  // The slider's change event selects and opens device 1 inside the outer selection, which names it and
  // reloads the spread again but leaves the open port alone.
  EXPECT_EQ(midi->opens, (std::vector<int>{1}));
  EXPECT_EQ(midi->closes, 0u);
  EXPECT_EQ(midi->openDevice, 1);
  // The channel reset goes out once, to the device opened.
  EXPECT_EQ(newMessages(), (std::vector<ShortMessage>{msg(0xB0, 120, 0), msg(0xB0, 121, 0)}));
  ASSERT_GE(settings->reads.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(settings->reads.begin(), settings->reads.begin() + 5),
            (std::vector<std::string>{"Setup/Device", "Setup/DeviceName", "Setup/VelRandom",
                                      "Setup/VelRandom", "setup/interval"}));
  EXPECT_EQ(control<QLabel>(*form, "devname")->text().toStdString(), "usb midi out");
  EXPECT_EQ(control<TJVslider>(*form, "Velrandom")->Position(), 30);
  EXPECT_EQ(control<QLabel>(*form, "Velocityname")->text().toStdString(), "Velocity: 90+-30");
  // A stored device that leaves the slider where it is runs the selection once.
  close();
  midi = std::make_shared<test::RecordingLog>();
  midi->devices = {"Synth A", "USB MIDI Out"};
  settings->set("Setup", "Device", "0");
  settings->set("Setup", "DeviceName", "Synth A");
  open();
  EXPECT_EQ(midi->opens, (std::vector<int>{0}));
}

TEST_F(WindowTest, ADeviceNameThatLooksLikeMarkupIsShownAsItStands) {
  midi->devices = {"<b>Synth</b> &amp; Co"};
  open();
  EXPECT_EQ(control<QLabel>(*form, "devname")->text().toStdString(), "<b>synth</b> &amp; co");
  for (const QLabel* panel : {control<QLabel>(*form, "devname"), control<QLabel>(*form, "show"),
                              control<QLabel>(*form, "channelname"), control<QLabel>(*form, "Velocityname")})
    EXPECT_EQ(panel->textFormat(), Qt::PlainText) << panel->objectName().toStdString();
}

TEST_F(WindowTest, VelocityLabelIsRewrittenOnlyWhenTheStoredSpreadDiffersFromTen) {
  settings->set("Setup", "VelRandom", "10");
  open();
  EXPECT_EQ(control<QLabel>(*form, "Velocityname")->text().toStdString(), "velocity: 90");
  control<TJVslider>(*form, "velocity")->SetPosition(100);
  EXPECT_EQ(control<QLabel>(*form, "Velocityname")->text().toStdString(), "Velocity: 100+-10");
}

TEST_F(WindowTest, ChangingTheDeviceReopensAndReloadsTheStoredSpread) {
  settings->set("Setup", "VelRandom", "12");
  open();
  control<TJVslider>(*form, "Velrandom")->SetPosition(40);
  midi->clearRecord();
  control<TJVslider>(*form, "device")->SetPosition(1);
  EXPECT_EQ(midi->opens, (std::vector<int>{1}));
  EXPECT_EQ(midi->openDevice, 1);
  EXPECT_EQ(control<QLabel>(*form, "devname")->text().toStdString(), "usb midi out");
  EXPECT_EQ(control<TJVslider>(*form, "Velrandom")->Position(), 12);
  EXPECT_EQ(control<QLabel>(*form, "Velocityname")->text().toStdString(), "Velocity: 90+-12");
}

TEST_F(WindowTest, NoDeviceShowsTheRangeErrorAndTheSendErrorAndTheWindowStillOpens) {
  midi->devices.clear();
  settings->set("Setup", "Device", "3");
  open();
  ASSERT_EQ(errors.messages.size(), 2u);
  EXPECT_EQ(errors.messages[0], "Scrollbar property out of range");
  EXPECT_EQ(errors.messages[1], std::string(TMidiOutput::kNotOpenText));
  EXPECT_TRUE(midi->opens.empty());
  EXPECT_EQ(control<QLabel>(*form, "devname")->text().toStdString(), "");
  // The later steps ran all the same.
  EXPECT_EQ(control<TJVslider>(*form, "Velrandom")->Position(), 20);
  EXPECT_EQ(form->Engine()->Octave(), 4);
  errors.messages.clear();
  // The press fails, and so does the release: the key counts as held once its press was accepted.
  tap(x11::Q, Qt::Key_Q);
  EXPECT_EQ(errors.messages, std::vector<std::string>(2, std::string(TMidiOutput::kNotOpenText)));
}

TEST_F(WindowTest, AFailedOpenShowsTheSendErrorOfTheChannelReset) {
  midi->openFails = true;
  open();
  EXPECT_EQ(errors.messages, (std::vector<std::string>{midi->openFailText}));
  EXPECT_EQ(control<QLabel>(*form, "devname")->text().toStdString(), "synth a");
  EXPECT_TRUE(midi->sent.empty());
}

TEST_F(WindowTest, AFailingChannelResetAtExitIsShownAndTheSettingsAreStillWritten) {
  open();
  control<TJVslider>(*form, "Velrandom")->SetPosition(33);
  newWrites();
  midi->refuseSend = midi->sendCalls + 1;
  midi->refuseText = "The MIDI driver refused";
  close();
  EXPECT_EQ(errors.messages, (std::vector<std::string>{"The MIDI driver refused"}));
  const std::vector<Write> writes = newWrites();
  ASSERT_GE(writes.size(), 3u);
  EXPECT_EQ(writes[0], (Write{"Setup", "VelRandom", "33"}));
  EXPECT_EQ(writes[1], (Write{"Setup", "Device", "0"}));
  EXPECT_EQ(writes[2], (Write{"setup", "interval", "0"}));
  EXPECT_FALSE(midi->openDevice.has_value());
}

TEST_F(WindowTest, ExitDoesNotOverwriteValuesWhoseLoadingStepFailed) {
  settings->set("setup", "interval", "5");
  settings->set("Setup", "VelRandom", "30");
  settings->set("Setup", "Device", "1");
  // The engine cannot be made: every step that needs it fails, and so does the exit.
  int calls = 0;
  midiService = [&calls]() -> std::unique_ptr<MidiService> {
    ++calls;
    throw std::runtime_error("No MIDI service");
  };
  open();
  EXPECT_EQ(calls, 1);
  ASSERT_FALSE(errors.messages.empty());
  EXPECT_EQ(errors.messages.front(), "No MIDI service");
  EXPECT_EQ(control<QComboBox>(*form, "interval")->currentIndex(), 5);  // step 11 needs no engine
  newWrites();
  form->SaveSettings();
  const std::vector<Write> writes = newWrites();
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.front(), (Write{"setup", "interval", "5"}));
  for (const Write& write : writes) {
    EXPECT_NE(write.key, "VelRandom");
    EXPECT_NE(write.key, "Device");
  }
  EXPECT_EQ(settings->get("Setup", "VelRandom"), "30");
  EXPECT_EQ(settings->get("Setup", "Device"), "1");
}

TEST_F(WindowTest, AStoredIntervalOutOfRangeLeavesNoSelectionAndIsWrittenAsMinusOne) {
  settings->set("setup", "interval", "9");
  open();
  EXPECT_EQ(control<QComboBox>(*form, "interval")->currentIndex(), -1);
  control<QButtonGroup>(*form, "playmodeItems")->button(10)->setChecked(true);
  EXPECT_EQ(form->PlayModeNumber(), 9);
  close();
  EXPECT_EQ(settings->get("setup", "interval"), "-1");
}

// The window and its arpeggiator group write exactly the keys of the one table, with nothing stored before.
TEST_F(WindowTest, AStartAndAnExitWriteEveryStoredKeyAndNoOther) {
  open();
  close();
  std::set<std::pair<std::string, std::string>> written;
  for (const Write& write : newWrites()) written.insert({write.section, write.key});
  std::set<std::pair<std::string, std::string>> table;
  for (const StoredKey& key : storedKeys()) table.insert({key.section, key.key});
  EXPECT_EQ(written, table);
  EXPECT_EQ(settings->get("setup", "apegbox1"), "60");
  EXPECT_EQ(settings->get("setup", "apegbox17"), "64");
  EXPECT_EQ(settings->get("setup", "bpm"), "105");
}

}  // namespace
}  // namespace tastrel::test
