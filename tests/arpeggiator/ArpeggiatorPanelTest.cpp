// The arpeggiator group on its own, over a stand-in for the window it sits in.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QWidget>

#if defined(__unix__) || defined(__APPLE__)
#include "tests/support/limits/FileSizeLimit.h"
#endif

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/ArpeggiatorPanel.h"
#include "app/ErrorBox.h"
#include "app/SettingsStore.h"
#include "arpeggiator/qt/SuperTimer.h"
#include "controls/qt/JVslider.h"
#include "engine/Tastrel.h"
#include "tests/arpeggiator/ArpeggiatorFiles.h"
#include "tests/support/qt/Controls.h"
#include "tests/support/qt/ErrorRecorder.h"
#include "tests/support/qt/MemorySettingsStore.h"
#include "tests/support/qt/QtTestApp.h"
#include "tests/support/qt/ServeEvents.h"
#include "tests/support/recording/RecordingMidiService.h"

namespace tastrel::test {
namespace {

using namespace std::chrono_literals;
using Messages = std::vector<ShortMessage>;

// What the group asks of its window: the engine and the store of now, each gone once taken away.
class FakeHost : public ArpeggiatorPanel::Host {
 public:
  // Throws while no engine is set, so a call that comes after close() has cleared the pointer
  // surfaces as an exception instead of a null dereference. store() keeps the same rule.
  TTastrel& engine() override {
    if (!engineNow) throw std::runtime_error("The MIDI engine is not available");
    return *engineNow;
  }
  SettingsStore& store() override {
    if (!storeNow) throw std::runtime_error("The settings store is not available");
    return *storeNow;
  }

  TTastrel* engineNow = nullptr;
  SettingsStore* storeNow = nullptr;
};

// The group in a bare widget, over an engine with the one recording device open and an in-memory store,
// started and closed the way its window starts and closes it.
class ArpeggiatorGroup : public ::testing::Test {
 protected:
  // The device has to be listed before open() runs, because open() selects it by index 0 and opens
  // its port.
  ArpeggiatorGroup() { log->devices = {"Recorder"}; }
  // close() returns at once when the test has already closed the panel, so a test may end in
  // either state.
  ~ArpeggiatorGroup() override {
    close();
    // Runs what is still queued, so that an error raised by a late event is recorded before the
    // check below.
    processEvents();
    // Nothing escaped a handler into the event loop.
    EXPECT_TRUE(applicationErrors().messages.empty());
    // The error list outlives this fixture, so it is emptied here; otherwise one failure would be
    // reported again by the tests that follow.
    applicationErrors().messages.clear();
  }

  // Builds the engine and the store before the panel and points the host at both, since the panel
  // reaches them through the host. Settings a test wants restored must be stored before this call.
  // After close() it may be called again: the log, settings and errors stay the same across both
  // calls.
  ArpeggiatorPanel& open() {
    engine = std::make_unique<TTastrel>(std::make_unique<RecordingMidiService>(log));
    engine->SetDevice(0);
    engine->OpenPort();
    store = std::make_unique<MemorySettingsStore>(settings);
    host.engineNow = engine.get();
    host.storeNow = store.get();
    panel = std::make_unique<ArpeggiatorPanel>(host, errors, &window);
    panel->setEngine(engine.get());
    panel->startUp();
    // Drops what setting up recorded, so a test counts only the messages it causes itself.
    log->clearRecord();
    return *panel;
  }

  // The window's exit as the group sees it: its settings are written, then its ticks stop for good and the
  // engine and the store go.
  void close() {
    if (!panel) return;
    // Has to come while the host still has its store; once storeNow is null, store() throws and
    // nothing could be written.
    panel->saveSettings();
    panel->release();
    // The panel was handed the engine directly as well as through the host, so both pointers are
    // cleared before the engine is destroyed.
    panel->setEngine(nullptr);
    host.engineNow = nullptr;
    host.storeNow = nullptr;
    // The panel goes first, because it works with the engine and the store and must not outlive
    // either.
    panel.reset();
    store.reset();
    engine.reset();
  }

  void storeSetting(const std::string& key, const std::string& value) { settings->set("Setup", key, value); }
  std::optional<std::string> stored(const std::string& key) const { return settings->get("setup", key); }

