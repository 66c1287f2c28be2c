#include <gtest/gtest.h>

#if defined(__unix__)
#include <sys/stat.h>
#endif
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#if defined(__unix__) || defined(__APPLE__)
#include "tests/support/limits/FileSizeLimit.h"
#endif

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/ErrorBox.h"
#include "app/SettingsStore.h"
#include "app/frmmain.h"
#include "arpeggiator/qt/SuperTimer.h"
#include "controls/qt/JVslider.h"
#include "engine/RandomSource.h"
#include "engine/Tastrel.h"
#include "tests/support/qt/ErrorRecorder.h"
#include "tests/support/qt/MemorySettingsStore.h"
#include "tests/support/qt/QtTestApp.h"
#include "tests/support/qt/ServeEvents.h"
#include "tests/support/recording/RecordingMidiService.h"

namespace tastrel {
namespace {

using test::serveFor;
using test::serveUntil;

using namespace std::chrono_literals;
using test::RecordingLog;
using test::RecordingMidiService;
using Messages = std::vector<ShortMessage>;

const std::string kPatterns = std::string(TASTREL_TEST_DATA_DIR) + "/patterns/";

std::string readBytes(const QString& path) {
  std::ifstream in(path.toStdString(), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const QString& path, const std::string& bytes) {
  std::ofstream out(path.toStdString(), std::ios::binary);
  out << bytes;
}

QString pattern(const std::string& relative) {
  return QString::fromStdString(kPatterns + relative);
}

constexpr std::uint8_t kAllSoundOff = 120;

Messages panicMessages() {
  Messages messages;
  for (std::uint8_t channel = 0; channel < 16; ++channel)
    messages.push_back({static_cast<std::uint8_t>(0xB0 + channel), kAllSoundOff, 0});
  return messages;
}

class ArpeggiatorWindow : public ::testing::Test {
 protected:
  ArpeggiatorWindow() { log->devices = {"Recorder"}; }
  ~ArpeggiatorWindow() override {
    form.reset();
    test::processEvents();
    // Nothing escaped a handler into the event loop.
    EXPECT_TRUE(test::applicationErrors().messages.empty());
    test::applicationErrors().messages.clear();
  }

  TForm1& open() {
    TForm1Collaborators collaborators;
    collaborators.midiService = [log = log] { return std::make_unique<RecordingMidiService>(log); };
    collaborators.settingsStore = [settings = settings] {
      return std::make_unique<test::MemorySettingsStore>(settings);
    };
    collaborators.errors = &errors;
    form = std::make_unique<TForm1>(std::move(collaborators));
    log->clearRecord();
    return *form;
  }

  void store(const std::string& key, const std::string& value) { settings->set("Setup", key, value); }
  std::optional<std::string> stored(const std::string& key) const { return settings->get("setup", key); }

  // Notes 40..55 for steps 1..16, velocities 90..105: every value tells its box.
  void distinctGrid() {
    for (int step = 1; step <= 16; ++step) {
      form->FindStepBox(step)->setCurrentIndex(39 + step);
      form->FindStepBox(step + 16)->setCurrentIndex(89 + step);
    }
  }

  std::vector<int> grid() const {
    std::vector<int> indices;
    for (int tag = 1; tag <= 32; ++tag) indices.push_back(form->FindStepBox(tag)->currentIndex());
    return indices;
  }

  std::shared_ptr<RecordingLog> log = std::make_shared<RecordingLog>();
  std::shared_ptr<test::MemorySettings> settings = std::make_shared<test::MemorySettings>();
  test::ErrorRecorder errors;
  std::unique_ptr<TForm1> form;
};

TEST_F(ArpeggiatorWindow, StartsWithTheGroupAsTheFormGivesIt) {
  TForm1& f = open();
  EXPECT_EQ(f.apeggiator->objectName(), "apeggiator");
  EXPECT_EQ(f.apeggiator->title(), "Arpeggiator");
  EXPECT_EQ(f.apeggiator->geometry(), QRect(0, 180, 517, 174));
  EXPECT_EQ(f.apeggiator->parentWidget(), f.client);

  EXPECT_EQ(f.bpm->count(), 231);
  EXPECT_EQ(f.bpm->itemText(0), "20 bpm");
  EXPECT_EQ(f.bpm->itemText(230), "250 bpm");
  EXPECT_EQ(f.bpm->currentIndex(), 105);
  EXPECT_FALSE(f.bpm->isEditable());
  EXPECT_EQ(f.bpm->geometry(), QRect(448, 16, 65, 22));
  EXPECT_EQ(f.bpm->property("Tag"), QVariant(0));

  EXPECT_EQ(f.apeg->text(), "On &4");
  EXPECT_FALSE(f.apeg->isChecked());
  EXPECT_EQ(f.apeg->geometry(), QRect(384, 21, 57, 15));

  EXPECT_TRUE(f.gate->isHidden());
  EXPECT_EQ(f.gate->Min(), 10);
  EXPECT_EQ(f.gate->Max(), 35);
  EXPECT_EQ(f.gate->Position(), 22);
  EXPECT_EQ(f.gate->LargeChange(), 16);
  EXPECT_EQ(f.gate->Hint(), "22/35");
  EXPECT_EQ(f.gate->geometry(), QRect(76, 25, 150, 13));
  EXPECT_TRUE(f.Label5->isHidden());
  EXPECT_EQ(f.Label5->text(), "Gate");
  EXPECT_EQ(f.Label5->pos(), QPoint(40, 24));

  EXPECT_FALSE(f.timer1->Enabled());
  EXPECT_EQ(f.timer1->Interval(), 100);
  EXPECT_EQ(f.StepIndex(), 1);
  EXPECT_TRUE(f.LoadArpeg1->isEnabled());
  EXPECT_TRUE(f.SaveArpeg1->isEnabled());
}

TEST_F(ArpeggiatorWindow, StepBoxesCarryTheirTagsNamesAndPlaces) {
  TForm1& f = open();
  struct Place {
    int tag;
    const char* name;
    QPoint position;
  };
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
  std::set<QComboBox*> boxes;
  for (int tag = 1; tag <= 32; ++tag) {
    SCOPED_TRACE(tag);
    QComboBox* box = f.FindStepBox(tag);
    ASSERT_NE(box, nullptr);
    boxes.insert(box);
    EXPECT_EQ(box->property("Tag").toInt(), tag);
    EXPECT_EQ(box->parentWidget(), f.apeggiator);
    EXPECT_FALSE(box->isEditable());
    ASSERT_EQ(box->count(), 128);
    // With nothing stored every note box shows C4 and every velocity box 64.
    EXPECT_EQ(box->currentIndex(), tag <= 16 ? 60 : 64);
    EXPECT_EQ(box->currentText(), tag <= 16 ? "C4" : "64");
    EXPECT_EQ(box->itemText(0), tag <= 16 ? "C-1" : "0");
    EXPECT_EQ(box->itemText(127), tag <= 16 ? "G9" : "127");
  }
  EXPECT_EQ(boxes.size(), 32u);
  EXPECT_EQ(f.FindStepBox(0), nullptr);
  EXPECT_EQ(f.FindStepBox(33), nullptr);
}

TEST_F(ArpeggiatorWindow, RestoresAndSavesTempoAndGrid) {
  store("bpm", "100");
  store("apegbox1", "48");
  store("apegbox5", "200");  // no selection
  store("apegbox17", "0");
  store("apegbox20", "$7F");
  store("apegbox32", "-1");
  open();
  EXPECT_EQ(form->bpm->currentIndex(), 100);
  EXPECT_EQ(form->apeggiator->title(), "Arpeggiator");  // restoring does not run the tempo change
  EXPECT_EQ(form->timer1->Interval(), 100);
  EXPECT_EQ(form->FindStepBox(1)->currentIndex(), 48);
  EXPECT_EQ(form->FindStepBox(5)->currentIndex(), -1);
  EXPECT_EQ(form->FindStepBox(17)->currentIndex(), 0);
  EXPECT_EQ(form->FindStepBox(20)->currentIndex(), 127);
  EXPECT_EQ(form->FindStepBox(32)->currentIndex(), -1);
  EXPECT_EQ(form->FindStepBox(2)->currentIndex(), 60);

  form->bpm->setCurrentIndex(7);
  form->FindStepBox(2)->setCurrentIndex(70);
  form.reset();
  EXPECT_EQ(stored("bpm"), "7");
  EXPECT_EQ(stored("apegbox1"), "48");
  EXPECT_EQ(stored("apegbox2"), "70");
  EXPECT_EQ(stored("apegbox5"), "-1");
  EXPECT_EQ(stored("apegbox20"), "127");
  EXPECT_EQ(stored("apegbox31"), "64");
  EXPECT_EQ(stored("apegbox32"), "-1");
  EXPECT_TRUE(errors.messages.empty());
}

TEST_F(ArpeggiatorWindow, StoredTempoOutOfRangeLeavesNoSelectionAndAStepOf789Ms) {
  for (const char* text : {"231", "-2", "99999", "junk"}) {
    SCOPED_TRACE(text);
    store("bpm", text);
    open();
    const int expected = std::string(text) == "junk" ? 105 : -1;  // a text that is no number reads as missing
    EXPECT_EQ(form->bpm->currentIndex(), expected);
    form->apeg->click();
    EXPECT_EQ(form->timer1->Interval(), expected == -1 ? 789 : 120);
    form->apeg->click();
    form.reset();
  }
}

TEST_F(ArpeggiatorWindow, TempoChangeSetsIntervalAndCaption) {
  TForm1& f = open();
  struct Case {
    int index;
    std::uint16_t interval;
    const char* caption;
  };
  const Case cases[] = {
      {0, 750, "187:8"}, {100, 125, "31:4"}, {105, 120, "30:0"}, {120, 107, "26:12"}, {230, 60, "15:0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    f.bpm->setCurrentIndex(c.index);
    emit f.bpm->activated(c.index);  // as the user's choice does
    EXPECT_EQ(f.timer1->Interval(), c.interval);
    EXPECT_EQ(f.apeggiator->title(), c.caption);
    EXPECT_FALSE(f.timer1->Enabled());
    EXPECT_FALSE(f.apeg->isChecked());
  }
  EXPECT_TRUE(log->sent.empty());
}

TEST_F(ArpeggiatorWindow, TickReadsGridAndChannelAndAdvances) {
  TForm1& f = open();
  distinctGrid();
  const auto due = MidiClock::now();
  f.timer1Timer(due);  // nothing sounds yet, so there is nothing to end
  EXPECT_EQ(log->messages(), (Messages{{0x90, 40, 90}}));
  EXPECT_EQ(log->sent[0].due, due);
  EXPECT_EQ(f.StepIndex(), 2);

  log->clearRecord();
  f.Channel->SetPosition(5);
  // The note-off ends what step 1 sounded, where it sounded, whatever its box and the channel read now.
  f.FindStepBox(1)->setCurrentIndex(-1);
  f.FindStepBox(18)->setCurrentIndex(0);
  f.timer1Timer(due);
  EXPECT_EQ(log->messages(), (Messages{{0x80, 40, 0}, {0x95, 41, 0}}));
  log->clearRecord();
  for (int i = 0; i < 14; ++i) f.timer1Timer(due);
  EXPECT_EQ(f.StepIndex(), 1);
  EXPECT_EQ(log->messages().back(), (ShortMessage{0x95, 55, 105}));
  log->clearRecord();
  f.timer1Timer(due);  // step 16 to step 1
  EXPECT_EQ(log->messages(), (Messages{{0x85, 55, 0}}));

  // Every click of the check box starts the pattern again at step 1.
  f.FillStepGrid();
  EXPECT_EQ(f.StepIndex(), 1);
  f.timer1Timer(due);
  f.apeg->click();
  EXPECT_EQ(f.StepIndex(), 1);
  f.apeg->click();
  EXPECT_EQ(f.StepIndex(), 1);
}

TEST_F(ArpeggiatorWindow, SwitchingOnPlaysAndSwitchingOffPanicsWithNoLateTick) {
  TForm1& f = open();
  distinctGrid();
  f.bpm->setCurrentIndex(230);  // 60 ms steps; the interval comes from the click
  f.apeg->click();
  ASSERT_TRUE(f.apeg->isChecked());
  EXPECT_TRUE(f.timer1->Enabled());
  EXPECT_EQ(f.timer1->Interval(), 60);
  EXPECT_EQ(f.apeggiator->title(), "Arpeggiator");
  ASSERT_TRUE(serveUntil([&] { return log->sent.size() >= 3; }));
  const Messages played = log->messages();
  EXPECT_EQ(Messages(played.begin(), played.begin() + 3),
            (Messages{{0x90, 40, 90}, {0x80, 40, 0}, {0x90, 41, 91}}));
  ASSERT_TRUE(log->sent[0].due.has_value());
  EXPECT_GE(*log->sent[1].due - *log->sent[0].due, 60ms);

  // Off while a tick waits to be handed over: after the Panic nothing else may come.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    if (!f.apeg->isChecked()) f.apeg->click();
    std::this_thread::sleep_for(70ms);  // the window thread is busy past the next due time
    log->clearRecord();
    f.apeg->click();
    EXPECT_FALSE(f.timer1->Enabled());
    EXPECT_EQ(log->messages(), panicMessages());
    serveFor(5ms);
    EXPECT_EQ(log->messages(), panicMessages());
  }
  serveFor(150ms);
  EXPECT_EQ(log->messages(), panicMessages());
  EXPECT_TRUE(errors.messages.empty());
}

TEST_F(ArpeggiatorWindow, FailedSendIsShownOnceAndStopsTheArpeggiator) {
  struct Case {
    const char* name;
    bool portGone;  // every send fails from the start, the switch-off's Panic too
    std::string message;
    Messages sent;
  };
  Messages afterSecondTick{{0x90, 60, 64}, {0x80, 60, 0}};
  for (const ShortMessage& m : panicMessages())
    afterSecondTick.push_back(m);  // silences the first tick's note
  const Case cases[] = {
      {"the note-on of the second tick is refused", false, "The device is gone", afterSecondTick},
      {"no device open", true, "No MIDI output device is open", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errors.messages.clear();
    TForm1& f = open();
    f.bpm->setCurrentIndex(230);
    if (c.portGone) {
      f.Engine()->ClosePort();
    } else {
      log->refuseSend = 3;
      log->refuseText = c.message;
    }
    log->clearRecord();
    f.apeg->click();
    ASSERT_TRUE(serveUntil([&] { return !errors.messages.empty(); }));
    serveFor(200ms);
    EXPECT_EQ(errors.messages, std::vector<std::string>{c.message});
    EXPECT_FALSE(f.apeg->isChecked());
    EXPECT_FALSE(f.timer1->Enabled());
    EXPECT_EQ(log->messages(), c.sent);

    // Switching on again plays again.
    log->refuseSend.reset();
    if (c.portGone) f.Engine()->OpenPort();
    log->clearRecord();
    f.apeg->click();
    ASSERT_TRUE(serveUntil([&] { return log->sent.size() >= 2; }));
    f.apeg->click();
    EXPECT_EQ(errors.messages.size(), 1u);
    form.reset();
  }
}

// While it runs, each tick ends the note the tick before it sent, wherever it went: a loaded pattern, a
// changed box or channel do not strand it; nor does the exit, which resets only the channel of now.
TEST_F(ArpeggiatorWindow, TheSoundingNoteIsEndedWhereItWentThroughLoadsChannelChangesAndTheExit) {
  TForm1& f = open();
  distinctGrid();
  f.apeg->click();
  f.timer1->SetEnabled(false);  // the test steps it
  const auto due = MidiClock::now();
  f.timer1Timer(due);                       // step 1: note 40
  f.LoadPattern(pattern("good/base.tsq"));  // notes 60..75, velocities 100..115
  f.Channel->SetPosition(2);
  log->clearRecord();
  f.timer1Timer(due);
  EXPECT_EQ(log->messages(), (Messages{{0x80, 40, 0}, {0x92, 61, 101}}));
  f.FindStepBox(2)->setCurrentIndex(10);
  f.Channel->SetPosition(6);
  log->clearRecord();
  form.reset();
  const Messages exit = log->messages();
  ASSERT_GE(exit.size(), 3u);
  EXPECT_EQ(exit[0], (ShortMessage{0x82, 61, 0}));
  EXPECT_EQ(exit[1], (ShortMessage{0xB6, 120, 0}));
  EXPECT_EQ(exit[2], (ShortMessage{0xB6, 121, 0}));
}

TEST_F(ArpeggiatorWindow, ClosingWhileRunningSendsNothingAfterTheEngineIsGone) {
  open();
  form->bpm->setCurrentIndex(230);
  form->apeg->click();
  ASSERT_TRUE(serveUntil([&] { return log->sent.size() >= 2; }));
  std::this_thread::sleep_for(70ms);  // a tick waits to be handed over
  form.reset();
  const std::size_t sent = log->sent.size();
  serveFor(150ms);
  EXPECT_EQ(log->sent.size(), sent);
  EXPECT_FALSE(log->openDevice.has_value());
  EXPECT_EQ(stored("bpm"), "230");
  EXPECT_TRUE(errors.messages.empty());
}

class PatternFiles : public ArpeggiatorWindow {
 protected:
  QString path(const QString& name) const { return dir.filePath(name); }
  QTemporaryDir dir;
};

TEST_F(PatternFiles, SavesTheDefaultPatternAsTheExampleAndReplacesAFile) {
  TForm1& f = open();
  const QString file = path("pattern.tsq");
  writeBytes(file, std::string(500, 'x'));
  f.SavePattern(file);
  EXPECT_EQ(readBytes(file), readBytes(pattern("example.tsq")));
  EXPECT_EQ(readBytes(file).size(), 137u);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"pattern.tsq"});  // no temporary left
}

TEST_F(PatternFiles, RoundTripRestoresEverything) {
  TForm1& f = open();
  distinctGrid();
  f.FindStepBox(7)->setCurrentIndex(-1);
  f.bpm->setCurrentIndex(3);
  f.gate->SetPosition(31);
  const std::vector<int> saved = grid();
  f.SavePattern(path("a.tsq"));

  for (int tag = 1; tag <= 32; ++tag) f.FindStepBox(tag)->setCurrentIndex(1);
  f.bpm->setCurrentIndex(200);
  f.gate->SetPosition(10);
  f.LoadPattern(path("a.tsq"));
  EXPECT_EQ(grid(), saved);
  EXPECT_EQ(f.bpm->currentIndex(), 3);
  EXPECT_EQ(f.gate->Position(), 31);
  EXPECT_EQ(f.FindStepBox(7)->currentIndex(), -1);
}

TEST_F(PatternFiles, LoadSetsControlsWithoutATempoChange) {
  TForm1& f = open();
  f.bpm->setCurrentIndex(0);
  emit f.bpm->activated(0);
  f.LoadPattern(pattern("good/base.tsq"));
  EXPECT_EQ(f.bpm->currentIndex(), 105);
  EXPECT_EQ(f.apeggiator->title(), "187:8");
  EXPECT_EQ(f.timer1->Interval(), 750);
  EXPECT_EQ(f.FindStepBox(1)->currentText(), "C4");
  EXPECT_EQ(f.FindStepBox(16)->currentText(), "D#5");
  EXPECT_EQ(f.FindStepBox(17)->currentIndex(), 100);
  EXPECT_EQ(f.gate->Position(), 22);

  // Values outside a list leave it without a selection; the gate clamps into 10..35.
  f.LoadPattern(pattern("good/out-of-range.tsq"));
  EXPECT_EQ(f.bpm->currentIndex(), -1);
  EXPECT_EQ(f.FindStepBox(1)->currentIndex(), -1);
  EXPECT_EQ(f.FindStepBox(2)->currentIndex(), -1);
  EXPECT_EQ(f.FindStepBox(17)->currentIndex(), -1);
  EXPECT_EQ(f.gate->Position(), 35);
  f.SavePattern(path("out.tsq"));
  const std::string bytes = readBytes(path("out.tsq"));
  EXPECT_EQ(bytes.substr(0, 12), "-1\r\n-1\r\n-1\r\n");
  EXPECT_EQ(bytes.substr(bytes.size() - 4), "35\r\n");

  std::string low = readBytes(pattern("good/base.tsq"));
  low.replace(low.size() - 4, 2, "3");
  writeBytes(path("low.tsq"), low);
  f.LoadPattern(path("low.tsq"));
  EXPECT_EQ(f.gate->Position(), 10);
  EXPECT_TRUE(errors.messages.empty());
}

TEST_F(PatternFiles, LoadWhileRunningChangesTheNotesButNotTheStep) {
  TForm1& f = open();
  f.bpm->setCurrentIndex(230);
  f.apeg->click();
  ASSERT_TRUE(serveUntil([&] { return log->sent.size() >= 2; }));
  f.LoadPattern(pattern("good/base.tsq"));  // tempo 105, notes 60..75, velocities 100..115
  log->clearRecord();
  ASSERT_TRUE(serveUntil([&] { return log->sent.size() >= 2; }));
  EXPECT_TRUE(f.apeg->isChecked());
  EXPECT_EQ(f.timer1->Interval(), 60);
  EXPECT_EQ(f.apeggiator->title(), "Arpeggiator");
  const ShortMessage noteOn = log->messages()[1];
  EXPECT_EQ(noteOn.status, 0x90);
  EXPECT_GE(noteOn.data1, 60);
  EXPECT_LE(noteOn.data1, 75);
  EXPECT_EQ(noteOn.data2, noteOn.data1 + 40);
  f.apeg->click();
}

TEST_F(PatternFiles, FailedLoadKeepsWhatWasSetBeforeAndTheRest) {
  TForm1& f = open();
  f.bpm->setCurrentIndex(0);
  f.gate->SetPosition(30);
  try {
    f.LoadPattern(pattern("bad/twenty-lines.tsq"));
    FAIL() << "loaded";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (20)");
  }
  EXPECT_EQ(f.bpm->currentIndex(), 105);
  for (int tag = 1; tag <= 32; ++tag) {
    SCOPED_TRACE(tag);
    const int expected = tag <= 16 ? 59 + tag : tag <= 19 ? 83 + tag : 64;
    EXPECT_EQ(f.FindStepBox(tag)->currentIndex(), expected);
  }
  EXPECT_EQ(f.gate->Position(), 30);

  const std::vector<int> before = grid();
  try {
    f.LoadPattern(pattern("bad/empty.tsq"));
    FAIL() << "loaded";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (0)");
  }
  EXPECT_EQ(grid(), before);
}

TEST_F(PatternFiles, FileErrorsNameThePath) {
  TForm1& f = open();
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
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}

// Types a name into the dialog's file name field in `folder` and confirms, as the user does.
void typeAndAccept(QFileDialog& dialog, const QString& folder, const QString& name) {
  dialog.setDirectory(folder);
  auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(edit, nullptr);
  edit->setText(name);
  static_cast<QDialog&>(dialog).accept();
  EXPECT_FALSE(dialog.isVisible());
}

// Drives the next file dialog: `act` runs on it once it is open (and, when given, once `ready` holds).
void whenDialogOpens(const std::function<void(QFileDialog&)>& act, std::function<bool()> ready = {}) {
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, poll, [=] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog || (ready && !ready())) return;
    poll->stop();
    poll->deleteLater();
    act(*dialog);
  });
  poll->start(5);
}

