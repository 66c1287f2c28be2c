#pragma once

#include <QGroupBox>
#include <QString>

#include <array>
#include <functional>
#include <memory>

#include "arpeggiator/PatternFile.h"
#include "arpeggiator/StepPlayer.h"
#include "engine/MidiService.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QWidget;

namespace tastrel {

class ErrorReporter;
class SettingsStore;
class TJVslider;
class TSuperTimer;
class TTastrel;

// The arpeggiator group of the main window: the tempo list, the on/off box, the hidden gate slider and
// the 32 step boxes, the step timer and the step player. It is the grid the ticks read and the sink a
// pattern file is loaded into. Its handlers send through the window's engine on the window's channel.
class ArpeggiatorPanel : public QGroupBox, private StepGrid, private PatternSink {
  Q_OBJECT

 public:
  // What the panel asks of the window it sits in.
  class Host {
   public:
    virtual ~Host() = default;
    // The engine every message leaves through; throws once it is gone. `engineIfAny` gives null then.
    virtual TTastrel& engine() = 0;
    virtual TTastrel* engineIfAny() = 0;
    virtual SettingsStore& store() = 0;
    // The MIDI channel of now, 0..15.
    virtual int channel() const = 0;
    // Runs a handler; what it throws is shown in the error box.
    virtual void guarded(const std::function<void()>& action) = 0;
  };

  ArpeggiatorPanel(Host& host, ErrorReporter& errors, QWidget* parent);
  ~ArpeggiatorPanel() override;

  // The start-up's steps: the tempo list, the stored tempo, the step grid.
  void startUp();
  // At the exit, after "setup"/"interval": "bpm", then "apegbox"1..32, each only when its loading step ran.
  void saveSettings();
  // No tick runs after this, not even one already handed over, so none reaches an engine that goes next.
  void release();
  // Ends the note the last tick sounded, where it went.
  void silence();
  // Puts the panel's controls into the window's tab chain after `previous`.
  void chainTabOrder(QWidget* previous);

  // The step box with `tag` 1..32; null for other tags.
  QComboBox* FindStepBox(int tag) const;
  // The step the next tick sounds, 1..16.
  int StepIndex() const { return m_player.StepIndex(); }
  void FillStepGrid();
  void bpmChange();
  void apegClick();
  void timer1Timer(MidiClock::time_point due);
  // `fileName` is a full path. Errors are thrown with the text the error box shows.
  void LoadPattern(const QString& fileName);
  void SavePattern(const QString& fileName);
  // The menu's "Load Arpeg.." and "Save Arpeg..": a file dialog, then the load or the save.
  void chooseAndLoad();
  void chooseAndSave();

  QComboBox* bpm = nullptr;
  QCheckBox* apeg = nullptr;
  TJVslider* gate = nullptr;
  QLabel* Label5 = nullptr;
  TSuperTimer* timer1 = nullptr;

 private:
  int stepValue(int tag) const override;
  void setTempo(int index) override;
  void setStep(int tag, int value) override;
  void setGate(int position) override;

  // Shows the file dialog; the chosen full path, empty when cancelled.
  QString choosePatternFile(int mode);
  // Says, once a run, that the folder holds names the dialog cannot show.
  void noteHiddenNames(const QString& folder);

  Host& m_host;
  ErrorReporter& m_errors;
  std::array<QComboBox*, kStepTagCount> m_boxes{};
  StepPlayer m_player;
  std::unique_ptr<TSuperTimer> m_timer;
  bool m_tempoLoaded = false;
  bool m_gridLoaded = false;
  QString m_lastFolder;  // where the file dialogs open next
  bool m_saidHiddenNames = false;
};

}  // namespace tastrel