  std::shared_ptr<RecordingLog> log = std::make_shared<RecordingLog>();
  std::shared_ptr<MemorySettings> settings = std::make_shared<MemorySettings>();
  ErrorRecorder errors;
  FakeHost host;
  std::unique_ptr<TTastrel> engine;
  std::unique_ptr<SettingsStore> store;
  // Declared before the panel so that it is destroyed after it. The panel then leaves its parent
  // by itself and the widget does not delete it a second time.
  QWidget window;
  std::unique_ptr<ArpeggiatorPanel> panel;
};

// Adds a temporary folder for pattern files. As a member of the derived class the folder is
// removed before the base destructor calls close(), so closing must not depend on a file in it.
class GroupPatternFiles : public ArpeggiatorGroup {
 protected:
  QString path(const QString& name) const { return dir.filePath(name); }
  QTemporaryDir dir;
};

TEST_F(ArpeggiatorGroup, StartsAsTheFormGivesIt) {
  ArpeggiatorPanel& f = open();
  EXPECT_EQ(f.objectName(), "apeggiator");
  EXPECT_EQ(f.title(), "Arpeggiator");
  EXPECT_EQ(f.geometry(), QRect(0, 180, 517, 174));

  // One entry for each tempo from 20 to 250, so the tempo is the index plus 20 and the initial
  // index 105 stands for 125 bpm.
  EXPECT_EQ(control<QComboBox>(f, "bpm")->count(), 231);
  EXPECT_EQ(control<QComboBox>(f, "bpm")->itemText(0), "20 bpm");
  EXPECT_EQ(control<QComboBox>(f, "bpm")->itemText(230), "250 bpm");
  EXPECT_EQ(control<QComboBox>(f, "bpm")->currentIndex(), 105);
  EXPECT_FALSE(control<QComboBox>(f, "bpm")->isEditable());
  EXPECT_EQ(control<QComboBox>(f, "bpm")->geometry(), QRect(448, 16, 65, 22));
  EXPECT_EQ(control<QComboBox>(f, "bpm")->property("Tag"), QVariant(0));

  EXPECT_EQ(control<QCheckBox>(f, "apeg")->text(), "On &4");
  EXPECT_FALSE(control<QCheckBox>(f, "apeg")->isChecked());
  EXPECT_EQ(control<QCheckBox>(f, "apeg")->geometry(), QRect(384, 21, 57, 15));

  // isHidden() asks whether the control itself was hidden. isVisible() would be false for every
  // control here, because the window around them is not shown.
  EXPECT_TRUE(control<TJVslider>(f, "gate")->isHidden());
  EXPECT_EQ(control<TJVslider>(f, "gate")->Min(), 10);
  EXPECT_EQ(control<TJVslider>(f, "gate")->Max(), 35);
  EXPECT_EQ(control<TJVslider>(f, "gate")->Position(), 22);
  EXPECT_EQ(control<TJVslider>(f, "gate")->LargeChange(), 16);
  // The hint is the position over the maximum, 22 of 35.
  EXPECT_EQ(control<TJVslider>(f, "gate")->Hint(), "22/35");
  EXPECT_EQ(control<TJVslider>(f, "gate")->geometry(), QRect(76, 25, 150, 13));
  EXPECT_TRUE(control<QLabel>(f, "Label5")->isHidden());
  EXPECT_EQ(control<QLabel>(f, "Label5")->text(), "Gate");
  EXPECT_EQ(control<QLabel>(f, "Label5")->pos(), QPoint(40, 24));

  EXPECT_FALSE(control<TSuperTimer>(f, "timer1")->Enabled());
  // Index 105 would give a step of 120 ms, but the interval is worked out only on a tempo change
  // or a click of the check box, so the timer still has its starting value.
  EXPECT_EQ(control<TSuperTimer>(f, "timer1")->Interval(), 100);
  EXPECT_EQ(f.StepIndex(), 1);
}

TEST_F(ArpeggiatorGroup, StepBoxesCarryTheirTagsNamesAndPlaces) {
  ArpeggiatorPanel& f = open();
  struct Place {
    int tag;
    const char* name;
    QPoint position;
  };
  // Tags 1 to 16 are the notes and 17 to 32 the velocities, so the velocity of step n has tag n +
  // 16. Each row holds eight boxes 56 pixels apart: tag 29 is the fifth in its row, at 34 + 4 * 56
  // = 258. Steps 1 to 8 take the upper two rows, steps 9 to 16 the lower two.
  const Place places[] = {
      {1, "NOTE", {34, 48}},          {2, "ComboBox1", {90, 48}},     {8, "ComboBox7", {426, 48}},
      {17, "notevel", {34, 72}},      {18, "ComboBox9", {90, 72}},    {24, "ComboBox15", {426, 72}},
      {9, "ComboBox16", {34, 114}},   {16, "ComboBox23", {426, 114}}, {25, "ComboBox24", {34, 138}},
      {29, "ComboBox28", {258, 138}}, {32, "ComboBox31", {426, 138}},
  };
  for (const Place& place : places) {
    SCOPED_TRACE(place.tag);
    QComboBox* box = f.FindStepBox(place.tag);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->objectName(), place.name);
    EXPECT_EQ(box->geometry(), QRect(place.position, QSize(57, 22)));
  }
  // Collects the pointers to prove that 32 tags lead to 32 different boxes.
  std::set<QComboBox*> boxes;
  for (int tag = 1; tag <= 32; ++tag) {
    SCOPED_TRACE(tag);
    QComboBox* box = f.FindStepBox(tag);
    ASSERT_NE(box, nullptr);
    boxes.insert(box);
    EXPECT_EQ(box->property("Tag").toInt(), tag);
    EXPECT_EQ(box->parentWidget(), &f);
    EXPECT_FALSE(box->isEditable());
    ASSERT_EQ(box->count(), 128);
    // With nothing stored every note box shows C4 and every velocity box 64.
    EXPECT_EQ(box->currentIndex(), tag <= 16 ? 60 : 64);
    EXPECT_EQ(box->currentText(), tag <= 16 ? "C4" : "64");
    // Item n is MIDI note n, which puts C-1 at 0, C4 at 60 and G9 at 127.
    EXPECT_EQ(box->itemText(0), tag <= 16 ? "C-1" : "0");
    EXPECT_EQ(box->itemText(127), tag <= 16 ? "G9" : "127");
  }
  EXPECT_EQ(boxes.size(), 32u);
  // The tempo box carries tag 0, yet a search for 0 must not return it: only 1 to 32 name step
  // boxes.
  EXPECT_EQ(f.FindStepBox(0), nullptr);
  EXPECT_EQ(f.FindStepBox(33), nullptr);
}

TEST_F(ArpeggiatorGroup, RestoresAndSavesTempoAndGrid) {
  storeSetting("bpm", "100");
  storeSetting("apegbox1", "48");
  // The list ends at 127, so 200 selects nothing.
  storeSetting("apegbox5", "200");  // no selection
  storeSetting("apegbox17", "0");
  // A leading dollar sign marks a hexadecimal number, here 127.
  storeSetting("apegbox20", "$7F");
  storeSetting("apegbox32", "-1");
  open();
  EXPECT_EQ(control<QComboBox>(*panel, "bpm")->currentIndex(), 100);
  EXPECT_EQ(panel->title(),
            "Arpeggiator");  // restoring does not run the tempo change
  EXPECT_EQ(control<TSuperTimer>(*panel, "timer1")->Interval(), 100);
  EXPECT_EQ(panel->FindStepBox(1)->currentIndex(), 48);
  EXPECT_EQ(panel->FindStepBox(5)->currentIndex(), -1);
  EXPECT_EQ(panel->FindStepBox(17)->currentIndex(), 0);
  EXPECT_EQ(panel->FindStepBox(20)->currentIndex(), 127);
  EXPECT_EQ(panel->FindStepBox(32)->currentIndex(), -1);
  // Nothing was stored for this box, so it keeps the default note 60.
  EXPECT_EQ(panel->FindStepBox(2)->currentIndex(), 60);

  control<QComboBox>(*panel, "bpm")->setCurrentIndex(7);
  panel->FindStepBox(2)->setCurrentIndex(70);
  close();
  EXPECT_EQ(stored("bpm"), "7");
  EXPECT_EQ(stored("apegbox1"), "48");
  EXPECT_EQ(stored("apegbox2"), "70");
  // What is saved is the index the box shows, not the text that was read: 200 has become -1, and
  // $7F comes back as decimal 127 below.
  EXPECT_EQ(stored("apegbox5"), "-1");
  EXPECT_EQ(stored("apegbox20"), "127");
  EXPECT_EQ(stored("apegbox31"), "64");
  EXPECT_EQ(stored("apegbox32"), "-1");
  EXPECT_TRUE(errors.messages.empty());
}

TEST_F(ArpeggiatorGroup, StoredTempoOutOfRangeLeavesNoSelectionAndAStepOf789Ms) {
  // 231 is one past the last index, and -2 lies below even the value for no selection.
  for (const char* text : {"231", "-2", "99999", "junk"}) {
    SCOPED_TRACE(text);
    storeSetting("bpm", text);
    open();
    const int expected = std::string(text) == "junk" ? 105 : -1;  // a text that is no number reads as missing
    EXPECT_EQ(control<QComboBox>(*panel, "bpm")->currentIndex(), expected);
    control<QCheckBox>(*panel, "apeg")->click();
    // A step is a quarter of a beat, 15000 / bpm in whole milliseconds. Without a selection the
    // index -1 counts as 19 bpm, and 15000 / 19 gives 789; the default 105 is 125 bpm and gives
    // 120.
    EXPECT_EQ(control<TSuperTimer>(*panel, "timer1")->Interval(), expected == -1 ? 789 : 120);
    // Switches off again so that the panel is not closed with its timer running.
    control<QCheckBox>(*panel, "apeg")->click();
    close();
  }
}

TEST_F(ArpeggiatorGroup, TempoChangeSetsIntervalAndCaption) {
  ArpeggiatorPanel& f = open();
  struct Case {
    int index;
    std::uint16_t interval;
    const char* caption;
  };
  // The caption is a quarter of the interval, with the rest in sixteenths. For index 120 the tempo
  // is 140 bpm and the step 107 ms; 107 / 4 is 26.75, and 0.75 is 12 sixteenths, hence 26:12.
  const Case cases[] = {
      {0, 750, "187:8"}, {100, 125, "31:4"}, {105, 120, "30:0"}, {120, 107, "26:12"}, {230, 60, "15:0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    control<QComboBox>(f, "bpm")->setCurrentIndex(c.index);
    // setCurrentIndex() does not emit activated(), which Qt keeps for a choice made by the user,
    // so the signal that runs the tempo change is sent by hand.
    emit control<QComboBox>(f, "bpm")->activated(c.index);  // as the user's choice does
    EXPECT_EQ(control<TSuperTimer>(f, "timer1")->Interval(), c.interval);
    EXPECT_EQ(f.title(), c.caption);
    EXPECT_FALSE(control<TSuperTimer>(f, "timer1")->Enabled());
    EXPECT_FALSE(control<QCheckBox>(f, "apeg")->isChecked());
  }
  EXPECT_TRUE(log->sent.empty());
}

TEST_F(ArpeggiatorGroup, TickReadsGridAndChannelAndAdvances) {
  ArpeggiatorPanel& f = open();
  distinctGrid(*panel);
  // The ticks are called directly with one fixed time, so the timer and the clock play no part in
  // this test.
  const auto due = MidiClock::now();
  f.timer1Timer(due);  // nothing sounds yet, so there is nothing to end
  EXPECT_EQ(log->messages(), (Messages{{0x90, 40, 90}}));
  EXPECT_EQ(log->sent[0].due, due);
  EXPECT_EQ(f.StepIndex(), 2);

  log->clearRecord();
  f.setChannel(5);
  // The note-off ends what step 1 sounded, where it sounded, whatever its box and the channel read now.
  f.FindStepBox(1)->setCurrentIndex(-1);
  // Tag 18 is the velocity of step 2. At zero the note-on is still sent, with data 0, and not left
  // out.
  f.FindStepBox(18)->setCurrentIndex(0);
  f.timer1Timer(due);
  // The note-off goes to channel 0, where note 40 sounded, and the new note-on to channel 5, which
  // makes its status 0x95.
  EXPECT_EQ(log->messages(), (Messages{{0x80, 40, 0}, {0x95, 41, 0}}));
  log->clearRecord();
  // Steps 3 to 16, after which the index wraps from 16 to 1.
  for (int i = 0; i < 14; ++i) f.timer1Timer(due);
  EXPECT_EQ(f.StepIndex(), 1);
  EXPECT_EQ(log->messages().back(), (ShortMessage{0x95, 55, 105}));
  log->clearRecord();
  f.timer1Timer(due);  // step 16 to step 1
  // The box of step 1 lost its selection above, so this tick ends note 55 and starts nothing.
  EXPECT_EQ(log->messages(), (Messages{{0x85, 55, 0}}));

  // Every click of the check box starts the pattern again at step 1.
  f.FillStepGrid();
  EXPECT_EQ(f.StepIndex(), 1);
  // Moves the index on to 2, so that the click below has something to reset.
  f.timer1Timer(due);
  control<QCheckBox>(f, "apeg")->click();
  EXPECT_EQ(f.StepIndex(), 1);
  control<QCheckBox>(f, "apeg")->click();
  EXPECT_EQ(f.StepIndex(), 1);
}

TEST_F(ArpeggiatorGroup, SwitchingOnPlaysAndSwitchingOffPanicsWithNoLateTick) {
  ArpeggiatorPanel& f = open();
  distinctGrid(*panel);
  control<QComboBox>(f, "bpm")->setCurrentIndex(230);  // 60 ms steps; the interval comes from the click
  control<QCheckBox>(f, "apeg")->click();
  ASSERT_TRUE(control<QCheckBox>(f, "apeg")->isChecked());
  EXPECT_TRUE(control<TSuperTimer>(f, "timer1")->Enabled());
  EXPECT_EQ(control<TSuperTimer>(f, "timer1")->Interval(), 60);
  EXPECT_EQ(f.title(), "Arpeggiator");
  ASSERT_TRUE(serveUntil([&] { return log->sent.size() >= 3; }));
  const Messages played = log->messages();
  // Compares only the first three messages, because further ticks may have run before the wait
  // ended.
  EXPECT_EQ(Messages(played.begin(), played.begin() + 3),
            (Messages{{0x90, 40, 90}, {0x80, 40, 0}, {0x90, 41, 91}}));
  ASSERT_TRUE(log->sent[0].due.has_value());
  // Message 1 is the note-off that opens the second tick, so its due time lies at least one 60 ms
  // step after the first note-on.
  EXPECT_GE(*log->sent[1].due - *log->sent[0].due, 60ms);

  // Off while a tick waits to be handed over: after the Panic nothing else may come. The first switch-off
  // ends the note the last tick sounded by its note-off before the Panic; the later ones come before any
  // tick has run, with nothing of the arpeggiator's sounding.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // Round 0 finds the arpeggiator still playing from above; each later round has to switch it on
    // first.
    if (!control<QCheckBox>(f, "apeg")->isChecked()) control<QCheckBox>(f, "apeg")->click();
    std::this_thread::sleep_for(70ms);  // the window thread is busy past the next due time
    Messages ending;
    if (round == 0) {
      const Messages before = log->messages();
      // Searches backwards for the latest note-on. The mask drops the channel from the low four
      // bits of the status, leaving the kind of message.
      const auto lastOn = std::find_if(before.rbegin(), before.rend(),
                                       [](const ShortMessage& m) { return (m.status & 0xF0) == 0x90; });
      ASSERT_NE(lastOn, before.rend());
      ending.push_back({0x80, lastOn->data1, 0});
    }
    for (const ShortMessage& m : panicMessages()) ending.push_back(m);
    log->clearRecord();
    control<QCheckBox>(f, "apeg")->click();
    EXPECT_FALSE(control<TSuperTimer>(f, "timer1")->Enabled());
    EXPECT_EQ(log->messages(), ending);
    // Lets the event loop run, so a tick that was already queued at the switch-off would show up
    // here.
    serveFor(5ms);
    EXPECT_EQ(log->messages(), ending);
    log->clearRecord();
  }
  // More than two steps of 60 ms, long enough for a timer that was still running to be noticed.
  serveFor(150ms);
  EXPECT_TRUE(log->messages().empty());
  EXPECT_TRUE(errors.messages.empty());
}

// The switch-off's note-off names the note the last tick sounded, on the channel it sounded on, whatever its
// box and the channel read now; a refused note-off still leaves the Panic, and its error is shown.
TEST_F(ArpeggiatorGroup, SwitchingOffEndsTheLastTicksNoteByItsNoteOffBeforeThePanic) {
  ArpeggiatorPanel& f = open();
  distinctGrid(*panel);
  const auto due = MidiClock::now();
  control<QCheckBox>(f, "apeg")->click();
  f.setChannel(2);
  // Events are not served in this test, so the timer cannot add ticks of its own to these direct
  // calls.
  f.timer1Timer(due);
  f.timer1Timer(due);  // step 2 sounds note 41 on channel 3
  f.setChannel(7);
  f.FindStepBox(2)->setCurrentIndex(70);
  log->clearRecord();
  control<QCheckBox>(f, "apeg")->click();
  // Channels count from 0 in the status byte: setChannel(2) gives 0x82, and neither channel 7 nor
  // note 70 may appear.
  Messages ending{{0x82, 41, 0}};
  for (const ShortMessage& m : panicMessages()) ending.push_back(m);
  EXPECT_EQ(log->messages(), ending);
  EXPECT_TRUE(errors.messages.empty());

  control<QCheckBox>(f, "apeg")->click();
  f.timer1Timer(due);
  log->clearRecord();
  // Refuses exactly the next send, which is the note-off of the switch-off; the Panic after it
  // gets through.
  log->refuseSend = log->sendCalls + 1;
  log->refuseText = "The device is gone";
  control<QCheckBox>(f, "apeg")->click();
  EXPECT_EQ(log->messages(), panicMessages());
  EXPECT_EQ(errors.messages, std::vector<std::string>{"The device is gone"});
  EXPECT_FALSE(control<TSuperTimer>(f, "timer1")->Enabled());
}

TEST_F(ArpeggiatorGroup, FailedSendIsShownOnceAndStopsTheArpeggiator) {
  struct Case {
    const char* name;
    bool portGone;  // every send fails from the start, the switch-off's Panic too
    std::string message;
    Messages sent;
  };
  // The first tick sends note 60 at velocity 64 from the default grid. The second sends its
  // note-off and then fails on its note-on, so only the Panic follows.
  Messages afterSecondTick{{0x90, 60, 64}, {0x80, 60, 0}};
  for (const ShortMessage& m : panicMessages())
    afterSecondTick.push_back(m);  // silences the first tick's note
  const Case cases[] = {
      {"the note-on of the second tick is refused", false, "The device is gone", afterSecondTick},
      {"no device open", true, "No MIDI output device is open", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorder lives as long as the fixture, so the error of the previous case has to be
    // dropped.
    errors.messages.clear();
    ArpeggiatorPanel& f = open();
    control<QComboBox>(f, "bpm")->setCurrentIndex(230);
    if (c.portGone) {
      engine->ClosePort();
    } else {
      // The sends run note-on, note-off, note-on, so the third is the note-on of the second tick.
      log->refuseSend = 3;
      log->refuseText = c.message;
    }
    log->clearRecord();
    control<QCheckBox>(f, "apeg")->click();
    ASSERT_TRUE(serveUntil([&] { return !errors.messages.empty(); }));
    // Over three steps of 60 ms: a timer left running would report its error again. With the port
    // closed the Panic fails as well, and still only one message may be shown.
    serveFor(200ms);
    EXPECT_EQ(errors.messages, std::vector<std::string>{c.message});
    EXPECT_FALSE(control<QCheckBox>(f, "apeg")->isChecked());
    EXPECT_FALSE(control<TSuperTimer>(f, "timer1")->Enabled());
    EXPECT_EQ(log->messages(), c.sent);

    // Switching on again plays again.
    log->refuseSend.reset();
    if (c.portGone) engine->OpenPort();
    log->clearRecord();
    control<QCheckBox>(f, "apeg")->click();
    ASSERT_TRUE(serveUntil([&] { return log->sent.size() >= 2; }));
    control<QCheckBox>(f, "apeg")->click();
    EXPECT_EQ(errors.messages.size(), 1u);
    close();
  }
}

TEST_F(GroupPatternFiles, SavesTheDefaultPatternAsTheExampleAndReplacesAFile) {
  ArpeggiatorPanel& f = open();
  const QString file = path("pattern.tsq");
  // Longer than the pattern, so a save that overwrote the start without replacing the whole file
  // would leave some of these bytes behind.
  writeBytes(file, std::string(500, 'x'));
  f.SavePattern(file);
  EXPECT_EQ(readBytes(file), readBytes(pattern("example.tsq")));
  // 34 lines, each ended by CR LF: tempo 105 takes 5 bytes, 16 notes and 16 velocities of two
  // digits take 4 each, and the gate 22 takes 4, so 5 + 64 + 64 + 4 = 137.
  EXPECT_EQ(readBytes(file).size(), 137u);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"pattern.tsq"});  // no temporary left
}

