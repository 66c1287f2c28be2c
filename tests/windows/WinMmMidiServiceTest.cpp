// The WinMM service against the stand-in winmm.dll: the calls it makes, the exact packed messages, the names
// and texts it hands on, through the program's port as the engine uses it.
#include <gtest/gtest.h>

#include <windows.h>
// after windows.h
#include <mmsystem.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/CompositeMidiService.h"
#include "engine/MidiOutput.h"
#include "engine/winmm/WinMmMidiService.h"
#include "tests/support/recording/RecordingMidiService.h"
#include "tests/support/winmm/StandInWinmm.h"

namespace tastrel {
namespace {

using Log = std::vector<std::string>;
using test::standInLog;

void addDevice(const std::wstring& name) {
  StandInAddDevice(name.c_str(), static_cast<unsigned>(name.size()));
}

// The text of the EmidioutputError that `action` raises, or "<none>".
template <class Action>
std::string errorOf(Action&& action) {
  try {
    action();
  } catch (const EmidioutputError& e) {
    return e.what();
  }
  return "<none>";
}

class WinMmService : public ::testing::Test {
 protected:
  void SetUp() override {
    StandInReset();
    addDevice(L"Stand-in Synth");
    addDevice(L"Stand-in Port B");
  }
  void TearDown() override { EXPECT_EQ(StandInOpenHandles(), 0u) << "a handle was left open"; }

