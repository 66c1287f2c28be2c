// A MIDI keyboard's messages reaching the window through its input port's descriptor, as JACK's thread
// hands them over: the status line, a device change and the window's close with incoming notes held.
#include <sys/eventfd.h>
#include <unistd.h>

#include <QLabel>

#include <deque>
#include <memory>
#include <vector>

#include "app/frmmain.h"
#include "controls/qt/JVslider.h"
#include "tests/app/WindowFixture.h"
#include "tests/support/qt/Controls.h"
#include "tests/support/qt/ServeEvents.h"

namespace tastrel::test {
namespace {

// What the window is told about an input port: messages queued by the test, announced on an eventfd.
struct FakeInputState {
  std::deque<ShortMessage> waiting;
  int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  bool released = false;
  ~FakeInputState() { ::close(fd); }
  void arrive(ShortMessage message) {
    waiting.push_back(message);
    const std::uint64_t one = 1;
    EXPECT_EQ(::write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  }
};

class FakeInput : public MidiInput {
 public:
  explicit FakeInput(std::shared_ptr<FakeInputState> state) : m_state(std::move(state)) {}
  ~FakeInput() override { m_state->released = true; }
  bool open() override { return true; }
  bool isOpen() const override { return true; }
  int wakeDescriptor() const override { return m_state->fd; }
  bool next(ShortMessage& message) override {
    if (m_state->waiting.empty()) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t got = ::read(m_state->fd, &count, sizeof count);
      return false;
    }
    message = m_state->waiting.front();
    m_state->waiting.pop_front();
    return true;
  }

 private:
  std::shared_ptr<FakeInputState> m_state;
};

class MidiKeyboardTest : public WindowTest {
 protected:
  MidiKeyboardTest() {
    midiInput = [state = input] { return std::make_unique<FakeInput>(state); };
  }
  // Lets the window take what arrived.
  void arrive(ShortMessage message) {
    input->arrive(message);
    ASSERT_TRUE(serveUntil([&] { return input->waiting.empty(); }));
  }
  std::vector<SentMessage> takeSent() {
    std::vector<SentMessage> sent = midi->sent;
    midi->sent.clear();
    midi->sentTo.clear();
    return sent;
  }
  std::shared_ptr<FakeInputState> input = std::make_shared<FakeInputState>();
};

std::vector<SentMessage> messages(std::initializer_list<ShortMessage> list) {
  std::vector<SentMessage> sent;
  for (const ShortMessage& message : list) sent.push_back({message, std::nullopt});
  return sent;
}

TEST_F(MidiKeyboardTest, IncomingNotesShowOnTheStatusLineAndEndWhenTheDeviceChanges) {
  open();
  control<TJVslider>(*form, "Channel")->SetPosition(4);
  takeSent();
  arrive({0x90, 60, 77});
  EXPECT_EQ(takeSent(), messages({{0x94, 60, 77}}));
  EXPECT_EQ(control<QLabel>(*form, "show")->text(), QStringLiteral("C4  (v77) (T0)"));
  // Choosing the other device ends the held note on the device it sounds on; its note-off sends nothing.
  control<TJVslider>(*form, "device")->SetPosition(1);
  ASSERT_GE(midi->sent.size(), 1u);
  EXPECT_EQ(midi->sent.front().message, (ShortMessage{0x84, 60, 0}));
  EXPECT_EQ(midi->sentTo.front(), 0);
  takeSent();
  arrive({0x80, 60, 0});
  EXPECT_TRUE(takeSent().empty());
  EXPECT_TRUE(errors.messages.empty());
}

TEST_F(MidiKeyboardTest, ClosingTheWindowEndsHeldIncomingNotesAndLetsGoOfThePort) {
  open();
  arrive({0x90, 50, 100});
  takeSent();
  close();
  const std::vector<SentMessage> sent = takeSent();
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[0].message, (ShortMessage{0x80, 50, 0}));
  EXPECT_EQ(sent[1].message, (ShortMessage{0xB0, 120, 0}));
  EXPECT_TRUE(input->released);
}

// A device that refuses what a keyboard streams is reported once, not once a message; again only after a
// message has gone through.
TEST_F(MidiKeyboardTest, ARefusingDeviceIsReportedOnceForAStream) {
  open();
  midi->refuseText = "The device is gone";
  const auto refused = [&](std::uint8_t value) {
    midi->refuseSend = midi->sendCalls + 1;
    arrive({0xD0, value, 0});
  };
  for (std::uint8_t value = 0; value < 5; ++value) refused(value);
  EXPECT_EQ(errors.messages.size(), 1u);
  midi->refuseSend.reset();
  arrive({0xD0, 9, 0});
  refused(10);
  EXPECT_EQ(errors.messages.size(), 2u);
}

}  // namespace
}  // namespace tastrel::test