TEST_F(GroupPatternFiles, RoundTripRestoresEverything) {
  ArpeggiatorPanel& f = open();
  distinctGrid(*panel);
  // An empty step has to survive the file too, as -1.
  f.FindStepBox(7)->setCurrentIndex(-1);
  control<QComboBox>(f, "bpm")->setCurrentIndex(3);
  control<TJVslider>(f, "gate")->SetPosition(31);
  const std::vector<int> saved = grid(*panel);
  f.SavePattern(path("a.tsq"));

  // Changes every control away from its saved value, so that a box the load skipped would be
  // noticed.
  for (int tag = 1; tag <= 32; ++tag) f.FindStepBox(tag)->setCurrentIndex(1);
  control<QComboBox>(f, "bpm")->setCurrentIndex(200);
  control<TJVslider>(f, "gate")->SetPosition(10);
  f.LoadPattern(path("a.tsq"));
  EXPECT_EQ(grid(*panel), saved);
  EXPECT_EQ(control<QComboBox>(f, "bpm")->currentIndex(), 3);
  EXPECT_EQ(control<TJVslider>(f, "gate")->Position(), 31);
  EXPECT_EQ(f.FindStepBox(7)->currentIndex(), -1);
}

TEST_F(GroupPatternFiles, LoadSetsControlsWithoutATempoChange) {
  ArpeggiatorPanel& f = open();
  control<QComboBox>(f, "bpm")->setCurrentIndex(0);
  // Runs the tempo change for 20 bpm, giving caption 187:8 and 750 ms. Both must still stand after
  // the load has moved the box to 105.
  emit control<QComboBox>(f, "bpm")->activated(0);
  f.LoadPattern(pattern("good/base.tsq"));
  EXPECT_EQ(control<QComboBox>(f, "bpm")->currentIndex(), 105);
  EXPECT_EQ(f.title(), "187:8");
  EXPECT_EQ(control<TSuperTimer>(f, "timer1")->Interval(), 750);
  EXPECT_EQ(f.FindStepBox(1)->currentText(), "C4");
  EXPECT_EQ(f.FindStepBox(16)->currentText(), "D#5");
  EXPECT_EQ(f.FindStepBox(17)->currentIndex(), 100);
  EXPECT_EQ(control<TJVslider>(f, "gate")->Position(), 22);

  // Values outside a list leave it without a selection; the gate clamps into 10..35.
  f.LoadPattern(pattern("good/out-of-range.tsq"));
  EXPECT_EQ(control<QComboBox>(f, "bpm")->currentIndex(), -1);
  EXPECT_EQ(f.FindStepBox(1)->currentIndex(), -1);
  EXPECT_EQ(f.FindStepBox(2)->currentIndex(), -1);
  EXPECT_EQ(f.FindStepBox(17)->currentIndex(), -1);
  EXPECT_EQ(control<TJVslider>(f, "gate")->Position(), 35);
  f.SavePattern(path("out.tsq"));
  const std::string bytes = readBytes(path("out.tsq"));
  // The file holds the tempo first, then the notes, the velocities and the gate. These three lines
  // are the tempo and steps 1 and 2, each without a selection.
  EXPECT_EQ(bytes.substr(0, 12), "-1\r\n-1\r\n-1\r\n");
  EXPECT_EQ(bytes.substr(bytes.size() - 4), "35\r\n");

  std::string low = readBytes(pattern("good/base.tsq"));
  // The last four bytes are the gate 22 and its line end. Replacing the two digits with 3 gives a
  // value below the minimum of 10.
  low.replace(low.size() - 4, 2, "3");
  writeBytes(path("low.tsq"), low);
  f.LoadPattern(path("low.tsq"));
  EXPECT_EQ(control<TJVslider>(f, "gate")->Position(), 10);
  EXPECT_TRUE(errors.messages.empty());
}

