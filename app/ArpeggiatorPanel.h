#pragma once

#include <QGroupBox>
#include <QString>

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>

#include "arpeggiator/PatternFile.h"
#include "arpeggiator/StepPlayer.h"
#include "engine/MidiService.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QTimer;
class QWidget;

namespace tastrel {

class ErrorReporter;
class SettingsStore;
class TJVslider;
class TSuperTimer;
class TTastrel;
class TransportSource;

// The arpeggiator group of the main window: the tempo list, the on/off box, the hidden gate slider and
// the 32 step boxes, the step timer and the step player. It is the grid the ticks read and the sink a
// pattern file is loaded into. Its handlers send through the window's engine on the window's channel.
class ArpeggiatorPanel : public QGroupBox, private StepGrid, private PatternSink {
  Q_OBJECT

 public:
  // What the panel asks of the window it sits in, outside the ticks: a tick reads only what the window
  // has told it through setEngine and setChannel, and shows its errors through the panel's own reporter.
  class Host {
   public:
    virtual ~Host() = default;
    // The engine and the store of now; each throws once it is gone.
    virtual TTastrel& engine() = 0;
    virtual SettingsStore& store() = 0;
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
  // What the ticks send through, told whenever it changes: the engine (null once it is gone) and the MIDI
  // channel, 0..15.
  void setEngine(TTastrel* engine) { m_engine = engine; }
  void setChannel(int channel) { m_channel = channel; }
  // The session's transport, when the program can read one; and whether the steps follow it: while it rolls
  // they fall on its sixteenth notes (step 1 on each bar), and while it stands they are silent as when
  // switched off. Without a readable transport the step timer runs as when not following.
  void setTransport(std::unique_ptr<TransportSource> transport);
  void setFollowTransport(bool follow);
  bool FollowsTransport() const { return m_follow; }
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

 private:
  // The controls, by the names of the form.
  QComboBox* bpm = nullptr;
  QCheckBox* apeg = nullptr;
  TJVslider* gate = nullptr;
  QLabel* Label5 = nullptr;
  TSuperTimer* timer1 = nullptr;

  int stepValue(int tag) const override;
  void setTempo(int index) override;
  void setStep(int tag, int value) override;
  void setGate(int position) override;
  // Runs a handler; what it throws is shown through the error reporter. A template, so that a tick's way
  // makes no std::function.
  template <typename Action>
  void guarded(Action&& action) {
    try {
      action();
    } catch (...) {
      reportGuarded(std::current_exception());
    }
  }
  void reportGuarded(std::exception_ptr error);
  // The steps of a rolling transport that fall due now, then the wait until the next.
  void transportPoll();
  void followedTick(std::int64_t sixteenth, int step, MidiClock::time_point due);
  // Ends what sounds, as switching off does: the last step's note, then a Panic.
  void silenceAsSwitchedOff();
  // Hands the steps to the transport or the step timer, as the choice and the transport stand.
  void chooseClock();

  // Shows the file dialog; the chosen full path, empty when cancelled.
  QString choosePatternFile(int mode);
  // Says, once a run, that the folder holds names the dialog cannot show.
  void noteHiddenNames(const QString& folder);

  Host& m_host;
  ErrorReporter& m_errors;
  TTastrel* m_engine = nullptr;
  int m_channel = 0;
  std::array<QComboBox*, kStepTagCount> m_boxes{};
  StepPlayer m_player;
  std::unique_ptr<TSuperTimer> m_timer;
  bool m_tempoLoaded = false;
  bool m_gridLoaded = false;
  QString m_lastFolder;  // where the file dialogs open next
  bool m_saidHiddenNames = false;
  std::unique_ptr<TransportSource> m_transport;
  QTimer* m_transportTimer = nullptr;
  bool m_follow = false;
  bool m_transportRolling = false;
  std::optional<std::int64_t> m_nextSixteenth;  // the next sixteenth of the transport to sound
  // The steps' grid while the transport rolls on at one tempo: the due time of one sixteenth and the length
  // of a sixteenth, so that the steps keep exact spacing whatever the jitter of each look at the transport.
  std::int64_t m_anchorSixteenth = 0;
  MidiClock::time_point m_anchorDue{};
  double m_anchorMicros = 0;
};

}  // namespace tastrel
