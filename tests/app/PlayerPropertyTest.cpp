// Seeded random sessions of what a player does, through the real window offscreen, over two recording
// devices. A receiver per device follows every note and every pedal; when the session ends (every key up,
// the arpeggiator off) nothing may still sound and no pedal may be down, and no press may have sounded a
// note that a repeat of it sounded again. All Sound Off ends nothing here, except that the arpeggiator's
// switch-off ends the one note its last tick sounded. A failing session is shrunk and printed.
//
// Every session runs twice: with "Keys from any window" off, and on. While it is on, each key the window gets
// comes once more, in either order, as a key of any window; while the keyboard is at another program's
// window, keys come that way alone, and a change of focus ends nothing. While it is off, keys of other
// windows must play nothing.
//
// TASTREL_PLAYER_SESSIONS (default 150) and TASTREL_PLAYER_SEED (default fixed) set the run; scripts/fuzz
// runs many more.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QWindow>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/AnyWindowKeys.h"
#include "app/ArpeggiatorPanel.h"
#include "app/KeyPreview.h"
#include "app/frmmain.h"
#include "arpeggiator/qt/SuperTimer.h"
#include "controls/qt/JVslider.h"
#include "engine/RandomSource.h"
#include "engine/Tastrel.h"
#include "keys/VirtualKeys.h"
#include "keys/qt/KeyTranslation.h"
#include "tests/support/qt/Controls.h"
#include "tests/support/qt/ErrorRecorder.h"
#include "tests/support/qt/MemorySettingsStore.h"
#include "tests/support/qt/QtTestApp.h"
#include "tests/support/qt/WindowUnderTest.h"
#include "tests/support/recording/RecordingMidiService.h"

