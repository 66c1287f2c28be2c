// The arpeggiator group of the main window: the lower part of the window (0,180 517 x 174).
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QSaveFile>
#include <array>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "app/DropDownList.h"
#include "app/RegularFile.h"
#include "app/SettingsStore.h"
#include "app/frmmain.h"
#include "arpeggiator/NoteList.h"
#include "arpeggiator/PatternFile.h"
#include "arpeggiator/StepPlayer.h"
#include "arpeggiator/Tempo.h"
#include "arpeggiator/qt/SuperTimer.h"
#include "controls/qt/JVslider.h"
#include "engine/Tastrel.h"
#include "text/IntText.h"
#include "text/qt/Win1252.h"

namespace tastrel {

namespace {

const char* const kSetupLower = "setup";
constexpr std::int32_t kDefaultTempoIndex = 105;  // 125 bpm
constexpr std::int32_t kDefaultNote = 60;         // C4
constexpr std::int32_t kDefaultVelocity = 64;
constexpr std::uint16_t kDesignInterval = 100;  // never heard: switching on sets the step interval first
constexpr std::int32_t kGateMin = 10;
constexpr std::int32_t kGateMax = 35;
constexpr std::int32_t kGatePosition = 22;
constexpr std::uint16_t kGateLargeChange = 16;
const char* const kPatternSuffix = "tsq";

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

struct TForm1::Arpeggiator : StepGrid {
  std::array<QComboBox*, kStepTagCount> boxes{};
  StepPlayer player;
  std::unique_ptr<TSuperTimer> timer;
  bool tempoLoaded = false;
  bool gridLoaded = false;
  QString lastFolder;  // where the file dialogs open next

  int stepValue(int tag) const override { return boxes[static_cast<std::size_t>(tag - 1)]->currentIndex(); }
};

void TForm1::ArpeggiatorDeleter::operator()(Arpeggiator* arpeggiator) const {
  delete arpeggiator;
}

void TForm1::arpeggiatorCreate() {
  m_arpeggiator.reset(new Arpeggiator);
  Arpeggiator& a = *m_arpeggiator;

  apeggiator = new QGroupBox(QStringLiteral("Arpeggiator"), client);
  apeggiator->setObjectName(QStringLiteral("apeggiator"));
  apeggiator->setGeometry(0, 180, 517, 174);

  Label5 = new QLabel(QStringLiteral("Gate"), apeggiator);
  Label5->setObjectName(QStringLiteral("Label5"));
  Label5->adjustSize();
  Label5->move(40, 24);
  Label5->hide();

  gate = new TJVslider(m_errors, apeggiator);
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
      auto* box = new DropDownList(apeggiator);
      box->setObjectName(QString::fromLatin1(row.names[column]));
      box->setEditable(false);
      box->setGeometry(kBoxLefts[column], row.top, kBoxWidth, kBoxHeight);
      const int tag = row.firstTag + column;
      box->setProperty("Tag", tag);
      a.boxes[static_cast<std::size_t>(tag - 1)] = box;
    }
  }

  apeg = new QCheckBox(QStringLiteral("On &4"), apeggiator);
  apeg->setObjectName(QStringLiteral("apeg"));
  apeg->setGeometry(384, 21, 57, 15);
  connect(apeg, &QCheckBox::clicked, this, [this] { guarded([this] { apegClick(); }); });

  bpm = new DropDownList(apeggiator);
  bpm->setObjectName(QStringLiteral("bpm"));
  bpm->setEditable(false);
  bpm->setGeometry(448, 16, 65, 22);
  bpm->setProperty("Tag", 0);  // no step box's Tag
  // Only the user's choice runs the handler; selections made by code do not.
  connect(bpm, &QComboBox::activated, this, [this] { guarded([this] { bpmChange(); }); });

  a.timer = std::make_unique<TSuperTimer>();
  timer1 = a.timer.get();
  timer1->setObjectName(QStringLiteral("timer1"));
  timer1->SetInterval(kDesignInterval);
  timer1->SetEnabled(false);
  timer1->OnTimer = [this](MidiClock::time_point due) { guarded([&] { timer1Timer(due); }); };

  LoadArpeg1->setEnabled(true);
  SaveArpeg1->setEnabled(true);
}

