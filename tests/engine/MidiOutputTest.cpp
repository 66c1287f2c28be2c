/*
 * Exercises the output port against a recording service: choosing a device, opening, sending,
 * closing and destruction. Tests steer the service through the shared log, by setting device names
 * or asking for failures, and then read from the same log what reached it. Choosing a device is
 * possible only while the port is closed, and sending needs a successful open first. Failures to
 * open are reported by a false result and their reason surfaces at the next send, while a refused
 * send raises at once.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "engine/MidiOutput.h"
#include "tests/engine/EngineFixture.h"

namespace tastrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class PortTest : public ::testing::Test {
 protected:
  PortTest() { log->devices = {"Alpha", "Beta", "Gamma"}; }

  // Builds the port at first use, so a test can still change the device list beforehand; after a
  // reset of m_port the next call builds a new one on the same log.
  TMidiOutput& port() {
    if (!m_port) m_port = std::make_unique<TMidiOutput>(std::make_unique<RecordingMidiService>(log));
    return *m_port;
  }

  std::shared_ptr<RecordingLog> log = std::make_shared<RecordingLog>();
  std::unique_ptr<TMidiOutput> m_port;
};

TEST_F(PortTest, StartsClosedOnTheFirstDevice) {
  EXPECT_FALSE(port().IsOpen());
  EXPECT_EQ(port().DeviceCount(), 3);
  EXPECT_EQ(port().DeviceID(), 0);
  EXPECT_EQ(port().ProductName(), "Alpha");
  EXPECT_FALSE(port().DueTime());
  EXPECT_THAT(log->opens, IsEmpty());
}

TEST_F(PortTest, NoDevicesAtAll) {
  // Cleared before the first port() call, since the port keeps the count it took at the start.
  log->devices.clear();
  EXPECT_EQ(port().DeviceCount(), 0);
  EXPECT_EQ(port().ProductName(), "");
  EXPECT_EQ(portErrorOf([&] { port().SetDeviceID(0); }), "Invalid device ID");
  EXPECT_FALSE(port().OpenDevice());
  EXPECT_FALSE(port().IsOpen());
}

TEST_F(PortTest, CountsDevicesOnceForTheWholeRun) {
  // This call creates the port while three devices exist; the fourth, added afterwards, is neither
  // counted nor selectable as number 3.
  port();
  log->devices.push_back("Delta");
  EXPECT_EQ(port().DeviceCount(), 3);
  EXPECT_EQ(portErrorOf([&] { port().SetDeviceID(3); }), "Invalid device ID");
  port().SetDeviceID(2);
  EXPECT_EQ(port().ProductName(), "Gamma");
  EXPECT_EQ(log->listCalls, 1u);
}

TEST_F(PortTest, CountStopsAtSixteenBits) {
  // 70000 devices are counted as 65535, so the highest number that can be selected is 65534.
  log->devices.assign(70000, "");
  log->devices[65534] = "Last";
  EXPECT_EQ(port().DeviceCount(), 65535);
  port().SetDeviceID(65534);
  EXPECT_EQ(port().ProductName(), "Last");
  EXPECT_EQ(portErrorOf([&] { port().SetDeviceID(65535); }), "Invalid device ID");
}

struct SelectCase {
  int id;
  bool hasDefault;
  std::string error;  // empty when the selection is taken
  std::string name;
};

TEST_F(PortTest, SelectionTakesKnownNumbersAndKeepsTheOldOneOtherwise) {
  // Valid numbers run from 0 to 2 here. -1 stands for the system default and is taken only while
  // the service has one; other negative numbers are refused either way.
  const SelectCase cases[] = {
      {1, false, "", "Beta"},
      {2, false, "", "Gamma"},
      {0, false, "", "Alpha"},
      {3, false, "Invalid device ID", ""},
      {4, false, "Invalid device ID", ""},
      {-2, false, "Invalid device ID", ""},
      {INT_MAX, false, "Invalid device ID", ""},
      {INT_MIN, false, "Invalid device ID", ""},
      {-1, false, "Invalid device ID", ""},
      {-1, true, "", "System default"},
      {-2, true, "Invalid device ID", ""},
  };
  log->defaultName = "System default";
  for (const auto& c : cases) {
    // The flag changes while the same port lives on, so the port has to ask about the default at
    // each selection instead of remembering the answer.
    log->hasDefault = c.hasDefault;
    // Each case starts from device 1, so a refused number can be shown to leave both the number
    // and the name as they were.
    port().SetDeviceID(1);
    if (c.error.empty()) {
      port().SetDeviceID(c.id);
      EXPECT_EQ(port().DeviceID(), c.id);
      EXPECT_EQ(port().ProductName(), c.name) << c.id;
    } else {
      EXPECT_EQ(portErrorOf([&] { port().SetDeviceID(c.id); }), c.error) << c.id;
      EXPECT_EQ(port().DeviceID(), 1) << c.id;
      EXPECT_EQ(port().ProductName(), "Beta") << c.id;
    }
  }
}

TEST_F(PortTest, OpensTheSelectedDeviceAndTheDefault) {
  port().SetDeviceID(2);
  EXPECT_TRUE(port().OpenDevice());
  EXPECT_TRUE(port().IsOpen());
  EXPECT_TRUE(port().OpenDevice());  // already open: nothing more asked of the service
  port().CloseDevice();
  log->hasDefault = true;
  port().SetDeviceID(-1);
  EXPECT_TRUE(port().OpenDevice());
  // Three successful OpenDevice calls leave two entries, because the second one found the port
  // already open.
  EXPECT_THAT(log->opens, ElementsAre(2, -1));
  EXPECT_EQ(log->openDevice, -1);
}

TEST_F(PortTest, SelectionWhileOpenIsRefusedBeforeTheNumberIsLookedAt) {
  port().SetDeviceID(1);
  ASSERT_TRUE(port().OpenDevice());
  // Even the current number 1 is refused, and the unknown number 3 gets the message about the open
  // device, not the one about an invalid ID.
  for (const int id : {0, 1, 3, -1})
    EXPECT_EQ(portErrorOf([&] { port().SetDeviceID(id); }), "Change to DeviceID while device was open") << id;
  EXPECT_EQ(port().DeviceID(), 1);
  EXPECT_EQ(port().ProductName(), "Beta");
  EXPECT_TRUE(port().IsOpen());
}

TEST_F(PortTest, FailedOpenLeavesThePortClosedAndSendsAreRefusedWithItsReason) {
  log->openFails = true;
  EXPECT_FALSE(port().OpenDevice());
  EXPECT_FALSE(port().IsOpen());
  EXPECT_EQ(portErrorOf([&] { port().SendShortMessage(0x90, 60, 100); }), "The device cannot be opened");
  // With no reason from the service, the later send falls back to the general text, and the reason
  // of the earlier failure must not linger.
  log->openFailText.clear();
  EXPECT_FALSE(port().OpenDevice());
  EXPECT_EQ(portErrorOf([&] { port().SendShortMessage(0x90, 60, 100); }), "No MIDI output device is open");
  log->openFailText = "Device busy";
  EXPECT_FALSE(port().OpenDevice());
  port().SetDeviceID(2);  // still closed, so a new selection is allowed, and it has not failed yet
  EXPECT_EQ(portErrorOf([&] { port().SendShortMessage(0x90, 60, 100); }), "No MIDI output device is open");
  // Sends on a closed port are turned away before they reach the service.
  EXPECT_EQ(log->sendCalls, 0u);
  log->openFails = false;
  EXPECT_TRUE(port().OpenDevice());
  port().SendShortMessage(0x90, 60, 100);
  EXPECT_THAT(log->messages(), ElementsAre(ShortMessage{0x90, 60, 100}));
}

// A platform library may throw where the service should have refused (RtMidi does); an open still only
// reports failure.
TEST(Port, OpenThatThrowsIsAFailedOpen) {
  class ThrowingOpen : public NullMidiService {
   public:
    // The exception must not leave OpenDevice; its text is kept and becomes the message of the
    // next refused send.
    MidiResult open(int) override { throw std::runtime_error("driver fault"); }
  };
  TMidiOutput port(std::make_unique<ThrowingOpen>());
  EXPECT_FALSE(port.OpenDevice());
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(portErrorOf([&] { port.SendShortMessage(0x90, 60, 1); }), "driver fault");
}

TEST_F(PortTest, CloseIsHarmlessWhenClosed) {
  port().CloseDevice();
  EXPECT_EQ(log->closes, 0u);
  ASSERT_TRUE(port().OpenDevice());
  port().CloseDevice();
  port().CloseDevice();
  // Two further calls on a closed port add nothing: one open, one close.
  EXPECT_EQ(log->closes, 1u);
  EXPECT_FALSE(port().IsOpen());
  EXPECT_EQ(portErrorOf([&] { port().SendShortMessage(0xB0, 1, 0); }), "No MIDI output device is open");
}

TEST_F(PortTest, DestructionClosesOnlyAnOpenDevice) {
  // Creates the port, so that the reset below destroys a real one that was never opened.
  port();
  m_port.reset();
  EXPECT_EQ(log->closes, 0u);
  ASSERT_TRUE(port().OpenDevice());
  m_port.reset();
  EXPECT_EQ(log->closes, 1u);
  EXPECT_FALSE(log->openDevice);
}

TEST_F(PortTest, RefusalRaisesTheServiceTextAndKeepsThePortOpen) {
  const std::pair<std::string, std::string> cases[] = {
      {"The device is busy", "The device is busy"},
      {"", "Specified error number is out of range"},
  };
  ASSERT_TRUE(port().OpenDevice());
  for (const auto& [refusal, message] : cases) {
    log->clearRecord();
    // The second send after clearRecord is the one refused, so each case has an accepted send on
    // both sides of the failure.
    log->refuseSend = 2;
    log->refuseText = refusal;
    port().SendShortMessage(0x90, 60, 1);
    EXPECT_EQ(portErrorOf([&] { port().SendShortMessage(0x90, 61, 2); }), message);
    port().SendShortMessage(0x90, 62, 3);
    EXPECT_TRUE(port().IsOpen());
    EXPECT_THAT(log->messages(), ElementsAre(ShortMessage{0x90, 60, 1}, ShortMessage{0x90, 62, 3}));
    // The refused send counts as a call but leaves no message, hence three calls and two messages.
    EXPECT_EQ(log->sendCalls, 3u);
  }
}

// MIDI systems name their devices in UTF-8; the port's names and error texts are Windows-1252.
TEST_F(PortTest, NamesAndTextsOfTheServiceComeInTheProgramsCodePage) {
  // In the first name the two-byte é becomes the single byte E9 and the three-byte euro sign
  // becomes 80. The second name has four Cyrillic letters of two bytes each, which Windows-1252
  // lacks, so each letter, not each byte, turns into one question mark.
  log->devices = {"Caf\xC3\xA9 \xE2\x82\xAC MIDI", "\xD0\x9C\xD0\xB8\xD0\xB4\xD0\xB8"};
  EXPECT_EQ(port().ProductName(), "Caf\xE9 \x80 MIDI");
  port().SetDeviceID(1);
  EXPECT_EQ(port().ProductName(), "????");
  log->openFails = true;
  log->openFailText = "Port \xE2\x80\x9Cout\xE2\x80\x9D is busy";
  EXPECT_FALSE(port().OpenDevice());
  EXPECT_EQ(portErrorOf([&] { port().SendShortMessage(0x90, 60, 1); }), "Port \x93out\x94 is busy");
  log->openFails = false;
  ASSERT_TRUE(port().OpenDevice());
  log->refuseSend = 1;
  log->refuseText = "Na\xC3\xAFve refusal";
  EXPECT_EQ(portErrorOf([&] { port().SendShortMessage(0x90, 60, 1); }), "Na\xEFve refusal");
}

TEST_F(PortTest, ErrorsAreRuntimeErrors) {
  const std::string text = portErrorOf([&] { port().SendShortMessage(0x90, 60, 1); });
  // Callers that catch std::runtime_error therefore also receive the port's errors.
  EXPECT_THROW(port().SendShortMessage(0x90, 60, 1), std::runtime_error);
  EXPECT_EQ(text, "No MIDI output device is open");
}

TEST_F(PortTest, DueTimeGoesWithEverySendWhileSet) {
  ASSERT_TRUE(port().OpenDevice());
  // Fixed points on the clock, so that the recorded times can be compared for equality.
  const auto t1 = MidiClock::time_point(std::chrono::milliseconds(1500));
  const auto t2 = MidiClock::time_point(std::chrono::milliseconds(1625));
  port().SendShortMessage(0xB0, 1, 0);
  {
    // The scope sets the time for both sends in this block, and its destructor clears it at the
    // closing brace.
    DueTimeScope scope(port(), t1);
    EXPECT_EQ(port().DueTime(), t1);
    port().SendShortMessage(0x80, 60, 0);
    port().SendShortMessage(0x90, 62, 90);
  }
  EXPECT_FALSE(port().DueTime());
  port().SetDueTime(t2);
  port().SendShortMessage(0x90, 64, 90);
  // A time set directly stays in force until it is cleared like this; the note off below then goes
  // out without one.
  port().SetDueTime(std::nullopt);
  port().SendShortMessage(0x80, 64, 0);
  EXPECT_THAT(log->sent, ElementsAre(SentMessage{{0xB0, 1, 0}, std::nullopt}, SentMessage{{0x80, 60, 0}, t1},
                                     SentMessage{{0x90, 62, 90}, t1}, SentMessage{{0x90, 64, 90}, t2},
                                     SentMessage{{0x80, 64, 0}, std::nullopt}));
}

TEST_F(PortTest, DueTimeScopeClearsWhenASendThrows) {
  ASSERT_TRUE(port().OpenDevice());
  log->refuseSend = 1;
  // The exception unwinds the block and destroys the scope, so the due time cannot stick to later
  // sends.
  EXPECT_THROW(
      {
        DueTimeScope scope(port(), MidiClock::now());
        port().SendShortMessage(0x90, 60, 1);
      },
      EmidioutputError);
  EXPECT_FALSE(port().DueTime());
}

}  // namespace
}  // namespace tastrel::test