namespace tastrel::test {
namespace {

// The native scan code of a key of the main block, the function row or the keypad (no extended key) given by
// its X11 keycode: that keycode, or on Windows the set-1 scan code, which for these keys is the evdev code
// (the X11 keycode - 8).
constexpr quint32 nativeScanCode(quint32 x11Keycode) {
#if defined(_WIN32)
  return x11Keycode - 8;
#else
  return x11Keycode;
#endif
}

// A key as X11 delivers it: the keycode (evdev + 8), Qt's key, and Qt's keypad mark.
struct Key {
  const char* name;
  quint32 scanCode;
  int qtKey;
  bool keypad = false;
};

// The note keys (both keys of every shared offset among them), keys that play nothing, the engine's
// function keys, the space bar and the keypad's play-mode keys.
const Key kKeys[] = {
    {"Z", 52, Qt::Key_Z},
    {"S", 39, Qt::Key_S},
    {"X", 53, Qt::Key_X},
    {"D", 40, Qt::Key_D},
    {"C", 54, Qt::Key_C},
    {"V", 55, Qt::Key_V},
    {"G", 42, Qt::Key_G},
    {"B", 56, Qt::Key_B},
    {"H", 43, Qt::Key_H},
    {"N", 57, Qt::Key_N},
    {"J", 44, Qt::Key_J},
    {"M", 58, Qt::Key_M},
    {"Q", 24, Qt::Key_Q},
    {",", 59, Qt::Key_Comma},
    {"2", 11, Qt::Key_2},
    {"L", 46, Qt::Key_L},
    {"W", 25, Qt::Key_W},
    {".", 60, Qt::Key_Period},
    {"3", 12, Qt::Key_3},
    {";", 47, Qt::Key_Semicolon},
    {"E", 26, Qt::Key_E},
    {"/", 61, Qt::Key_Slash},
    {"R", 27, Qt::Key_R},
    {"5", 14, Qt::Key_5},
    {"T", 28, Qt::Key_T},
    {"Y", 29, Qt::Key_Y},
    {"I", 31, Qt::Key_I},
    {"P", 33, Qt::Key_P},
    {"[", 34, Qt::Key_BracketLeft},
    {"\\", 51, Qt::Key_Backslash},
    {"A", 38, Qt::Key_A},
    {"1", 10, Qt::Key_1},
    {"-", 20, Qt::Key_Minus},
    {"F3", 69, Qt::Key_F3},
    {"F4", 70, Qt::Key_F4},
    {"F7", 73, Qt::Key_F7},
    {"F8", 74, Qt::Key_F8},
    {"Space", 65, Qt::Key_Space},
    {"Kp0", 90, Qt::Key_0, true},
    {"Kp1", 87, Qt::Key_1, true},
    {"Kp3", 89, Qt::Key_3, true},
    {"Kp8", 80, Qt::Key_8, true},
    {"Kp*", 63, Qt::Key_Asterisk, true},
};
constexpr int kKeyCount = static_cast<int>(std::size(kKeys));

const char* const kPatternFiles[] = {"good/base.tsq", "good/out-of-range.tsq", "example.tsq"};

enum class Kind {
  KeyDown,   // a press, or an auto-repeat where the key is down already
  KeyUp,     // a release, where the key is down
  Channel,   // the channel slider moved
  Device,    // the device slider moved
  Velocity,  // the velocity slider moved (0 included: a note-on of velocity 0 sounds nothing)
  Mode,      // a play-mode item chosen with the mouse
  Interval,  // an interval chosen with the mouse
  FocusOut,  // the window loses the keyboard to another program's window
  FocusIn,   // the window gets the keyboard back
  Menu,      // a menu opens and closes
  Panic,
  Arpeggiator,  // the check box clicked
  Tick,         // a step of the arpeggiator, while it is on
  StepBox,      // a step box changed
  LoadPattern,
  StrayNoteOn,  // a note-on that nothing ends: never drawn, it shows that a stuck note is caught
};

struct Action {
  Kind kind;
  int a = 0;  // the key, the position, the item, the tag or the file
  int b = 0;  // the modifiers of a key, the value of a step box
};

// In the modifier bits of a key action: the key of any window comes before Qt's event of it.
constexpr int kRawFirst = 8;

Qt::KeyboardModifiers modifiersOf(int bits) {
  Qt::KeyboardModifiers modifiers;
  if (bits & 1) modifiers |= Qt::ShiftModifier;
  if (bits & 2) modifiers |= Qt::ControlModifier;
  if (bits & 4) modifiers |= Qt::AltModifier;
  return modifiers;
}

std::string describe(const Action& action) {
  const auto modifiers = [](int bits) {
    std::string text;
    if (bits & 1) text += "Shift+";
    if (bits & 2) text += "Ctrl+";
    if (bits & 4) text += "Alt+";
    return text;
  };
  switch (action.kind) {
    case Kind::KeyDown:
      return "down " + modifiers(action.b) + kKeys[action.a].name +
             (action.b & kRawFirst ? " (raw first)" : "");
    case Kind::KeyUp:
      return "up " + modifiers(action.b) + kKeys[action.a].name +
             (action.b & kRawFirst ? " (raw first)" : "");
    case Kind::Channel:
      return "channel slider " + std::to_string(action.a);
    case Kind::Device:
      return "device slider " + std::to_string(action.a);
    case Kind::Velocity:
      return "velocity slider " + std::to_string(action.a);
    case Kind::Mode:
      return "play mode item " + std::to_string(action.a);
    case Kind::Interval:
      return "interval item " + std::to_string(action.a);
    case Kind::FocusOut:
      return "focus to another window";
    case Kind::FocusIn:
      return "focus back to the window";
    case Kind::Menu:
      return "menu opened and closed";
    case Kind::Panic:
      return "Panic";
    case Kind::Arpeggiator:
      return "arpeggiator check box";
    case Kind::Tick:
      return "arpeggiator tick";
    case Kind::StepBox:
      return "step box " + std::to_string(action.a) + " := " + std::to_string(action.b);
    case Kind::LoadPattern:
      return std::string("load ") + kPatternFiles[action.a];
    case Kind::StrayNoteOn:
      return "a stray note-on";
  }
  return "?";
}

std::vector<Action> randomSession(std::mt19937& random, int length) {
  const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  std::vector<Action> session;
  for (int i = 0; i < length; ++i) {
    const int roll = pick(0, 99);
    // Mostly keys, without modifiers; a held key often repeats.
    const int modifiers = (pick(0, 9) < 8 ? 0 : pick(1, 7)) | (pick(0, 1) ? kRawFirst : 0);
    if (roll < 38)
      session.push_back({Kind::KeyDown, pick(0, kKeyCount - 1), modifiers});
    else if (roll < 70)
      session.push_back({Kind::KeyUp, pick(0, kKeyCount - 1), modifiers});
    else if (roll < 74)
      session.push_back({Kind::Channel, pick(0, 15)});
    else if (roll < 77)
      session.push_back({Kind::Device, pick(0, 1)});
    else if (roll < 79)
      session.push_back({Kind::Velocity, pick(0, 2) == 0 ? 0 : pick(1, 127)});
    else if (roll < 81)
      session.push_back({Kind::Mode, pick(0, 10)});
    else if (roll < 82)
      session.push_back({Kind::Interval, pick(0, 6)});
    else if (roll < 83)
      session.push_back({pick(0, 1) ? Kind::FocusOut : Kind::FocusIn});
    else if (roll < 84)
      session.push_back({Kind::Menu});
    else if (roll < 85)
      session.push_back({Kind::Panic});
    else if (roll < 88)
      session.push_back({Kind::Arpeggiator});
    else if (roll < 96)
      session.push_back({Kind::Tick});
    else if (roll < 99)
      session.push_back({Kind::StepBox, pick(1, 32), pick(-1, 127)});
    else
      session.push_back({Kind::LoadPattern, pick(0, static_cast<int>(std::size(kPatternFiles)) - 1)});
  }
  return session;
}

class FixedSeedRandom : public RandomSource {
 public:
  int below(int bound) override { return std::uniform_int_distribution<int>(0, bound - 1)(m_random); }
  bool coin() override { return std::uniform_int_distribution<int>(0, 1)(m_random) == 1; }