TEST_F(GroupPatternFiles, LoadWhileRunningChangesTheNotesButNotTheStep) {
  ArpeggiatorPanel& f = open();
  control<QComboBox>(f, "bpm")->setCurrentIndex(230);
  control<QCheckBox>(f, "apeg")->click();
  ASSERT_TRUE(serveUntil([&] { return log->sent.size() >= 2; }));
  f.LoadPattern(pattern("good/base.tsq"));  // tempo 105, notes 60..75, velocities 100..115
  log->clearRecord();
  // A tick with a note still sounding sends two messages, the note-off first, so index 1 below is
  // the first note-on after the load.
  ASSERT_TRUE(serveUntil([&] { return log->sent.size() >= 2; }));
  EXPECT_TRUE(control<QCheckBox>(f, "apeg")->isChecked());
  EXPECT_EQ(control<TSuperTimer>(f, "timer1")->Interval(), 60);
  EXPECT_EQ(f.title(), "Arpeggiator");
  const ShortMessage noteOn = log->messages()[1];
  EXPECT_EQ(noteOn.status, 0x90);
  EXPECT_GE(noteOn.data1, 60);
  EXPECT_LE(noteOn.data1, 75);
  // Which step comes next depends on timing, so the pair is checked instead: the file has note 60
  // + i with velocity 100 + i, always 40 apart.
  EXPECT_EQ(noteOn.data2, noteOn.data1 + 40);
  control<QCheckBox>(f, "apeg")->click();
}