  // A port over a fresh service, made after the test has set up the stand-in's devices.
  std::unique_ptr<TMidiOutput> makePort() {
    auto port = std::make_unique<TMidiOutput>(std::make_unique<WinMmMidiService>());
    StandInClearLog();
    return port;
  }
};

TEST_F(WinMmService, ListsEveryDeviceByItsNumberAndNameInUtf8) {
  StandInReset();
  struct Device {
    std::wstring name;
    std::string utf8;
  };
  const std::wstring full32(32, L'x');  // fills the field: the system leaves no NUL
  const Device devices[] = {
      {L"Stand-in Synth", "Stand-in Synth"},
      {L"Caf\u00E9 \u2013 MIDI", "Caf\xC3\xA9 \xE2\x80\x93 MIDI"},
      {L"\u041C\u0418\u0414\u0418", "\xD0\x9C\xD0\x98\xD0\x94\xD0\x98"},
      {L"\U0001F3B9 keys", "\xF0\x9F\x8E\xB9 keys"},
      {full32, std::string(32, 'x')},
      {L"", ""},
  };
  for (const Device& d : devices) addDevice(d.name);
  StandInRefuse("midiOutGetDevCapsW", 7, MMSYSERR_NODRIVER);  // a seventh device whose capabilities fail
  addDevice(L"never read");

  WinMmMidiService service;
  std::vector<std::string> expected;
  for (const Device& d : devices) expected.push_back(d.utf8);
  expected.push_back("MIDI output 7");
  EXPECT_EQ(service.listDevices(), expected);

  Log calls = {"midiOutGetNumDevs"};
  for (int i = 0; i < 7; ++i) calls.push_back("midiOutGetDevCapsW " + std::to_string(i));
  EXPECT_EQ(standInLog(), calls);
}

// The port shows the names in the program's code page.
TEST_F(WinMmService, ThePortShowsTheNamesInTheCodePage) {
  StandInReset();
  addDevice(L"Caf\u00E9 \u2013 MIDI");
  addDevice(L"\u041C\u0418\u0414\u0418 \U0001F3B9");
  TMidiOutput port(std::make_unique<WinMmMidiService>());
  ASSERT_EQ(port.DeviceCount(), 2);
  EXPECT_EQ(port.ProductName(), "Caf\xE9 \x96 MIDI");
  port.SetDeviceID(1);
  EXPECT_EQ(port.ProductName(), "???? ?");
  port.SetDeviceID(-1);
  EXPECT_EQ(port.ProductName(), "Stand-in MIDI Mapper");
}

TEST_F(WinMmService, DeviceMinusOneIsTheMidiMapper) {
  auto port = makePort();
  port->SetDeviceID(TMidiOutput::kDefaultDevice);
  EXPECT_EQ(port->ProductName(), "Stand-in MIDI Mapper");
  ASSERT_TRUE(port->OpenDevice());
  port->SendShortMessage(0x90, 60, 95);
  port->CloseDevice();
  EXPECT_EQ(standInLog(), (Log{"midiOutGetDevCapsW mapper", "midiOutOpen mapper CALLBACK_NULL -> h1",
                               "midiOutShortMsg h1 005F3C90", "midiOutReset h1", "midiOutClose h1"}));
}

TEST_F(WinMmService, AMapperWithoutCapabilitiesHasTheNameMidiMapper) {
  StandInSetMapperName(nullptr);
  WinMmMidiService service;
  EXPECT_TRUE(service.hasDefaultDevice());
  EXPECT_EQ(service.defaultDeviceName(), "MIDI Mapper");
  StandInSetMapperName(L"");
  EXPECT_EQ(service.defaultDeviceName(), "MIDI Mapper");
  StandInSetMapperName(L"Mapper \u00FC");
  EXPECT_EQ(service.defaultDeviceName(), "Mapper \xC3\xBC");
}

// midiOutShortMsg takes status + data1 * 256 + data2 * 65536, full bytes, in call order.
TEST_F(WinMmService, SendsEachMessagePackedAtOnceInCallOrder) {
  struct Case {
    std::uint8_t status, data1, data2;
    const char* packed;
  };
  const Case cases[] = {
      {0x90, 60, 95, "005F3C90"},      // note on
      {0x80, 60, 0, "00003C80"},       // note off
      {0xB0, 64, 64, "004040B0"},      // sustain on
      {0xBF, 120, 0, "000078BF"},      // all sound off, channel 16
      {0xC5, 10, 0, "00000AC5"},       // program change: the second byte is 0
      {0xE0, 0x00, 0x40, "004000E0"},  // pitch bend centre, low seven bits first
      {0xE3, 0x7F, 0x7F, "007F7FE3"}, {0x90, 0x80, 0xFF, "00FF8090"},  // full bytes, not cut to seven bits
  };
  auto port = makePort();
  port->SetDeviceID(1);
  ASSERT_TRUE(port->OpenDevice());
  Log expected = {"midiOutOpen 1 CALLBACK_NULL -> h1"};
  for (const Case& c : cases) {
    port->SendShortMessage(c.status, c.data1, c.data2);
    expected.push_back(std::string("midiOutShortMsg h1 ") + c.packed);
  }
  EXPECT_EQ(standInLog(), expected);
  port->CloseDevice();
}

// A refused open leaves the port closed, and every send then raises the system's text for the refusal.
TEST_F(WinMmService, ARefusedOpenRaisesTheSystemsTextAtEachSend) {
  struct Case {
    unsigned code;
    const char* text;  // in the program's code page
  };
  const Case cases[] = {
      {MMSYSERR_ALLOCATED, "The stand-in device is already in use"},
      {MMSYSERR_NODRIVER, "No stand-in driver \x96 nothing is installed"},
      {MIDIERR_NOTREADY,
       "The stand-in port is busy \x96 try \x84"
       "again\x93"},
      {999, "No MIDI output device is open"},  // no words for the open's refusal: the port's text for a
                                               // closed port
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    auto port = makePort();
    StandInRefuse("midiOutOpen", 1, c.code);
    EXPECT_FALSE(port->OpenDevice());
    EXPECT_FALSE(port->IsOpen());
    EXPECT_EQ(errorOf([&] { port->SendShortMessage(0x90, 60, 95); }), c.text);
    EXPECT_EQ(errorOf([&] { port->SendShortMessage(0x80, 60, 0); }), c.text);
    const std::string code = std::to_string(c.code);
    EXPECT_EQ(standInLog(),
              (Log{"midiOutOpen 0 CALLBACK_NULL -> refused " + code, "midiOutGetErrorTextW " + code}));
  }
}

// A refused send raises the system's text; the messages before it stay sent and the device stays open.
TEST_F(WinMmService, ARefusedSendRaisesTheSystemsTextAndTheNextOneGoesOut) {
  auto port = makePort();
  ASSERT_TRUE(port->OpenDevice());
  StandInRefuse("midiOutShortMsg", 2, MIDIERR_NOTREADY);
  StandInRefuse("midiOutShortMsg", 3, 1234);
  port->SendShortMessage(0x90, 60, 95);
  EXPECT_EQ(errorOf([&] { port->SendShortMessage(0x90, 64, 95); }),
            "The stand-in port is busy \x96 try \x84"
            "again\x93");
  EXPECT_EQ(errorOf([&] { port->SendShortMessage(0x90, 67, 95); }), "Specified error number is out of range");
  port->SendShortMessage(0x80, 60, 0);
  EXPECT_TRUE(port->IsOpen());
  EXPECT_EQ(standInLog(),
            (Log{"midiOutOpen 0 CALLBACK_NULL -> h1", "midiOutShortMsg h1 005F3C90",
                 "midiOutShortMsg h1 005F4090", "midiOutGetErrorTextW 67", "midiOutShortMsg h1 005F4390",
                 "midiOutGetErrorTextW 1234", "midiOutShortMsg h1 00003C80"}));
  port->CloseDevice();
}

// Closing resets the device (so no note keeps sounding) and closes its handle; a second close does nothing,
// and a reselected device gets a handle of its own.
TEST_F(WinMmService, CloseResetsAndClosesOnceAndReselectingOpensAnew) {
  auto port = makePort();
  ASSERT_TRUE(port->OpenDevice());
  port->SendShortMessage(0x90, 60, 95);
  port->CloseDevice();
  EXPECT_EQ(StandInOpenHandles(), 0u);
  port->CloseDevice();
  port->SetDeviceID(1);
  ASSERT_TRUE(port->OpenDevice());
  EXPECT_EQ(StandInOpenHandles(), 1u);
  port.reset();  // the port's release closes what is open
  EXPECT_EQ(standInLog(), (Log{"midiOutOpen 0 CALLBACK_NULL -> h1", "midiOutShortMsg h1 005F3C90",
                               "midiOutReset h1", "midiOutClose h1", "midiOutOpen 1 CALLBACK_NULL -> h2",
                               "midiOutReset h2", "midiOutClose h2"}));
}

// A number the listing did not have is refused by the service itself; a device that left since the listing is
// refused by the system.
TEST_F(WinMmService, RefusesNumbersItDidNotListAndReportsDevicesThatLeft) {
  WinMmMidiService service;
  service.listDevices();
  StandInReset();  // both devices are gone
  for (int device : {2, -2, 1000}) {
    SCOPED_TRACE(device);
    const MidiResult result = service.open(device);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.text, kNoSuchDeviceText);
  }
  EXPECT_EQ(standInLog(), Log{});

