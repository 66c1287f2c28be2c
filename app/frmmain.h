#pragma once

#include <QWidget>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/AnyWindowKeys.h"
#include "app/DeviceRefusals.h"
#include "engine/MidiService.h"
#include "keys/VirtualKeys.h"

class QAbstractNativeEventFilter;
class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QMenu;
class QMenuBar;
class QRadioButton;

namespace tastrel {

class ArpeggiatorPanel;
class CaptionStrip;
class ErrorReporter;
class HintTracker;
class KeyPreview;
class MidiInput;
class MidiKeyboard;
class MidiService;
class RandomSource;
class SettingsStore;
class TJVslider;
class TTastrel;
class TransportSource;

// What the command line chose for this run; nothing chosen leaves the stored settings and the defaults.
struct StartChoices {
  // The output device by its name as the device slider lists it, or by its number from 0.
  std::optional<std::string> device;
  // The channel 0..15.
  std::optional<std::int32_t> channel;
  // The settings file in place of the user's own (used by the program's entry, not by the window).
  std::optional<std::string> settingsFile;
};

// What the window is made with: tests pass fakes, the program the real ones.
struct TForm1Collaborators {
  // Called once, by start-up step 5: the MIDI service of the engine's port.
  std::function<std::unique_ptr<MidiService>()> midiService;
  // Called once, by start-up step 4: the per-user settings store.
  std::function<std::unique_ptr<SettingsStore>()> settingsStore;
  // The velocity spread's numbers; a seeded std::mt19937 when empty.
  std::unique_ptr<RandomSource> random;
  // Called once, at start-up: the session transport the arpeggiator can follow; none when empty or null.
  std::function<std::unique_ptr<TransportSource>()> transport;
  // Called once, after the engine is made: the input port for a MIDI keyboard; none when empty or null.
  std::function<std::unique_ptr<MidiInput>()> midiInput;
  // Where every error is shown; it must outlive the window.
  ErrorReporter* errors = nullptr;
  // Starts reading the keys of every window ("Keys from any window"); the platform's way when empty.
  std::function<std::unique_ptr<AnyWindowKeys>(AnyWindowKeys::Sink sink, std::string& why)> anyWindowKeys;
  StartChoices choices;
};

// The main window: the device, channel and velocity controls, the play-mode choice, the controller sliders,
// the status line and the menu bar, over the keyboard engine. Start-up (FormCreate) runs in the constructor,
// the exit sequence (FormDestroy) in the destructor. Handlers read the controls, call the engine and show
// the result; whatever a handler throws is shown through the error reporter and the program goes on.
class TForm1 : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kClientWidth = 517;
  static constexpr int kClientHeight = 354;

  explicit TForm1(TForm1Collaborators collaborators, QWidget* parent = nullptr);
  ~TForm1() override;

  // The start-up and exit sequences. A step that fails is shown and start-up goes on with the next one.
  void FormCreate();
  void FormDestroy();

  // Key dispatch; `key` is a Windows virtual-key code of the physical key (US legends).
  void FormKeyDown(std::uint16_t& key, ShiftState shift);
  void FormKeyUp(std::uint16_t& key, ShiftState shift);
  // A message from a MIDI keyboard: its notes play as the keys of those notes would, on the channel of the
  // `Channel` slider, in the chosen play mode.
  void MidiIn(const ShortMessage& message);

  void SelectDevice(std::int32_t n);
  std::int32_t ChooseVelocity();
  void ResetChannel();
  // Writes the settings whose loading step ran, then releases the store and the engine.
  void SaveSettings();

  // The engine's play mode for the current choice of `playmode` and `interval`.
  std::uint8_t PlayModeNumber() const;

  // Handlers.
  void deviceChange(TJVslider& sender);
  void ChannelChange(TJVslider& sender);
  void velocityChange(TJVslider& sender);
  void modulationChange(TJVslider& sender);
  void ToneChange(TJVslider& sender);
  void bendChange(TJVslider& sender);
  void panic1Click();
  void About1Click();
  void Exit1Click();
  void AnyWindowKeys1Click(bool on);
  void AppHint(const QString& hint);

