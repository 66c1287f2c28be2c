// The arpeggiator group in its window: where it sits, the menu commands that load and save its patterns, the
// channel its ticks read and the window's exit.
#include <gtest/gtest.h>

#if defined(__unix__)
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/ArpeggiatorPanel.h"
#include "app/ErrorBox.h"
#include "app/frmmain.h"
#include "arpeggiator/TransportGrid.h"
#include "arpeggiator/qt/SuperTimer.h"
#include "controls/qt/JVslider.h"
#include "tests/arpeggiator/ArpeggiatorFiles.h"
#include "tests/support/qt/Controls.h"
#include "tests/support/qt/QtTestApp.h"
#include "tests/support/qt/ServeEvents.h"
#include "tests/support/qt/WindowUnderTest.h"

namespace tastrel::test {
namespace {

using namespace std::chrono_literals;
using Messages = std::vector<ShortMessage>;

class ArpeggiatorWindow : public ::testing::Test, protected WindowUnderTest {
 protected:
  ArpeggiatorWindow() { midi->devices = {"Recorder"}; }
  ~ArpeggiatorWindow() override {
    close();
    processEvents();
    // Nothing escaped a handler into the event loop.
    EXPECT_TRUE(applicationErrors().messages.empty());
    applicationErrors().messages.clear();
  }

  TForm1& open() {
    WindowUnderTest::open();
    log->clearRecord();
    return *form;
  }
  ArpeggiatorPanel& group() { return *control<ArpeggiatorPanel>(*form, "apeggiator"); }
  std::optional<std::string> stored(const std::string& key) const { return settings->get("setup", key); }