void TForm1::arpeggiatorTabOrder() {
  setTabOrder(bend, apeg);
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

void TForm1::arpeggiatorStartUp() {
  bpm->clear();
  for (int index = 0; index < kTempoCount; ++index) bpm->addItem(fromWin1252(tempoEntryText(index)));
  const std::int32_t stored = readInteger(store(), kSetupLower, "bpm", kDefaultTempoIndex);
  m_arpeggiator->tempoLoaded = true;
  bpm->setCurrentIndex(selectionFor(*bpm, stored));
  FillStepGrid();
}

void TForm1::arpeggiatorSaveSettings() {
  SettingsStore& settings = store();
  if (m_arpeggiator->tempoLoaded) writeInteger(settings, kSetupLower, "bpm", bpm->currentIndex());
  if (m_arpeggiator->gridLoaded) {
    for (int tag = 1; tag <= kStepTagCount; ++tag)
      writeInteger(settings, kSetupLower, "apegbox" + decimal(tag), FindStepBox(tag)->currentIndex());
  }
}

void TForm1::arpeggiatorRelease() {
  // After this no tick runs, not even one already handed over, so none reaches the engine that goes next.
  if (timer1) timer1->SetEnabled(false);
}

QComboBox* TForm1::FindStepBox(int tag) const {
  if (!m_arpeggiator || tag < 1 || tag > kStepTagCount) return nullptr;
  return m_arpeggiator->boxes[static_cast<std::size_t>(tag - 1)];
}

int TForm1::StepIndex() const {
  return m_arpeggiator ? m_arpeggiator->player.StepIndex() : 1;
}

void TForm1::FillStepGrid() {
  m_arpeggiator->player.Restart();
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
  m_arpeggiator->gridLoaded = true;
  for (int tag = 1; tag <= kStepTagCount; ++tag) {
    QComboBox* box = FindStepBox(tag);
    const std::int32_t fallback = tag <= kStepCount ? kDefaultNote : kDefaultVelocity;
    box->setCurrentIndex(
        selectionFor(*box, readInteger(store(), kSetupLower, "apegbox" + decimal(tag), fallback)));
  }
}

void TForm1::bpmChange() {
  const int tempo = bpm->currentIndex();
  timer1->SetInterval(stepInterval(tempo));
  apeggiator->setTitle(fromWin1252(tempoCaption(tempo)));
}

void TForm1::apegClick() {
  m_arpeggiator->player.Restart();
  timer1->SetInterval(stepInterval(bpm->currentIndex()));
  timer1->SetEnabled(apeg->isChecked());
  if (!timer1->Enabled()) {
    // The Panic ends the last tick's note.
    m_arpeggiator->player.Forget();
    engine().Panic();
  }
}

void TForm1::arpeggiatorSilence() {
  if (m_arpeggiator) m_arpeggiator->player.Silence(engine());
}

void TForm1::timer1Timer(MidiClock::time_point due) {
  Arpeggiator& a = *m_arpeggiator;
  try {
    a.player.Tick(a, Channel->Position(), engine(), due);
  } catch (...) {
    // The arpeggiator stops, so the failure is shown once; the notes it may have left sounding are silenced
    // if the port still takes messages (the first error is the one to show).
    apeg->setChecked(false);
    timer1->SetEnabled(false);
    a.player.Forget();
    try {
      if (m_engine) m_engine->Panic();
    } catch (...) {
    }
    throw;
  }
}

// ---------------------------------------------------------------------------------------------------------
// Pattern files.

namespace {

// Sets each control as its line converts; values outside a list leave it without a selection, the gate
// slider clamps its position.
class PatternControls : public PatternSink {
 public:
  explicit PatternControls(TForm1& form) : m_form(form) {}
  void setTempo(int index) override { m_form.bpm->setCurrentIndex(selectionFor(*m_form.bpm, index)); }
  void setStep(int tag, int value) override {
    QComboBox* box = m_form.FindStepBox(tag);
    box->setCurrentIndex(selectionFor(*box, value));
  }
  void setGate(int position) override { m_form.gate->SetPosition(position); }

 private:
  TForm1& m_form;
};

// The open and the save dialog: default extension "tsq", no filter, the dialog's own title, and no question
// before an existing file is replaced. Returns the chosen full path, empty when cancelled.
QString choosePatternFile(QWidget* parent, QFileDialog::AcceptMode mode, QString& folder) {
  QFileDialog dialog(parent);
  dialog.setObjectName(mode == QFileDialog::AcceptOpen ? QStringLiteral("OpenDialog1")
                                                       : QStringLiteral("SaveDialog1"));
  dialog.setAcceptMode(mode);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
  dialog.setDefaultSuffix(QString::fromLatin1(kPatternSuffix));
  if (!folder.isEmpty()) dialog.setDirectory(folder);
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return {};
  folder = QFileInfo(files.front()).absolutePath();
  return files.front();
}

}  // namespace

void TForm1::LoadArpeg1Click() {
  const QString fileName = choosePatternFile(this, QFileDialog::AcceptOpen, m_arpeggiator->lastFolder);
  if (!fileName.isEmpty()) LoadPattern(fileName);
}

void TForm1::SaveArpeg1Click() {
  const QString fileName = choosePatternFile(this, QFileDialog::AcceptSave, m_arpeggiator->lastFolder);
  if (!fileName.isEmpty()) SavePattern(fileName);
}

void TForm1::LoadPattern(const QString& fileName) {
  RegularFile file(fileName);
  if (!file.isOpen()) throw std::runtime_error(fileMessage("Cannot open file ", fileName));
  PatternControls controls(*this);
  readPattern(file.stream(), controls);
}

void TForm1::SavePattern(const QString& fileName) {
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