TEST_F(GroupPatternFiles, FailedLoadKeepsWhatWasSetBeforeAndTheRest) {
  ArpeggiatorPanel& f = open();
  control<QComboBox>(f, "bpm")->setCurrentIndex(0);
  control<TJVslider>(f, "gate")->SetPosition(30);
  try {
    f.LoadPattern(pattern("bad/twenty-lines.tsq"));
    FAIL() << "loaded";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (20)");
  }
  EXPECT_EQ(control<QComboBox>(f, "bpm")->currentIndex(), 105);
  for (int tag = 1; tag <= 32; ++tag) {
    SCOPED_TRACE(tag);
    // Twenty lines are the tempo, 16 notes and 3 velocities. Tags 1 to 16 read 60 to 75, tags 17
    // to 19 read 100 to 102, and from tag 20 on the boxes keep their default 64.
    const int expected = tag <= 16 ? 59 + tag : tag <= 19 ? 83 + tag : 64;
    EXPECT_EQ(f.FindStepBox(tag)->currentIndex(), expected);
  }
  EXPECT_EQ(control<TJVslider>(f, "gate")->Position(), 30);

  const std::vector<int> before = grid(*panel);
  try {
    f.LoadPattern(pattern("bad/empty.tsq"));
    FAIL() << "loaded";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (0)");
  }
  EXPECT_EQ(grid(*panel), before);
}

