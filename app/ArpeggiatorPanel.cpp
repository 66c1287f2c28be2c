#include "app/ArpeggiatorPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QSaveFile>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "app/DropDownList.h"
#include "app/RegularFile.h"
#include "app/SettingsStore.h"
#include "app/StoredKeys.h"
#include "arpeggiator/NoteList.h"
#include "arpeggiator/PatternFile.h"
#include "arpeggiator/StepPlayer.h"
#include "arpeggiator/Tempo.h"
#include "arpeggiator/TransportGrid.h"
#include "arpeggiator/qt/SuperTimer.h"
#include "controls/qt/JVslider.h"
#include "engine/Tastrel.h"
#include "text/ErrorReporter.h"
#include "text/IntText.h"
#include "text/qt/Win1252.h"

namespace tastrel {

namespace {

constexpr std::uint16_t kDesignInterval = 100;  // never heard: switching on sets the step interval first
constexpr std::int32_t kGateMin = 10;
constexpr std::int32_t kGateMax = 35;
constexpr std::int32_t kGatePosition = 22;
constexpr std::uint16_t kGateLargeChange = 16;
const char* const kPatternSuffix = "tsq";

// How the steps follow a transport: each is handed to the MIDI port up to kAheadMicros before its time (the
// port places it on its frame), a step found up to kLateMicros late still sounds (the port's leeway keeps it
// in place), and the transport is looked at every kPollMs at least, to see it stop, move or change tempo.
constexpr double kAheadMicros = 1500;
constexpr double kLateMicros = 3000;
constexpr int kPollMs = 5;
constexpr double kTempoChange = 1e-3;  // a sixteenth's length changed by more than this is a new tempo
constexpr int kStoppedPollMs = 2;      // a start is seen at once: its first step is then not yet late
constexpr int kNoTransportPollMs = 1000;

// The step boxes, 57 x 22 each, in four rows of eight with the same left edges.
constexpr int kBoxLefts[] = {34, 90, 146, 202, 258, 314, 370, 426};
constexpr int kBoxWidth = 57;
constexpr int kBoxHeight = 22;
struct BoxRow {
  int top;
  int firstTag;
  const char* names[8];
};
const BoxRow kBoxRows[] = {
    {48,
     1,
     {"NOTE", "ComboBox1", "ComboBox2", "ComboBox3", "ComboBox4", "ComboBox5", "ComboBox6", "ComboBox7"}},
    {72,
     17,
     {"notevel", "ComboBox9", "ComboBox10", "ComboBox11", "ComboBox12", "ComboBox13", "ComboBox14",
      "ComboBox15"}},
    {114,
     9,
     {"ComboBox16", "ComboBox17", "ComboBox18", "ComboBox19", "ComboBox20", "ComboBox21", "ComboBox22",
      "ComboBox23"}},
    {138,
     25,
     {"ComboBox24", "ComboBox25", "ComboBox26", "ComboBox27", "ComboBox28", "ComboBox29", "ComboBox30",
      "ComboBox31"}},
};

// A list's selection for a value from a file or the settings: anything outside the list leaves none.
int selectionFor(const QComboBox& list, int value) {
  return value >= 0 && value < list.count() ? value : -1;
}

std::string fileMessage(const char* what, const QString& fileName) {
  return std::string(what) + toWin1252(QDir::toNativeSeparators(fileName));
}

}  // namespace

ArpeggiatorPanel::ArpeggiatorPanel(Host& host, ErrorReporter& errors, QWidget* parent)
    : QGroupBox(QStringLiteral("Arpeggiator"), parent), m_host(host), m_errors(errors) {
  setObjectName(QStringLiteral("apeggiator"));
  setGeometry(0, 180, 517, 174);

  Label5 = new QLabel(QStringLiteral("Gate"), this);
  Label5->setObjectName(QStringLiteral("Label5"));
  Label5->adjustSize();
  Label5->move(40, 24);
  Label5->hide();

  gate = new TJVslider(errors, this);
  gate->setObjectName(QStringLiteral("gate"));
  gate->setGeometry(76, 25, 150, 13);
  gate->SetHint("22/35");
  gate->SetLargeChange(kGateLargeChange);
  gate->SetMax(kGateMax);
  gate->SetMin(kGateMin);
  gate->SetPosition(kGatePosition);
  gate->SetHint("22/35");
  gate->hide();

  for (const BoxRow& row : kBoxRows) {
    for (int column = 0; column < 8; ++column) {
      auto* box = new DropDownList(this);
      box->setObjectName(QString::fromLatin1(row.names[column]));
      box->setEditable(false);
      box->setGeometry(kBoxLefts[column], row.top, kBoxWidth, kBoxHeight);
      const int tag = row.firstTag + column;
      box->setProperty("Tag", tag);
      m_boxes[static_cast<std::size_t>(tag - 1)] = box;
    }
  }

  apeg = new QCheckBox(QStringLiteral("On &4"), this);
  apeg->setObjectName(QStringLiteral("apeg"));
  apeg->setGeometry(384, 21, 57, 15);
  connect(apeg, &QCheckBox::clicked, this, [this] { guarded([this] { apegClick(); }); });

  bpm = new DropDownList(this);
  bpm->setObjectName(QStringLiteral("bpm"));
  bpm->setEditable(false);
  bpm->setGeometry(448, 16, 65, 22);
  bpm->setProperty("Tag", 0);  // no step box's Tag
  // Only the user's choice runs the handler; selections made by code do not.
  connect(bpm, &QComboBox::activated, this, [this] { guarded([this] { bpmChange(); }); });

  // A child as well, so that the timer is found by its name among the panel's controls.
  m_timer = std::make_unique<TSuperTimer>(this);
  timer1 = m_timer.get();
  timer1->setObjectName(QStringLiteral("timer1"));
  timer1->SetInterval(kDesignInterval);
  timer1->SetEnabled(false);
  timer1->OnTimer = [this](MidiClock::time_point due) { guarded([&] { timer1Timer(due); }); };

  m_transportTimer = new QTimer(this);
  m_transportTimer->setObjectName(QStringLiteral("transportTimer"));
  m_transportTimer->setSingleShot(true);
  m_transportTimer->setTimerType(Qt::PreciseTimer);
  connect(m_transportTimer, &QTimer::timeout, this, [this] { guarded([this] { transportPoll(); }); });
}

ArpeggiatorPanel::~ArpeggiatorPanel() {
  release();
}

void ArpeggiatorPanel::reportGuarded(std::exception_ptr error) {
  reportException(m_errors, error);
}

void ArpeggiatorPanel::chainTabOrder(QWidget* previousControl) {
  setTabOrder(previousControl, apeg);
  setTabOrder(apeg, bpm);
  QWidget* previous = bpm;
  for (const BoxRow& row : kBoxRows) {
    for (int column = 0; column < 8; ++column) {
      QWidget* box = FindStepBox(row.firstTag + column);
      setTabOrder(previous, box);
      previous = box;
    }
  }
}

void ArpeggiatorPanel::startUp() {
  bpm->clear();
  for (int index = 0; index < kTempoCount; ++index) bpm->addItem(fromWin1252(tempoEntryText(index)));
  const std::int32_t stored = readStored(m_host.store(), storedKey(Stored::Tempo));
  m_tempoLoaded = true;
  bpm->setCurrentIndex(selectionFor(*bpm, stored));
  FillStepGrid();
}

void ArpeggiatorPanel::saveSettings() {
  SettingsStore& settings = m_host.store();
  if (m_tempoLoaded) writeStored(settings, storedKey(Stored::Tempo), bpm->currentIndex());
  if (m_gridLoaded) {
    for (int tag = 1; tag <= kStepTagCount; ++tag)
      writeStored(settings, stepBoxKey(tag), FindStepBox(tag)->currentIndex());
  }
}

void ArpeggiatorPanel::release() {
  if (timer1) timer1->SetEnabled(false);
  if (m_transportTimer) m_transportTimer->stop();
}

void ArpeggiatorPanel::silence() {
  m_player.Silence(m_host.engine());
}

QComboBox* ArpeggiatorPanel::FindStepBox(int tag) const {
  if (tag < 1 || tag > kStepTagCount) return nullptr;
  return m_boxes[static_cast<std::size_t>(tag - 1)];
}

int ArpeggiatorPanel::stepValue(int tag) const {
  return m_boxes[static_cast<std::size_t>(tag - 1)]->currentIndex();
}

void ArpeggiatorPanel::FillStepGrid() {
  m_player.Restart();
  QStringList notes;
  QStringList velocities;
  for (int value = 0; value < kStepEntryCount; ++value) {
    notes.append(fromWin1252(noteEntryText(value)));
    velocities.append(fromWin1252(velocityEntryText(value)));
  }
  for (int tag = 1; tag <= kStepTagCount; ++tag) {
    QComboBox* box = FindStepBox(tag);
    box->clear();
    box->addItems(tag <= kStepCount ? notes : velocities);
  }
  m_gridLoaded = true;
  for (int tag = 1; tag <= kStepTagCount; ++tag) {
    QComboBox* box = FindStepBox(tag);
    box->setCurrentIndex(selectionFor(*box, readStored(m_host.store(), stepBoxKey(tag))));
  }
}

void ArpeggiatorPanel::bpmChange() {
  const int tempo = bpm->currentIndex();
  timer1->SetInterval(stepInterval(tempo));
  setTitle(fromWin1252(tempoCaption(tempo)));
}

void ArpeggiatorPanel::apegClick() {
  m_player.Restart();
  m_transportTimer->stop();
  m_transportRolling = false;
  m_nextSixteenth.reset();
  if (apeg->isChecked() && m_follow && m_transport) {
    // The transport decides, from its first look on.
    timer1->SetEnabled(false);
    transportPoll();
    return;
  }
  timer1->SetInterval(stepInterval(bpm->currentIndex()));
  timer1->SetEnabled(apeg->isChecked());
  if (!timer1->Enabled()) silenceAsSwitchedOff();
}

void ArpeggiatorPanel::silenceAsSwitchedOff() {
  // The last tick's note ends by its own note-off first: receivers that ignore All Sound Off would keep
  // it sounding. A refused note-off still leaves the Panic to try.
  std::exception_ptr refused;
  try {
    m_player.Silence(m_host.engine());
  } catch (...) {
    refused = std::current_exception();
  }
  m_host.engine().Panic();
  if (refused) std::rethrow_exception(refused);
}

void ArpeggiatorPanel::setTransport(std::unique_ptr<TransportSource> transport) {
  m_transport = std::move(transport);
}

void ArpeggiatorPanel::setFollowTransport(bool follow) {
  if (follow == m_follow) return;
  m_follow = follow;
  // A running arpeggiator goes over to the other clock from step 1, with what sounded ended.
  if (apeg->isChecked()) {
    m_transportTimer->stop();
    timer1->SetEnabled(false);
    silenceAsSwitchedOff();
    apegClick();
  }
}

void ArpeggiatorPanel::transportPoll() {
  if (!apeg->isChecked() || !m_follow || !m_transport) return;
  const std::optional<TransportPosition> position = m_transport->query();
  if (!position && m_transport->busy()) {
    // Not read this time, but there: nothing changes, and the next look comes at once.
    m_transportTimer->start(1);
    return;
  }
  if (!position) {
    // No transport to follow (no server): the steps keep the window's own tempo until one can be read.
    if (!timer1->Enabled()) {
      m_player.Restart();
      m_transportRolling = false;
      m_nextSixteenth.reset();
      timer1->SetInterval(stepInterval(bpm->currentIndex()));
      timer1->SetEnabled(true);
    }
    m_transportTimer->start(kNoTransportPollMs);
    return;
  }
  if (timer1->Enabled()) {
    timer1->SetEnabled(false);
    m_player.Silence(m_host.engine());
  }
  if (position->starting) {
    // Starting or relocated: the transport rolls on in a moment, from where it now stands.
    m_transportTimer->start(1);
    return;
  }
  if (!position->rolling) {
    // A stop silences the arpeggiator as switching it off does; it starts again with the transport.
    if (m_transportRolling) {
      m_transportRolling = false;
      m_nextSixteenth.reset();
      m_transportTimer->start(kPollMs);
      silenceAsSwitchedOff();
      return;
    }
    m_transportTimer->start(kStoppedPollMs);
    return;
  }
  const int beat = beatLength(bpm->currentIndex());
  const double ownBeatsPerMinute = beat > 0 ? 60000.0 / beat : 0;
  const std::optional<TransportGrid> grid = TransportGrid::of(*position, ownBeatsPerMinute);
  if (!grid) {
    m_transportTimer->start(kPollMs);
    return;
  }
  const std::uint64_t now = m_transport->nowMicros();
  const double sixteenthNow = grid->sixteenthAt(now);
  const double lateness = kLateMicros / grid->microsPerSixteenth();
  const std::chrono::nanoseconds offset = m_transport->clockOffset();
  const auto dueOfMicros = [&](std::uint64_t micros) {
    return MidiClock::time_point(
        std::chrono::duration_cast<MidiClock::duration>(std::chrono::microseconds(micros) - offset));
  };
  const auto dueOf = [&](std::int64_t n) {
    return m_anchorDue +
           std::chrono::duration_cast<MidiClock::duration>(std::chrono::duration<double, std::micro>(
               static_cast<double>(n - m_anchorSixteenth) * m_anchorMicros));
  };
  // A first look, or a transport that moved (relocated, or a jump in its position): the next sixteenth is
  // the one that begins now or next, a step just begun still sounding.
  bool anchor = false;
  if (!m_transportRolling || !m_nextSixteenth ||
      sixteenthNow < static_cast<double>(*m_nextSixteenth) - 1 - lateness ||
      sixteenthNow > static_cast<double>(*m_nextSixteenth) + lateness) {
    m_nextSixteenth = static_cast<std::int64_t>(std::ceil(sixteenthNow - lateness));
    anchor = true;
  }
  // A new tempo, or a grid that has come apart from the transport's by more than the port's leeway: the
  // grid starts afresh from the transport's word.
  const auto drift = dueOf(*m_nextSixteenth) - dueOfMicros(grid->microsOf(*m_nextSixteenth));
  if (anchor || std::abs(grid->microsPerSixteenth() - m_anchorMicros) > kTempoChange * m_anchorMicros ||
      std::chrono::abs(drift) > std::chrono::microseconds(static_cast<long>(kLateMicros))) {
    m_anchorSixteenth = *m_nextSixteenth;
    m_anchorDue = dueOfMicros(grid->microsOf(*m_nextSixteenth));
    m_anchorMicros = grid->microsPerSixteenth();
  }
  m_transportRolling = true;
  const auto ahead = std::chrono::microseconds(static_cast<long>(kAheadMicros));
  while (dueOf(*m_nextSixteenth) <= MidiClock::now() + ahead) {
    const std::int64_t sixteenth = *m_nextSixteenth;
    ++*m_nextSixteenth;
    followedTick(sixteenth, grid->stepOf(sixteenth), dueOf(sixteenth));
  }
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(dueOf(*m_nextSixteenth) - ahead -
                                                                          MidiClock::now());
  m_transportTimer->start(std::clamp(static_cast<int>(wait.count()), 0, kPollMs));
}

void ArpeggiatorPanel::followedTick(std::int64_t, int step, MidiClock::time_point due) {
  m_player.SetStepIndex(step);
  timer1Timer(due);
  // A failed step switches the arpeggiator off (timer1Timer shows why); the transport stops with it.
  if (!apeg->isChecked()) m_transportTimer->stop();
}

void ArpeggiatorPanel::timer1Timer(MidiClock::time_point due) {
  try {
    // Without an engine the window's accessor throws the error to show.
    m_player.Tick(*this, m_channel, m_engine ? *m_engine : m_host.engine(), due);
  } catch (...) {
    // The arpeggiator stops, so the failure is shown once; the notes it may have left sounding are silenced
    // if the port still takes messages (the first error is the one to show).
    apeg->setChecked(false);
    timer1->SetEnabled(false);
    m_player.Forget();
    try {
      if (m_engine) m_engine->Panic();
    } catch (...) {
    }
    throw;
  }
}

// ---------------------------------------------------------------------------------------------------------
// Pattern files.

// The open and the save dialog: default extension "tsq", no filter, the dialog's own title, and no question
// before an existing file is replaced. Returns the chosen full path, empty when cancelled.
QString ArpeggiatorPanel::choosePatternFile(int mode) {
  const auto acceptMode = static_cast<QFileDialog::AcceptMode>(mode);
  QFileDialog dialog(window());
  dialog.setObjectName(acceptMode == QFileDialog::AcceptOpen ? QStringLiteral("OpenDialog1")
                                                             : QStringLiteral("SaveDialog1"));
  dialog.setAcceptMode(acceptMode);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
  dialog.setDefaultSuffix(QString::fromLatin1(kPatternSuffix));
  if (!m_lastFolder.isEmpty()) dialog.setDirectory(m_lastFolder);
  connect(&dialog, &QFileDialog::directoryEntered, this, &ArpeggiatorPanel::noteHiddenNames);
  noteHiddenNames(dialog.directory().absolutePath());
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return {};
  m_lastFolder = QFileInfo(files.front()).absolutePath();
  // A dialog of the desktop's own may list a name that is not UTF-8, but what reaches the program is its
  // decoded form, the bytes that did not fit turned into U+FFFD: no such file exists.
  if (acceptMode == QFileDialog::AcceptOpen && files.front().contains(QChar::ReplacementCharacter) &&
      !QFileInfo::exists(files.front()))
    throw std::runtime_error(
        "The name of the chosen file is not UTF-8, which the file dialog cannot pass on: "
        "rename the file to load it");
  return files.front();
}

void ArpeggiatorPanel::noteHiddenNames(const QString& folder) {
  if (m_saidHiddenNames || folder.isEmpty()) return;
  const std::size_t hidden = namesNotUtf8(nativeName(folder));
  if (hidden == 0) return;
  m_saidHiddenNames = true;
  m_errors.report(
      "The file dialog cannot show the " +
      (hidden == 1 ? std::string("name") : decimal(static_cast<std::int64_t>(hidden)) + " names") + " in " +
      nameForMessage(nativeName(folder)) + " that are not UTF-8: rename them to load or save those files");
}

// Sets each control as its line converts; values outside a list leave it without a selection, the gate
// slider clamps its position.
void ArpeggiatorPanel::setTempo(int index) {
  bpm->setCurrentIndex(selectionFor(*bpm, index));
}

void ArpeggiatorPanel::setStep(int tag, int value) {
  QComboBox* box = FindStepBox(tag);
  box->setCurrentIndex(selectionFor(*box, value));
}

void ArpeggiatorPanel::setGate(int position) {
  gate->SetPosition(position);
}

void ArpeggiatorPanel::chooseAndLoad() {
  const QString fileName = choosePatternFile(QFileDialog::AcceptOpen);
  if (!fileName.isEmpty()) LoadPattern(fileName);
}

void ArpeggiatorPanel::chooseAndSave() {
  const QString fileName = choosePatternFile(QFileDialog::AcceptSave);
  if (!fileName.isEmpty()) SavePattern(fileName);
}

void ArpeggiatorPanel::LoadPattern(const QString& fileName) {
  RegularFile file(fileName);
  if (!file.isOpen()) throw std::runtime_error(fileMessage("Cannot open file ", fileName));
  readPattern(file.stream(), static_cast<PatternSink&>(*this));
}

void ArpeggiatorPanel::SavePattern(const QString& fileName) {
  Pattern pattern;
  pattern.tempo = bpm->currentIndex();
  for (int tag = 1; tag <= kStepTagCount; ++tag)
    pattern.steps[static_cast<std::size_t>(tag - 1)] = FindStepBox(tag)->currentIndex();
  pattern.gate = gate->Position();
  std::ostringstream out;
  writePattern(out, pattern);
  const std::string bytes = out.str();

  // Written to a temporary file that replaces the old one only when complete. The explicit flush matters:
  // commit() alone takes a short write (a full disk) for success and puts the cut file in place.
  QSaveFile file(fileName);
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()) ||
      !file.flush() || !file.commit())
    throw std::runtime_error(fileMessage("Cannot create file ", fileName));
}

}  // namespace tastrel