 private:
  std::mt19937 m_random{7};
};

// Follows what one device sounds: the notes per channel and each channel's pedal.
struct Receiver {
  std::set<std::pair<int, int>> sounding;
  std::array<bool, 16> pedal{};

  // Returns the note a note-on starts, if it starts one.
  std::optional<std::pair<int, int>> take(const ShortMessage& m) {
    const int channel = m.status & 0x0F;
    const int kind = m.status & 0xF0;
    const std::pair<int, int> note{channel, m.data1};
    if (kind == 0x90 && m.data2 > 0) {
      sounding.insert(note);
      return note;
    }
    if (kind == 0x80 || kind == 0x90) sounding.erase(note);
    if (kind == 0xB0 && m.data1 == 64) pedal[static_cast<std::size_t>(channel)] = m.data2 >= 64;
    return std::nullopt;
  }
};

// Runs one session; returns what went wrong, empty when nothing did.
// The virtual-key code a key of any window carries for a key of the table.
std::uint16_t rawCodeOf(const Key& key) {
  if (key.keypad && key.qtKey >= Qt::Key_0 && key.qtKey <= Qt::Key_9)
    return static_cast<std::uint16_t>(vk::Numpad0 + (key.qtKey - Qt::Key_0));
  if (key.qtKey >= Qt::Key_F1 && key.qtKey <= Qt::Key_F12)
    return static_cast<std::uint16_t>(vk::F1 + (key.qtKey - Qt::Key_F1));
  return virtualKeyOfNativeCode(nativeScanCode(key.scanCode));
}

ShiftState rawStateOf(int bits) {
  return ShiftState{(bits & 1) != 0, (bits & 4) != 0, (bits & 2) != 0};
}

std::string runSession(const std::vector<Action>& session, bool listening) {
  WindowUnderTest under;
  if (listening) under.settings->set("Setup", "AnyWindowKeys", "1");
  const std::shared_ptr<RecordingLog>& log = under.midi;
  log->devices = {"Synth A", "Synth B"};
  under.settings->set("setup", "bpm", "0");
  const ErrorRecorder& errors = under.errors;
  under.open(std::make_unique<FixedSeedRandom>());
  std::unique_ptr<TForm1>& form = under.form;
  QWindow* window = form->windowHandle();

  std::array<Receiver, 2> receivers;
  std::size_t taken = 0;
  std::optional<std::pair<int, std::pair<int, int>>> arpeggioNote;  // device, note of the last tick
  std::string fault;
  // Feeds the receivers what was sent since the last call; returns the notes it started.
  const auto receive = [&] {
    std::vector<std::pair<int, std::pair<int, int>>> started;
    for (; taken < log->sent.size(); ++taken) {
      const int device = log->sentTo[taken];
      if (const auto note = receivers[static_cast<std::size_t>(device)].take(log->sent[taken].message))
        started.push_back({device, *note});
    }
    return started;
  };

  std::vector<bool> down(kKeyCount, false);
  std::vector<bool> sounded(kKeyCount, false);  // whether the key's press, or a repeat of it, sounded a note
  ulong clock = 1000;
  bool foreign = false;  // the keyboard is at another program's window
  const auto sendQtKey = [&](QEvent::Type type, int key, int modifiers, bool autoRepeat) {
    Qt::KeyboardModifiers qtModifiers = modifiersOf(modifiers);
    if (kKeys[key].keypad) qtModifiers |= Qt::KeypadModifier;
    QKeyEvent event(type, kKeys[key].qtKey, qtModifiers, nativeScanCode(kKeys[key].scanCode), 0, 0, QString(),
                    autoRepeat);
    event.setTimestamp(clock);
    QCoreApplication::sendEvent(window, &event);
  };
  // The key as any window's keys bring it; with the item off it reaches the preview all the same, which
  // must let it go.
  const auto sendRawKey = [&](bool press, int key, int modifiers) {
    const AnyWindowKeys::Key raw{press, static_cast<std::uint32_t>(clock),
                                 nativeScanCode(kKeys[key].scanCode), rawStateOf(modifiers),
                                 rawCodeOf(kKeys[key])};
    if (listening)
      under.anyWindowKeys->key(raw);
    else
      form->Keys()->anyWindowKey(raw);
  };
  // One physical key event: Qt's event where the window has the keyboard (an auto-repeat brings Qt's alone),
  // and the same event as a key of any window.
  const auto sendKey = [&](QEvent::Type type, int key, int modifiers, bool autoRepeat) {
    ++clock;
    const bool press = type != QEvent::KeyRelease;
    const bool raw = !autoRepeat;
    if (raw && (modifiers & kRawFirst)) sendRawKey(press, key, modifiers);
    if (!foreign) sendQtKey(type, key, modifiers, autoRepeat);
    if (raw && !(modifiers & kRawFirst)) sendRawKey(press, key, modifiers);
  };
  const auto forgetHeldKeys = [&] {
    // The keys went to another window or a popup: this window sees neither their repeats nor releases.
    std::fill(down.begin(), down.end(), false);
    std::fill(sounded.begin(), sounded.end(), false);
  };

  std::size_t step = 0;
  const auto perform = [&](const Action& action) {
    receive();
    switch (action.kind) {
      case Kind::KeyDown: {
        if (foreign && !listening) {
          // Keys typed into another program play nothing.
          const std::size_t before = log->sendCalls;
          sendKey(QEvent::KeyPress, action.a, action.b, false);
          sendKey(QEvent::KeyRelease, action.a, action.b, false);
          if (log->sendCalls != before) fault = "a key of another window played with the item off";
          break;
        }
        const bool repeat = down[static_cast<std::size_t>(action.a)];
        // There, a held key repeats nothing this program sees.
        if (foreign && repeat) break;
        // Auto-repeat as Qt gives it without the X server's help: a release and a press, both marked.
        if (repeat) sendKey(QEvent::KeyRelease, action.a, action.b, true);
        sendKey(QEvent::KeyPress, action.a, action.b, repeat);
        down[static_cast<std::size_t>(action.a)] = true;
        const auto started = receive();
        // A repeat may sound what its press did not (the press had exactly Alt or Ctrl), never again.
        if (!started.empty() && sounded[static_cast<std::size_t>(action.a)])
          fault = "an auto-repeat of " + std::string(kKeys[action.a].name) + " sounded a note again";
        if (!started.empty()) sounded[static_cast<std::size_t>(action.a)] = true;
        std::set<std::pair<int, std::pair<int, int>>> once(started.begin(), started.end());
        if (once.size() != started.size()) fault = "one press sounded a note twice";
        break;
      }
      case Kind::KeyUp:
        if (!down[static_cast<std::size_t>(action.a)]) break;
        sendKey(QEvent::KeyRelease, action.a, action.b, false);
        down[static_cast<std::size_t>(action.a)] = false;
        sounded[static_cast<std::size_t>(action.a)] = false;
        break;
      case Kind::Channel:
        control<TJVslider>(*form, "Channel")->SetPosition(action.a);
        break;
      case Kind::Device:
        control<TJVslider>(*form, "device")->SetPosition(action.a);
        break;
      case Kind::Velocity:
        control<TJVslider>(*form, "velocity")->SetPosition(action.a);
        break;
      case Kind::Mode:
        control<QButtonGroup>(*form, "playmodeItems")->button(action.a)->setChecked(true);
        break;
      case Kind::Interval:
        control<QComboBox>(*form, "interval")->setCurrentIndex(action.a);
        break;
      case Kind::FocusOut: {
        if (foreign) break;
        QFocusEvent focusOut(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
        QCoreApplication::sendEvent(window, &focusOut);
        emit qGuiApp->focusWindowChanged(nullptr);
        foreign = true;
        // While listening the held keys go on there, and their releases come from there.
        if (!listening) forgetHeldKeys();
        break;
      }
      case Kind::FocusIn:
        foreign = false;
        break;
      case Kind::Menu:
        foreign = false;
        control<QMenu>(*form, "File1")->popup(QPoint(0, 0));
        control<QMenu>(*form, "File1")->hide();
        forgetHeldKeys();
        break;
      case Kind::Panic:
        control<QAction>(*form, "panic1")->trigger();
        break;
      case Kind::Arpeggiator: {
        const bool wasOn = control<QCheckBox>(*form, "apeg")->isChecked();
        control<QCheckBox>(*form, "apeg")->click();
        // The session steps the arpeggiator itself, so that every run of it is the same.
        control<TSuperTimer>(*form, "timer1")->SetEnabled(false);
        receive();
        if (wasOn) {
          if (arpeggioNote)
            receivers[static_cast<std::size_t>(arpeggioNote->first)].sounding.erase(arpeggioNote->second);
          arpeggioNote.reset();
        }
        break;
      }
      case Kind::Tick: {
        if (!control<QCheckBox>(*form, "apeg")->isChecked()) break;
        control<ArpeggiatorPanel>(*form, "apeggiator")->timer1Timer(MidiClock::now());
        const auto started = receive();
        if (!started.empty()) arpeggioNote = started.back();
        break;
      }
      case Kind::StepBox:
        control<ArpeggiatorPanel>(*form, "apeggiator")->FindStepBox(action.a)->setCurrentIndex(action.b);
        break;
      case Kind::LoadPattern:
        control<ArpeggiatorPanel>(*form, "apeggiator")
            ->LoadPattern(QString::fromStdString(std::string(TASTREL_TEST_DATA_DIR) + "/patterns/" +
                                                 kPatternFiles[action.a]));
        break;
      case Kind::StrayNoteOn:
        form->Engine()->SendShort(0x90, 100, 1);
        break;
    }
  };

  for (; step < session.size() && fault.empty(); ++step) perform(session[step]);
  // The end of the session: every key up, the arpeggiator off.
  for (int key = 0; key < kKeyCount && fault.empty(); ++key)
    if (down[static_cast<std::size_t>(key)]) perform({Kind::KeyUp, key, 0});
  if (fault.empty() && control<QCheckBox>(*form, "apeg")->isChecked()) perform({Kind::Arpeggiator});
  receive();

  if (fault.empty()) {
    // The first few of what was left on, by device and channel (1..16).
    for (std::size_t device = 0; device < receivers.size() && fault.size() < 400; ++device) {
      for (const auto& [channel, note] : receivers[device].sounding) {
        fault += "device " + std::to_string(device) + " channel " + std::to_string(channel + 1) + " note " +
                 std::to_string(note) + " still sounds; ";
      }
      for (int channel = 0; channel < 16; ++channel)
        if (receivers[device].pedal[static_cast<std::size_t>(channel)])
          fault += "device " + std::to_string(device) + " channel " + std::to_string(channel + 1) +
                   " pedal still down; ";
    }
  }
  if (fault.empty() && !errors.messages.empty()) fault = "error shown: " + errors.messages.front();
  form.reset();
  return fault;
}

// Drops pieces of a failing session, largest first, as long as it still fails, until no single step can go.
void shrinkPass(std::vector<Action>& session, bool listening) {
  for (std::size_t chunk = std::max<std::size_t>(session.size() / 2, 1); chunk >= 1; chunk /= 2) {
    for (std::size_t at = 0; at + chunk <= session.size();) {
      std::vector<Action> shorter(session.begin(), session.begin() + static_cast<std::ptrdiff_t>(at));
      shorter.insert(shorter.end(), session.begin() + static_cast<std::ptrdiff_t>(at + chunk), session.end());
      if (!runSession(shorter, listening).empty())
        session = std::move(shorter);
      else
        at += chunk;
    }
  }
}

std::vector<Action> shrink(std::vector<Action> session, bool listening) {
  std::size_t before = 0;
  while (before != session.size()) {
    before = session.size();
    shrinkPass(session, listening);
  }
  return session;
}
int envInt(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value ? std::atoi(value) : fallback;
}

TEST(PlayerSessions, EveryNoteAndPedalEndsAndNoPressSoundsTwice) {
  testApplication();
  const int sessions = envInt("TASTREL_PLAYER_SESSIONS", 150);
  const auto seed = static_cast<std::uint32_t>(envInt("TASTREL_PLAYER_SEED", 20261224));
  std::mt19937 random(seed);
  for (int n = 0; n < sessions; ++n) {
    const std::vector<Action> session = randomSession(random, 160);
    for (const bool listening : {false, true}) {
      const std::string fault = runSession(session, listening);
      if (fault.empty()) continue;
      const std::vector<Action> shortest = shrink(session, listening);
      std::string steps;
      for (const Action& action : shortest) steps += "  " + describe(action) + "\n";
      FAIL() << "session " << n << " of seed " << seed << (listening ? ", keys from any window on" : "")
             << ": " << fault << "\nshrunk to " << shortest.size()
             << " steps (then every key up and the arpeggiator off): " << runSession(shortest, listening)
             << "\n"
             << steps;
    }
  }
}

// The receivers see a stuck note, and shrinking leaves only the step that makes it.
TEST(PlayerSessions, AStuckNoteIsCaughtAndShrunkToItsCause) {
  testApplication();
  std::mt19937 random(5);
  std::vector<Action> session = randomSession(random, 80);
  ASSERT_EQ(runSession(session, false), "");
  const Action stray{Kind::StrayNoteOn};
  session.insert(session.begin() + 40, stray);
  EXPECT_NE(runSession(session, false).find("channel 1 note 100 still sounds"), std::string::npos);
  const std::vector<Action> shortest = shrink(session, false);
  ASSERT_EQ(shortest.size(), 1u);
  EXPECT_EQ(shortest.front().kind, Kind::StrayNoteOn);
}

}  // namespace
}  // namespace tastrel::test