  const MidiResult gone = service.open(1);
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.text, "Stand-in device number out of range");
  const MidiResult send = service.send({0x90, 60, 95}, std::nullopt);
  EXPECT_FALSE(send.ok);
  EXPECT_EQ(send.text, WinMmMidiService::kNotOpenText);
  EXPECT_EQ(standInLog(), (Log{"midiOutOpen 1 CALLBACK_NULL -> refused 2", "midiOutGetErrorTextW 2"}));
}

// The program's Windows device list: WinMM's devices first, then the built-in synthesizer (here a recording
// service in its place). Device -1 is still the mapper, and the devices after WinMM's reach the later
// service.
TEST_F(WinMmService, BesideAnotherServiceTheMapperIsDeviceMinusOneAndTheOthersFollow) {
  auto synth = std::make_unique<test::RecordingMidiService>();
  const std::shared_ptr<test::RecordingLog> synthLog = synth->log();
  synthLog->devices = {"Built-in synthesizer"};
  std::vector<std::unique_ptr<MidiService>> services;
  services.push_back(std::make_unique<WinMmMidiService>());
  services.push_back(std::move(synth));
  TMidiOutput port(std::make_unique<CompositeMidiService>(std::move(services)));
  ASSERT_EQ(port.DeviceCount(), 3);
  port.SetDeviceID(2);
  EXPECT_EQ(port.ProductName(), "Built-in synthesizer");
  port.SetDeviceID(TMidiOutput::kDefaultDevice);
  EXPECT_EQ(port.ProductName(), "Stand-in MIDI Mapper");

  StandInClearLog();
  ASSERT_TRUE(port.OpenDevice());
  port.SendShortMessage(0xB0, 64, 64);
  port.CloseDevice();
  port.SetDeviceID(2);
  ASSERT_TRUE(port.OpenDevice());
  port.SendShortMessage(0x90, 60, 95);
  port.CloseDevice();
  EXPECT_EQ(standInLog(), (Log{"midiOutOpen mapper CALLBACK_NULL -> h1", "midiOutShortMsg h1 004040B0",
                               "midiOutReset h1", "midiOutClose h1"}));
  EXPECT_EQ(synthLog->opens, std::vector<int>{0});
  EXPECT_EQ(synthLog->messages(), (std::vector<ShortMessage>{{0x90, 60, 95}}));
}

}  // namespace
}  // namespace tastrel