  // The engine and the store; null before start-up steps 5 and 4 and after SaveSettings.
  TTastrel* Engine() const { return m_engine.get(); }
  SettingsStore* Store() const { return m_store.get(); }
  HintTracker* Hints() const { return m_hints; }
  KeyPreview* Keys() const { return m_keyPreview; }
  // The MIDI keyboard's input port; null when there is none.
  MidiInput* KeyboardInput() const;

  // The text of the credit line that About swaps in.
  static const std::string kCreditLine;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  class PanelHost;

  // The controls, by the names of the form (each control's objectName; the status line's is "show").
  QWidget* client = nullptr;  // the 517 x 354 area that the coordinates below refer to
  CaptionStrip* RxGradientCaption1 = nullptr;
  QMenuBar* MainMenu1 = nullptr;
  QMenu* File1 = nullptr;
  QAction* LoadArpeg1 = nullptr;
  QAction* SaveArpeg1 = nullptr;
  QAction* AnyWindowKeys1 = nullptr;    // "Keys from any window", checkable
  QAction* FollowTransport1 = nullptr;  // "Follow JACK Transport", checkable
  QAction* panic1 = nullptr;
  QAction* About1 = nullptr;
  QAction* Exit1 = nullptr;
  QLabel* statusLine = nullptr;
  QLabel* devname = nullptr;
  QLabel* channelname = nullptr;
  QLabel* Velocityname = nullptr;
  TJVslider* device = nullptr;
  TJVslider* Channel = nullptr;
  TJVslider* velocity = nullptr;
  TJVslider* Velrandom = nullptr;
  TJVslider* modulation = nullptr;
  TJVslider* tone = nullptr;
  TJVslider* bend = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label4 = nullptr;
  QGroupBox* playmode = nullptr;
  QButtonGroup* playmodeItems = nullptr;  // ids 0..10 in the order of the items
  QComboBox* interval = nullptr;

  // The arpeggiator group, a widget of its own with its own controls.
  ArpeggiatorPanel* apeggiator = nullptr;

  void LoadArpeg1Click();
  void SaveArpeg1Click();

  void createControls();
  void createMenu();
  void applyTabOrder();
  TTastrel& engine();
  SettingsStore& store();
  // Runs a step or handler; what it throws goes to the error reporter. Returns whether it ran through.
  // A template, so that a key's way to the engine makes no std::function (which may allocate).
  template <typename Action>
  bool guarded(Action&& action) {
    try {
      action();
      return true;
    } catch (...) {
      reportGuarded(std::current_exception());
      return false;
    }
  }
  void reportGuarded(std::exception_ptr error);
  void releaseCollaborators();
  void silenceBeforeClose();
  void createArpeggiator();
  // The status line's word for a device that gives no sound.
  void showNoSound(const std::string& why);

  std::unique_ptr<QAbstractNativeEventFilter> m_destroyedWatch;
  TForm1Collaborators m_collaborators;
  // Every error of the window goes through here: a device that refuses is boxed once, not on every key.
  DeviceRefusals m_refusals;
  ErrorReporter& m_errors;
  std::unique_ptr<SettingsStore> m_store;
  std::unique_ptr<TTastrel> m_engine;
  std::unique_ptr<PanelHost> m_panelHost;
  MidiKeyboard* m_midiKeyboard = nullptr;
  bool m_midiInFailing = false;  // the keyboard's last message was refused and shown
  HintTracker* m_hints = nullptr;
  KeyPreview* m_keyPreview = nullptr;
  // Which loading steps ran: only their values are written back at exit.
  bool m_deviceLoaded = false;
  bool m_spreadLoaded = false;
  // Counts the device opens of SelectDevice; a selection whose slider change selected the device inside it
  // leaves that open port as it is.
  std::uint64_t m_deviceOpens = 0;
  bool m_intervalLoaded = false;
  bool m_anyWindowKeysLoaded = false;
  // Reads the keys of every window while "Keys from any window" is on; null otherwise.
  std::unique_ptr<AnyWindowKeys> m_anyWindowKeys;
  bool m_followLoaded = false;
  // The device name to store: the selected device's, or the stored one while that device is missing.
  std::string m_deviceName;
  // While the device is the command line's choice, what is written back at exit is what was stored.
  std::optional<std::pair<std::int32_t, std::string>> m_storedDevice;
  bool m_destroyed = false;
  bool m_centred = false;
};

}  // namespace tastrel
