// The chosen device survives: the stored name finds the device when numbers shift, and a start without that
// device keeps the name for the next one.
#include <QLabel>

#include <optional>
#include <string>
#include <vector>

#include "app/frmmain.h"
#include "controls/qt/JVslider.h"
#include "tests/app/WindowFixture.h"
#include "tests/support/qt/Controls.h"

namespace tastrel::test {
namespace {

using Write = MemorySettings::Write;

TEST_F(WindowTest, TheStoredDeviceNameChoosesTheDeviceAndIsKeptWhileItIsMissing) {
  struct Case {
    const char* what;
    std::vector<std::string> devices;
    std::optional<std::string> number;  // "Device"
    std::optional<std::string> name;    // "DeviceName"
    int selected;
    std::optional<std::string> nameWritten;
  };
  const std::vector<std::string> three = {"Synth A", "USB MIDI Out", "system:midi_playback_1"};
  const Case cases[] = {
      {"number and name agree", three, "1", "USB MIDI Out", 1, "USB MIDI Out"},
      {"the number has shifted", three, "2", "USB MIDI Out", 1, "USB MIDI Out"},
      {"the name is missing: old rule, name kept", three, "1", "Gone port", 1, "Gone port"},
      {"missing and out of range", three, "7", "Gone port", 0, "Gone port"},
      {"an old file without a name", three, "2", std::nullopt, 2, "system:midi_playback_1"},
      {"a first run", three, std::nullopt, std::nullopt, 0, "Synth A"},
      {"a name without a number", three, std::nullopt, "system:midi_playback_1", 2, "system:midi_playback_1"},
      {"names compare exactly", three, "0", "usb midi out", 0, "usb midi out"},
      {"two of that name: the stored number's", {"Synth A", "Twin", "Twin"}, "2", "Twin", 2, "Twin"},
      {"two of that name: the first", {"Synth A", "Twin", "Twin"}, "0", "Twin", 1, "Twin"},
      {"a name the file cannot keep is not written",
       {"Synth A", "Tab\there"},
       "1",
       std::nullopt,
       1,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    settings = std::make_shared<MemorySettings>();
    midi = std::make_shared<test::RecordingLog>();
    midi->devices = c.devices;
    if (c.number) settings->set("Setup", "Device", *c.number);
    if (c.name) settings->set("Setup", "DeviceName", *c.name);
    open();
    EXPECT_EQ(control<TJVslider>(*form, "device")->Position(), c.selected);
    EXPECT_EQ(midi->openDevice, c.selected);
    const std::size_t before = settings->writes.size();
    close();
    EXPECT_TRUE(errors.messages.empty());
    // "Device" is written as before; the name after the window's other values.
    const std::vector<Write> writes(settings->writes.begin() + static_cast<std::ptrdiff_t>(before),
                                    settings->writes.end());
    ASSERT_GE(writes.size(), 3u);
    EXPECT_EQ(writes[1], (Write{"Setup", "Device", std::to_string(c.selected)}));
    if (c.nameWritten) {
      ASSERT_GE(writes.size(), 4u);
      EXPECT_EQ(writes[3], (Write{"Setup", "DeviceName", *c.nameWritten}));
    } else {
      for (const Write& write : writes) EXPECT_NE(write.key, "DeviceName");
    }
    // The arpeggiator's values are written all the same.
    EXPECT_TRUE(settings->get("setup", "bpm").has_value());
  }
}

// One user's week: the JACK port chosen, a start without the JACK server, then the server back with another
// port before it, and at last another device chosen.
TEST_F(WindowTest, ADeviceChoiceOutlivesAStartWithoutItAndShiftedNumbers) {
  const auto start = [&](std::vector<std::string> devices) {
    midi = std::make_shared<test::RecordingLog>();
    midi->devices = std::move(devices);
    open();
  };
  start({"Synth A", "Midi Through", "receiver:in"});
  control<TJVslider>(*form, "device")->SetPosition(2);
  close();
  EXPECT_EQ(settings->get("Setup", "DeviceName"), "receiver:in");

  start({"Synth A", "Midi Through"});
  EXPECT_EQ(control<TJVslider>(*form, "device")->Position(), 0);
  close();
  EXPECT_EQ(settings->get("Setup", "Device"), "0");
  EXPECT_EQ(settings->get("Setup", "DeviceName"), "receiver:in");

  start({"Synth A", "Midi Through", "other:in", "receiver:in"});
  EXPECT_EQ(control<TJVslider>(*form, "device")->Position(), 3);
  EXPECT_EQ(midi->openDevice, 3);
  EXPECT_EQ(control<QLabel>(*form, "devname")->text().toStdString(), "receiver:in");
  control<TJVslider>(*form, "device")->SetPosition(1);
  close();
  EXPECT_EQ(settings->get("Setup", "Device"), "1");
  EXPECT_EQ(settings->get("Setup", "DeviceName"), "Midi Through");
  EXPECT_TRUE(errors.messages.empty());
}

}  // namespace
}  // namespace tastrel::test