TEST_F(GroupPatternFiles, FileErrorsNameThePath) {
  ArpeggiatorPanel& f = open();
  const QString missing = path("missing.tsq");
  const QString nowhere = path("no/such/folder/p.tsq");
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { f.LoadPattern(missing); },
       "Cannot open file " + QDir::toNativeSeparators(missing).toStdString()},
      {[&] { f.LoadPattern(dir.path()); },
       "Cannot open file " + QDir::toNativeSeparators(dir.path()).toStdString()},
      {[&] { f.SavePattern(nowhere); },
       "Cannot create file " + QDir::toNativeSeparators(nowhere).toStdString()},
      {[&] { f.SavePattern(dir.path()); },
       "Cannot create file " + QDir::toNativeSeparators(dir.path()).toStdString()},
  };
  for (const auto& [action, message] : cases) {
    SCOPED_TRACE(message);
    try {
      action();
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
  // Neither a temporary file nor the missing folders may have been created by the failed calls.
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}

#if defined(__unix__) || defined(__APPLE__)
// A save that fails part-way (here the process may not write files beyond 64 bytes) leaves the file that was
// there as it was, and no temporary file beside it.
TEST_F(GroupPatternFiles, FailedSaveLeavesTheOldFileAndTheControlsUntouched) {
  ArpeggiatorPanel& f = open();
  const QString file = path("kept.tsq");
  const std::string old = readBytes(pattern("good/base.tsq"));
  writeBytes(file, old);
  distinctGrid(*panel);
  control<TJVslider>(f, "gate")->SetPosition(30);
  const std::vector<int> before = grid(*panel);

  std::string message;
  {
    // The limit holds only inside this block, so the checks and the second save run without it. A
    // pattern has 34 lines of at least 3 bytes, 102 or more in all, and so cannot fit into 64.
    test::FileSizeLimit limit(64);
    ASSERT_TRUE(limit.applied());
    try {
      f.SavePattern(file);
    } catch (const std::exception& e) {
      message = e.what();
    }
  }

  // The caught text has no full stop; errorBoxText() adds it for display.
  EXPECT_EQ(errorBoxText(message),
            "Cannot create file " + QDir::toNativeSeparators(file).toStdString() + ".");
  EXPECT_EQ(readBytes(file), old);
  // Hidden files are listed too, so a temporary file whose name starts with a dot would be found.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"kept.tsq"});
  EXPECT_EQ(grid(*panel), before);
  EXPECT_EQ(control<TJVslider>(f, "gate")->Position(), 30);
  // With room to write, the save goes through: the file brings back what was set.
  f.SavePattern(file);
  // Moves one box and the gate away from the saved values, so the checks below show that the load
  // brought them back.
  f.FindStepBox(1)->setCurrentIndex(0);
  control<TJVslider>(f, "gate")->SetPosition(10);
  f.LoadPattern(file);
  EXPECT_EQ(grid(*panel), before);
  EXPECT_EQ(control<TJVslider>(f, "gate")->Position(), 30);
}
#endif

}  // namespace
}  // namespace tastrel::test