TEST_F(PatternFiles, MenuCommandsAskForAFileWithTheDefaultExtension) {
  TForm1& f = open();
  distinctGrid();
  f.bpm->setCurrentIndex(230);
  f.apeg->click();

  bool seen = false;
  const std::size_t sentBefore = log->sent.size();
  whenDialogOpens(
      [&](QFileDialog& dialog) {
        seen = true;
        EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(dialog.defaultSuffix(), "tsq");
        EXPECT_TRUE(dialog.testOption(QFileDialog::DontConfirmOverwrite));
        // Qt's own filter and title: none of ours.
        EXPECT_EQ(dialog.nameFilters(), QStringList{QFileDialog::tr("All Files (*)")});
        EXPECT_EQ(dialog.windowTitle(), QFileDialog::tr("Save As"));
        typeAndAccept(dialog, dir.path(), "typed");
      },
      [&] { return log->sent.size() >= sentBefore + 6; });  // the pattern plays on while the dialog is open
  f.SaveArpeg1->trigger();
  ASSERT_TRUE(seen);
  EXPECT_TRUE(QFile::exists(path("typed.tsq")));
  const std::vector<int> saved = grid();
  const std::string first = readBytes(path("typed.tsq"));
  EXPECT_EQ(first.substr(0, 5), "230\r\n");

  // An existing file is replaced without a question.
  writeBytes(path("typed.tsq"), "old");
  whenDialogOpens([&](QFileDialog& dialog) { typeAndAccept(dialog, dir.path(), "typed.tsq"); });
  f.SaveArpeg1->trigger();
  EXPECT_EQ(readBytes(path("typed.tsq")), first);

  for (int tag = 1; tag <= 32; ++tag) f.FindStepBox(tag)->setCurrentIndex(2);
  whenDialogOpens([&](QFileDialog& dialog) {
    EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(dialog.defaultSuffix(), "tsq");
    EXPECT_EQ(dialog.nameFilters(), QStringList{QFileDialog::tr("All Files (*)")});
    EXPECT_EQ(dialog.windowTitle(), QFileDialog::tr("Open"));
    typeAndAccept(dialog, dir.path(), "typed");
  });
  f.LoadArpeg1->trigger();
  EXPECT_EQ(grid(), saved);

  // Cancelling changes nothing; a name that does not exist is taken and the load then fails.
  for (int tag = 1; tag <= 32; ++tag) f.FindStepBox(tag)->setCurrentIndex(2);
  const std::vector<int> changed = grid();
  whenDialogOpens([](QFileDialog& dialog) { dialog.reject(); });
  f.LoadArpeg1->trigger();
  EXPECT_EQ(grid(), changed);
  EXPECT_TRUE(errors.messages.empty());
  whenDialogOpens([&](QFileDialog& dialog) { typeAndAccept(dialog, dir.path(), "absent.tsq"); });
  f.LoadArpeg1->trigger();
  EXPECT_EQ(errors.messages,
            std::vector<std::string>{"Cannot open file " +
                                     QDir::toNativeSeparators(path("absent.tsq")).toStdString()});
  EXPECT_TRUE(f.apeg->isChecked());
  f.apeg->click();
}