  const std::shared_ptr<RecordingLog> log = midi;
};

TEST_F(ArpeggiatorWindow, TheGroupSitsInTheClientAreaAndTurnsItsMenuCommandsOn) {
  TForm1& f = open();
  EXPECT_EQ(group().parentWidget(), control<QWidget>(f, "client"));
  EXPECT_TRUE(control<QAction>(f, "LoadArpeg1")->isEnabled());
  EXPECT_TRUE(control<QAction>(f, "SaveArpeg1")->isEnabled());
}

// While it runs, each tick ends the note the tick before it sent, wherever it went: a loaded pattern, a
// changed box or channel do not strand it; nor does the exit, which resets only the channel of now.
TEST_F(ArpeggiatorWindow, TheSoundingNoteIsEndedWhereItWentThroughLoadsChannelChangesAndTheExit) {
  TForm1& f = open();
  distinctGrid(group());
  control<QCheckBox>(f, "apeg")->click();
  control<TSuperTimer>(f, "timer1")->SetEnabled(false);  // the test steps it
  const auto due = MidiClock::now();
  group().timer1Timer(due);                       // step 1: note 40
  group().LoadPattern(pattern("good/base.tsq"));  // notes 60..75, velocities 100..115
  control<TJVslider>(f, "Channel")->SetPosition(2);
  log->clearRecord();
  group().timer1Timer(due);
  EXPECT_EQ(log->messages(), (Messages{{0x80, 40, 0}, {0x92, 61, 101}}));
  group().FindStepBox(2)->setCurrentIndex(10);
  control<TJVslider>(f, "Channel")->SetPosition(6);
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
  control<QComboBox>(*form, "bpm")->setCurrentIndex(230);
  control<QCheckBox>(*form, "apeg")->click();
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

// A session transport that stands still, and whose reader is busy at every other look (its client being
// looked after), as a JACK client's keeper holds it for a moment now and then.
class StandingTransportOftenBusy : public TransportSource {
 public:
  std::optional<TransportPosition> query() override {
    m_busy = !m_busy;
    ++looks;
    if (m_busy) return std::nullopt;
    TransportPosition standing;
    standing.rate = 48000;
    return standing;
  }
  bool busy() const override { return m_busy; }
  std::uint64_t nowMicros() override { return 0; }
  std::chrono::nanoseconds clockOffset() override { return {}; }
  static inline int looks = 0;

 private:
  bool m_busy = false;
};

// Following a transport that stands, the arpeggiator stays silent through the looks that find the reader
// busy: a busy reader is no missing server, whose steps would take the window's own tempo.
TEST_F(ArpeggiatorWindow, AFollowedTransportWhoseReaderIsBusyForAMomentKeepsTheStepsStill) {
  settings->set("setup", "FollowTransport", "1");
  transport = [] { return std::make_unique<StandingTransportOftenBusy>(); };
  StandingTransportOftenBusy::looks = 0;
  open();
  control<QComboBox>(*form, "bpm")->setCurrentIndex(230);
  control<QCheckBox>(*form, "apeg")->click();
  serveFor(300ms);
  EXPECT_EQ(log->messages(), Messages{});
  // Each busy look is followed at once by another, which reads the transport.
  EXPECT_GE(StandingTransportOftenBusy::looks, 20);
  control<QCheckBox>(*form, "apeg")->click();
}

class PatternFiles : public ArpeggiatorWindow {
 protected:
  QString path(const QString& name) const { return dir.filePath(name); }
  // Removed with its contents before the base class destructor closes the form, so closing the
  // window must not depend on a file in here.
  QTemporaryDir dir;
};

// Types a name into the dialog's file name field in `folder` and confirms, as the user does.
void typeAndAccept(QFileDialog& dialog, const QString& folder, const QString& name) {
  dialog.setDirectory(folder);
  // This is the object name inside Qt's own dialog widget. A native dialog has no such child, and
  // the check below would then fail.
  auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(edit, nullptr);
  edit->setText(name);
  // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so
  // QFileDialog's handling of the typed name still runs, including the default suffix.
  static_cast<QDialog&>(dialog).accept();
  EXPECT_FALSE(dialog.isVisible());
}

// Drives the next file dialog: `act` runs on it once it is open (and, when given, once `ready` holds).
void whenDialogOpens(const std::function<void(QFileDialog&)>& act, std::function<bool()> ready = {}) {
  auto* poll = new QTimer;
  // Has to be armed before the menu command, which does not return until its dialog closes; the
  // dialog's own event loop fires this timer. The functions are captured by copy because this call
  // is over by then.
  QObject::connect(poll, &QTimer::timeout, poll, [=] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog || (ready && !ready())) return;
    // Stopped before acting, as the action may serve events and would otherwise be entered again.
    // Each call therefore handles one dialog.
    poll->stop();
    poll->deleteLater();
    act(*dialog);
  });
  poll->start(5);
}

TEST_F(PatternFiles, MenuCommandsAskForAFileWithTheDefaultExtension) {
  TForm1& f = open();
  distinctGrid(group());
  control<QComboBox>(f, "bpm")->setCurrentIndex(230);
  control<QCheckBox>(f, "apeg")->click();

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
  control<QAction>(f, "SaveArpeg1")->trigger();
  ASSERT_TRUE(seen);
  EXPECT_TRUE(QFile::exists(path("typed.tsq")));
  const std::vector<int> saved = grid(group());
  const std::string first = readBytes(path("typed.tsq"));
  EXPECT_EQ(first.substr(0, 5), "230\r\n");

  // An existing file is replaced without a question.
  writeBytes(path("typed.tsq"), "old");
  whenDialogOpens([&](QFileDialog& dialog) { typeAndAccept(dialog, dir.path(), "typed.tsq"); });
  control<QAction>(f, "SaveArpeg1")->trigger();
  EXPECT_EQ(readBytes(path("typed.tsq")), first);

  for (int tag = 1; tag <= 32; ++tag) group().FindStepBox(tag)->setCurrentIndex(2);
  whenDialogOpens([&](QFileDialog& dialog) {
    EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(dialog.defaultSuffix(), "tsq");
    EXPECT_EQ(dialog.nameFilters(), QStringList{QFileDialog::tr("All Files (*)")});
    EXPECT_EQ(dialog.windowTitle(), QFileDialog::tr("Open"));
    typeAndAccept(dialog, dir.path(), "typed");
  });
  control<QAction>(f, "LoadArpeg1")->trigger();
  EXPECT_EQ(grid(group()), saved);

  // Cancelling changes nothing; a name that does not exist is taken and the load then fails.
  for (int tag = 1; tag <= 32; ++tag) group().FindStepBox(tag)->setCurrentIndex(2);
  const std::vector<int> changed = grid(group());
  whenDialogOpens([](QFileDialog& dialog) { dialog.reject(); });
  control<QAction>(f, "LoadArpeg1")->trigger();
  EXPECT_EQ(grid(group()), changed);
  EXPECT_TRUE(errors.messages.empty());
  whenDialogOpens([&](QFileDialog& dialog) { typeAndAccept(dialog, dir.path(), "absent.tsq"); });
  control<QAction>(f, "LoadArpeg1")->trigger();
  EXPECT_EQ(errors.messages,
            std::vector<std::string>{"Cannot open file " +
                                     QDir::toNativeSeparators(path("absent.tsq")).toStdString()});
  EXPECT_TRUE(control<QCheckBox>(f, "apeg")->isChecked());
  control<QCheckBox>(f, "apeg")->click();
}

#if defined(__unix__)
// Qt leaves names that are not UTF-8 out of every folder listing, its file dialog's too, since a QString
// cannot hold them: the first dialog that shows such a folder says so, and no later one says it again.
TEST_F(PatternFiles, TheDialogSaysOnceThatItCannotShowNamesThatAreNotUtf8) {
  TForm1& f = open();
  const std::string folder = dir.path().toStdString() + "/Muster";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const char* const names[] = {"/caf\xE9.tsq", "/gr\xFC\xDF.tsq", "/plain.tsq"};
  for (const char* name : names) std::ofstream(folder + name) << "1\r\n";
  // QTemporaryDir cannot remove what Qt cannot list: without this the folder outlives the test, and the
  // next dialog of the process, opened where the last one was, would find these names again.
  const auto removeNames = qScopeGuard([&] {
    for (const char* name : names) ::unlink((folder + name).c_str());
  });
  const QString shown = dir.path() + "/Muster";
  for (QAction* command : {control<QAction>(f, "LoadArpeg1"), control<QAction>(f, "SaveArpeg1"),
                           control<QAction>(f, "LoadArpeg1")}) {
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
    control<QAction>(f, "LoadArpeg1")->trigger();
    ASSERT_EQ(errors.messages.size(), 1u);
    EXPECT_EQ(errorBoxText(errors.messages.front()), c.boxText);
  }
  errors.messages.clear();
}

}  // namespace
}  // namespace tastrel::test