#if defined(__unix__)
// Qt leaves names that are not UTF-8 out of every folder listing, its file dialog's too, since a QString
// cannot hold them: the first dialog that shows such a folder says so, and no later one says it again.
TEST_F(PatternFiles, TheDialogSaysOnceThatItCannotShowNamesThatAreNotUtf8) {
  TForm1& f = open();
  const std::string folder = dir.path().toStdString() + "/Muster";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  for (const char* name : {"/caf\xE9.tsq", "/gr\xFC\xDF.tsq", "/plain.tsq"})
    std::ofstream(folder + name) << "1\r\n";
  const QString shown = dir.path() + "/Muster";
  for (QAction* command : {f.LoadArpeg1, f.SaveArpeg1, f.LoadArpeg1}) {
    whenDialogOpens([&](QFileDialog& dialog) {
      dialog.setDirectory(shown);
      dialog.reject();
    });
    command->trigger();
  }
  EXPECT_EQ(errors.messages,
            std::vector<std::string>{"The file dialog cannot show the 2 names in " + folder +
                                     " that are not UTF-8: rename them to load or save those files"});
}
#endif

// What the user reads in the error box after Load Arpeg.. picks a file that does not load.
TEST_F(PatternFiles, LoadErrorsReachTheErrorBoxWithTheirTexts) {
  TForm1& f = open();
  const QString bad = pattern("bad");
  const QString missing = path("missing.tsq");
  const struct {
    QString folder;
    QString name;
    std::string boxText;
  } cases[] = {
      {bad, "trailing-space.tsq", "'64 ' is not a valid integer value."},
      {bad, "empty-line.tsq", "'' is not a valid integer value."},
      {bad, "twenty-lines.tsq", "List index out of bounds (20)"},
      {bad, "empty.tsq", "List index out of bounds (0)"},
      {dir.path(), "missing.tsq",
       "Cannot open file " + QDir::toNativeSeparators(missing).toStdString() + "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    errors.messages.clear();
    whenDialogOpens([&](QFileDialog& dialog) { typeAndAccept(dialog, c.folder, c.name); });
    f.LoadArpeg1->trigger();
    ASSERT_EQ(errors.messages.size(), 1u);
    EXPECT_EQ(errorBoxText(errors.messages.front()), c.boxText);
  }
  errors.messages.clear();
}

#if defined(__unix__) || defined(__APPLE__)
// A save that fails part-way (here the process may not write files beyond 64 bytes) leaves the file that was
// there as it was, and no temporary file beside it.
TEST_F(PatternFiles, FailedSaveLeavesTheOldFileAndTheControlsUntouched) {
  TForm1& f = open();
  const QString file = path("kept.tsq");
  const std::string old = readBytes(pattern("good/base.tsq"));
  writeBytes(file, old);
  distinctGrid();
  f.gate->SetPosition(30);
  const std::vector<int> before = grid();

  std::string message;
  {
    test::FileSizeLimit limit(64);
    ASSERT_TRUE(limit.applied());
    try {
      f.SavePattern(file);
    } catch (const std::exception& e) {
      message = e.what();
    }
  }

  EXPECT_EQ(errorBoxText(message),
            "Cannot create file " + QDir::toNativeSeparators(file).toStdString() + ".");
  EXPECT_EQ(readBytes(file), old);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"kept.tsq"});
  EXPECT_EQ(grid(), before);
  EXPECT_EQ(f.gate->Position(), 30);
  // With room to write, the save goes through: the file brings back what was set.
  f.SavePattern(file);
  f.FindStepBox(1)->setCurrentIndex(0);
  f.gate->SetPosition(10);
  f.LoadPattern(file);
  EXPECT_EQ(grid(), before);
  EXPECT_EQ(f.gate->Position(), 30);
}
#endif

}  // namespace
}  // namespace tastrel
