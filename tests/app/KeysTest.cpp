// Key dispatch of the main window: play modes, velocity, channel, the key preview and focus loss.
#include <QAbstractItemView>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFocusEvent>
#include <QLabel>
#include <QMenu>
#include <QRadioButton>
#include <QTest>
#include <algorithm>
#include <set>

#include "app/ArpeggiatorPanel.h"
#include "app/KeyPreview.h"
#include "arpeggiator/qt/SuperTimer.h"
#include "controls/qt/JVslider.h"
#include "engine/Tastrel.h"
#include "tests/app/WindowFixture.h"
#include "tests/support/qt/Controls.h"

namespace tastrel::test {
namespace {

constexpr std::uint8_t kNoteOn = 0x90;
constexpr std::uint8_t kNoteOff = 0x80;

std::vector<std::uint8_t> notesOf(const std::vector<ShortMessage>& messages, std::uint8_t status) {
  std::vector<std::uint8_t> notes;
  for (const ShortMessage& m : messages)
    if (m.status == status) notes.push_back(m.data1);
  return notes;
}

// Always the largest draw and the given sign.
class FixedRandom : public RandomSource {
 public:
  explicit FixedRandom(bool up) : m_up(up) {}
  int below(int bound) override { return bound - 1; }
  bool coin() override { return m_up; }

 private:
  bool m_up;
};

TEST_F(WindowTest, ANoteKeySoundsItsNoteAndShowsTheEngineText) {
  open(std::make_unique<FixedRandom>(true));
  control<TJVslider>(*form, "Velrandom")->SetPosition(0);
  newMessages();
  press(x11::Q, Qt::Key_Q);
  EXPECT_EQ(newMessages(), (std::vector<ShortMessage>{msg(kNoteOn, 60, 90)}));
  EXPECT_EQ(control<QLabel>(*form, "show")->text().toStdString(), "C4  (v90) (T0)");
  release(x11::Q, Qt::Key_Q);
  EXPECT_EQ(newMessages(), (std::vector<ShortMessage>{msg(kNoteOff, 60, 0)}));
}

TEST_F(WindowTest, KeysArePlayedByTheirPlaceNotByTheirLegend) {
  open();
  newMessages();
  // A German layout reports Y for the key left of X; it still plays the lowest note.
  press(x11::Z, Qt::Key_Y);
  // Shift pressed in between changes Qt's key, not the physical key.
  release(x11::Z, Qt::Key_Exclam, Qt::ShiftModifier);
  EXPECT_EQ(notesOf(midi->messages(), kNoteOn), (std::vector<std::uint8_t>{48}));
  EXPECT_EQ(notesOf(midi->messages(), kNoteOff), (std::vector<std::uint8_t>{48}));
}

TEST_F(WindowTest, AutoRepeatReachesTheEngineButOnlyTheLastReleaseCounts) {
  open();
  newMessages();
  press(x11::Q, Qt::Key_Q);
  for (int i = 0; i < 5; ++i) {
    sendKey(QEvent::KeyRelease, x11::Q, Qt::Key_Q, {}, true);
    sendKey(QEvent::KeyPress, x11::Q, Qt::Key_Q, {}, true);
  }
  const std::string text = control<QLabel>(*form, "show")->text().toStdString();
  release(x11::Q, Qt::Key_Q);
  const auto messages = newMessages();
  EXPECT_EQ(notesOf(messages, kNoteOn).size(), 1u);
  EXPECT_EQ(notesOf(messages, kNoteOff).size(), 1u);
  EXPECT_EQ(text.substr(0, 4), "C4  ");
  // F4 has no held flag: every auto-repeated press steps the octave.
  press(x11::F4, Qt::Key_F4);
  sendKey(QEvent::KeyRelease, x11::F4, Qt::Key_F4, {}, true);
  sendKey(QEvent::KeyPress, x11::F4, Qt::Key_F4, {}, true);
  release(x11::F4, Qt::Key_F4);
  EXPECT_EQ(form->Engine()->Octave(), 6);
}

TEST_F(WindowTest, AMnemonicPressSeenAsShortcutOverrideReachesTheEngineOnce) {
  open();
  const ulong stamp = 777777;
  sendKey(QEvent::ShortcutOverride, x11::F4, Qt::Key_F4, {}, false, stamp);
  sendKey(QEvent::KeyPress, x11::F4, Qt::Key_F4, {}, false, stamp);
  release(x11::F4, Qt::Key_F4);
  EXPECT_EQ(form->Engine()->Octave(), 5);
  // Alt+P opens no note: the engine ignores a press with only Alt, and its release sends nothing.
  newMessages();
  sendKey(QEvent::ShortcutOverride, x11::P, Qt::Key_P, Qt::AltModifier, false, stamp + 10);
  release(x11::P, Qt::Key_P, Qt::AltModifier);
  EXPECT_TRUE(newMessages().empty());
  EXPECT_EQ(form->Keys()->keysDown(), 0u);
}

TEST_F(WindowTest, CtrlWithANoteKeySoundsNothing) {
  open();
  newMessages();
  tap(x11::Q, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_TRUE(newMessages().empty());
}

// Counts the draws; always the largest distance, upwards.
class CountingRandom : public RandomSource {
 public:
  explicit CountingRandom(int& coins) : m_coins(coins) {}
  int below(int bound) override { return bound - 1; }
  bool coin() override {
    ++m_coins;
    return true;
  }

 private:
  int& m_coins;
};

TEST_F(WindowTest, EveryKeyPressRunsAllSixStepsAndTheStatusLineShowsTheLastNoteAgain) {
  int coins = 0;
  open(std::make_unique<CountingRandom>(coins));
  control<TJVslider>(*form, "Velrandom")->SetPosition(5);
  tap(x11::Q, Qt::Key_Q);
  const std::string noteText = control<QLabel>(*form, "show")->text().toStdString();
  ASSERT_EQ(noteText.substr(0, 4), "C4  ");
  struct Case {
    const char* name;
    quint32 scanCode;
    int qtKey;
    Qt::KeyboardModifiers modifiers;
  };
  const Case cases[] = {
      {"F4 (octave up)", x11::F4, Qt::Key_F4, {}},
      {"keypad 0", 90, Qt::Key_0, Qt::KeypadModifier},
      {"Escape (no note)", 9, Qt::Key_Escape, {}},
      {"Shift alone", 50, Qt::Key_Shift, Qt::ShiftModifier},
      {"Ctrl with a note key", x11::W, Qt::Key_W, Qt::ControlModifier},
  };
  int channel = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    control<TJVslider>(*form, "Channel")->SetPosition(channel);
    control<TJVslider>(*form, "velocity")->SetPosition(40 + channel);
    control<QButtonGroup>(*form, "playmodeItems")->button(2)->setChecked(true);
    control<QLabel>(*form, "show")->setText(QStringLiteral("something else"));
    const int before = coins;
    newMessages();
    press(c.scanCode, c.qtKey, c.modifiers);
    EXPECT_TRUE(newMessages().empty());
    EXPECT_EQ(coins, before + 1);  // a velocity was drawn
    EXPECT_EQ(form->Engine()->NoteChannel(), channel);
    EXPECT_EQ(form->Engine()->NoteVelocity(), 40 + channel + 4);
    EXPECT_EQ(form->Engine()->PlayMode(), c.qtKey == Qt::Key_0 ? 0 : 2);
    EXPECT_EQ(control<QLabel>(*form, "show")->text().toStdString(), noteText);
    release(c.scanCode, c.qtKey, c.modifiers);
    ++channel;
  }
}

TEST_F(WindowTest, AMenuMnemonicTypedThroughThePlatformReachesTheEngineToo) {
  int coins = 0;
  open(std::make_unique<CountingRandom>(coins));
  form->show();
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  newMessages();
  // Alt+P chooses "&Panic": sixteen All Sound Off. The key-down steps ran once for Alt and once for P, whose
  // press the shortcut takes; the engine sounds nothing for a key with only Alt.
  QTest::keyClick(window(), Qt::Key_P, Qt::AltModifier);
  processEvents();
  const auto messages = newMessages();
  EXPECT_EQ(messages.size(), 16u);
  EXPECT_EQ(coins, 2);
  EXPECT_EQ(form->Keys()->keysDown(), 0u);
}

TEST_F(WindowTest, KeypadDigitSelectsAChordAndSoundsNothing) {
  open();
  newMessages();
  press(x11::Kp3, Qt::Key_3, Qt::KeypadModifier);
  release(x11::Kp3, Qt::Key_3, Qt::KeypadModifier);
  EXPECT_EQ(control<QButtonGroup>(*form, "playmodeItems")->checkedId(), 3);
  EXPECT_EQ(control<QButtonGroup>(*form, "playmodeItems")->checkedButton()->text().toStdString(), "Major7th");
  EXPECT_TRUE(newMessages().empty());
  EXPECT_EQ(form->Engine()->PlayMode(), 3);
  tap(x11::Z, Qt::Key_Z);
  const auto messages = newMessages();
  EXPECT_EQ(notesOf(messages, kNoteOn), (std::vector<std::uint8_t>{48, 52, 55, 59}));
  EXPECT_EQ(notesOf(messages, kNoteOff), (std::vector<std::uint8_t>{48, 52, 55, 59}));
}

TEST_F(WindowTest, KeypadKeysMapToPlayModes) {
  struct Case {
    quint32 scanCode;
    int qtKey;
    int interval;
    int item;
    int mode;
  };
  const Case cases[] = {
      {90, Qt::Key_0, 0, 0, 0},
      {x11::Kp1, Qt::Key_1, 0, 1, 1},
      {81, Qt::Key_9, 0, 9, 9},
      {x11::KpMultiply, Qt::Key_Asterisk, 3, 10, 13},
      {x11::KpMultiply, Qt::Key_Asterisk, 0, 10, 10},
      {x11::KpMultiply, Qt::Key_Asterisk, 6, 10, 16},
  };
  open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    control<QComboBox>(*form, "interval")->setCurrentIndex(c.interval);
    tap(c.scanCode, c.qtKey, Qt::KeypadModifier);
    EXPECT_EQ(control<QButtonGroup>(*form, "playmodeItems")->checkedId(), c.item);
    EXPECT_EQ(form->Engine()->PlayMode(), c.mode);
  }
  // Num Lock off: the keypad is a block of navigation keys and chooses nothing.
  control<QButtonGroup>(*form, "playmodeItems")->button(0)->setChecked(true);
  tap(x11::Kp3, Qt::Key_PageDown, Qt::KeypadModifier);
  EXPECT_EQ(control<QButtonGroup>(*form, "playmodeItems")->checkedId(), 0);
}

TEST_F(WindowTest, APlayModeChosenWhileAKeyIsHeldGovernsTheNextPressNotThatRelease) {
  open();
  newMessages();
  press(x11::Z, Qt::Key_Z);
  tap(x11::Kp1, Qt::Key_1, Qt::KeypadModifier);
  release(x11::Z, Qt::Key_Z);
  auto messages = newMessages();
  EXPECT_EQ(notesOf(messages, kNoteOn), (std::vector<std::uint8_t>{48}));
  EXPECT_EQ(notesOf(messages, kNoteOff), (std::vector<std::uint8_t>{48}));
  tap(x11::Z, Qt::Key_Z);
  messages = newMessages();
  EXPECT_EQ(notesOf(messages, kNoteOn), (std::vector<std::uint8_t>{48, 52, 55, 60}));
  EXPECT_EQ(notesOf(messages, kNoteOff), (std::vector<std::uint8_t>{48, 52, 55, 60}));
}

TEST_F(WindowTest, AChoiceMadeWithTheMouseReachesTheEngineAtTheNextPress) {
  open();
  control<QButtonGroup>(*form, "playmodeItems")->button(1)->setChecked(true);
  EXPECT_EQ(form->Engine()->PlayMode(), 0);
  newMessages();
  tap(x11::Z, Qt::Key_Z);
  EXPECT_EQ(notesOf(newMessages(), kNoteOn), (std::vector<std::uint8_t>{48, 52, 55, 60}));
}

TEST_F(WindowTest, AReleaseAfterTheChannelMovedGoesOutOnTheChannelOfItsPress) {
  open();
  newMessages();
  press(x11::Q, Qt::Key_Q);
  press(x11::Space, Qt::Key_Space);
  control<TJVslider>(*form, "Channel")->SetPosition(5);
  release(x11::Q, Qt::Key_Q);
  release(x11::Space, Qt::Key_Space);
  auto messages = newMessages();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0].status, 0x90);
  EXPECT_EQ(messages[1], msg(0xB0, 64, 64));
  EXPECT_EQ(messages[2], msg(0x80, 60, 0));
  EXPECT_EQ(messages[3], msg(0xB0, 64, 0));
  tap(x11::Q, Qt::Key_Q);
  messages = newMessages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].status, 0x95);
  EXPECT_EQ(messages[1], msg(0x85, 60, 0));
}

TEST_F(WindowTest, SpaceIsTheSustainPedal) {
  open();
  newMessages();
  tap(x11::Space, Qt::Key_Space);
  EXPECT_EQ(newMessages(), (std::vector<ShortMessage>{msg(0xB0, 64, 64), msg(0xB0, 64, 0)}));
}

struct SpreadCase {
  int velocity;
  int spread;
  int low;
  int high;
};

TEST_F(WindowTest, ChosenVelocitiesStayInTheSpreadAndInTheMidiRange) {
  const SpreadCase cases[] = {
      {120, 20, 101, 127}, {5, 20, 0, 24}, {90, 10, 81, 99},
      {64, 0, 64, 64},     {0, 0, 0, 0},   {127, 64, 64, 127},
  };
  open(std::make_unique<Mt19937RandomSource>(12345));
  for (const SpreadCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.velocity << "+-" << c.spread);
    control<TJVslider>(*form, "velocity")->SetPosition(c.velocity);
    control<TJVslider>(*form, "Velrandom")->SetPosition(c.spread);
    std::set<int> seen;
    for (int i = 0; i < 4000; ++i) {
      const int v = form->ChooseVelocity();
      ASSERT_GE(v, c.low);
      ASSERT_LE(v, c.high);
      seen.insert(v);
    }
    // Every value of the range comes up: both signs, every distance.
    EXPECT_EQ(*seen.begin(), c.low);
    EXPECT_EQ(*seen.rbegin(), c.high);
    if (c.velocity - c.spread >= 0 && c.velocity + c.spread <= 127) {
      EXPECT_EQ(seen.size(), static_cast<std::size_t>(c.high - c.low + 1));
    }
  }
}

TEST_F(WindowTest, TheChosenVelocityIsTheOneThatIsSent) {
  open(std::make_unique<FixedRandom>(false));
  control<TJVslider>(*form, "velocity")->SetPosition(10);
  control<TJVslider>(*form, "Velrandom")->SetPosition(20);
  newMessages();
  press(x11::Q, Qt::Key_Q);
  EXPECT_EQ(newMessages(), (std::vector<ShortMessage>{msg(kNoteOn, 60, 0)}));  // 10 - 19, clamped
}

// What sounds when the device changes is ended on the old device: the held keys' notes on their channels,
// the pedal, the arpeggiator's note. The keys stay held: repeats and releases reach nothing on the new one.
TEST_F(WindowTest, ADeviceChangeEndsOnTheOldDeviceWhatHeldKeysAndTheArpeggiatorSound) {
  open();
  control<QComboBox>(*form, "bpm")->setCurrentIndex(0);
  press(x11::Q, Qt::Key_Q);
  press(x11::Space, Qt::Key_Space);
  control<TJVslider>(*form, "Channel")->SetPosition(3);
  press(x11::W, Qt::Key_W);
  control<ArpeggiatorPanel>(*form, "apeggiator")
      ->timer1Timer(MidiClock::now());  // the arpeggiator's step 1, C4 on channel 4
  newMessages();
  const std::size_t before = midi->sent.size();
  control<TJVslider>(*form, "device")->SetPosition(1);
  ASSERT_EQ(midi->openDevice, 1);
  const std::vector<ShortMessage> all = midi->messages();
  const std::vector<ShortMessage> silenced(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  const std::vector<int> devices(midi->sentTo.begin() + static_cast<std::ptrdiff_t>(before),
                                 midi->sentTo.end());
  EXPECT_EQ(silenced, (std::vector<ShortMessage>{msg(0x80, 60, 0), msg(0x83, 62, 0), msg(0xB0, 64, 0),
                                                 msg(0x83, 60, 0)}));
  EXPECT_EQ(devices, (std::vector<int>(4, 0)));
  newMessages();
  for (int repeat = 0; repeat < 3; ++repeat) {
    sendKey(QEvent::KeyPress, x11::Q, Qt::Key_Q, {}, true);
    sendKey(QEvent::KeyPress, x11::Space, Qt::Key_Space, {}, true);
  }
  release(x11::Q, Qt::Key_Q);
  release(x11::W, Qt::Key_W);
  release(x11::Space, Qt::Key_Space);
  EXPECT_TRUE(newMessages().empty());
  // The arpeggiator goes on, on the new device, with nothing left to end.
  control<ArpeggiatorPanel>(*form, "apeggiator")->timer1Timer(MidiClock::now());
  EXPECT_EQ(newMessages(), (std::vector<ShortMessage>{msg(0x93, 60, 64)}));
  EXPECT_EQ(midi->sentTo.back(), 1);
  EXPECT_TRUE(errors.messages.empty());
}

TEST_F(WindowTest, ADeviceThatNoLongerTakesMessagesDoesNotStopTheChange) {
  open();
  press(x11::Q, Qt::Key_Q);
  midi->refuseSend = midi->sendCalls + 1;
  midi->refuseText = "The device is gone";
  control<TJVslider>(*form, "device")->SetPosition(1);
  EXPECT_EQ(midi->openDevice, 1);
  EXPECT_EQ(control<QLabel>(*form, "devname")->text().toStdString(), "usb midi out");
  EXPECT_TRUE(errors.messages.empty());
  newMessages();
  release(x11::Q, Qt::Key_Q);
  EXPECT_TRUE(newMessages().empty());
}

// Where the platform sends auto-repeat as presses alone (X11 with detectable auto-repeat), a release that Qt
// marks as auto-repeated is a real one that a fast re-press of the same key followed within the same
// millisecond; elsewhere it is auto-repeat's own and dropped.
TEST(KeyPreview, ReleasesMarkedAsRepeatsCountOnlyWherePressesAloneRepeat) {
  testApplication();
  struct Case {
    KeyPreview::RepeatedReleases releases;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {KeyPreview::RepeatedReleases::Real, {"down", "down", "down", "up", "down", "up"}},
      {KeyPreview::RepeatedReleases::Dropped, {"down", "down", "down", "down", "up"}},
  };
  for (const Case& c : cases) {
    QWindow window;
    std::vector<std::string> seen;
    KeyPreview preview(
        &window, [&](std::uint16_t& key, ShiftState) { seen.push_back(key == vk::Q ? "down" : "?"); },
        [&](std::uint16_t& key, ShiftState) { seen.push_back(key == vk::Q ? "up" : "?"); }, c.releases);
    const auto send = [&](QEvent::Type type, bool autoRepeat, ulong timestamp) {
      QKeyEvent event(type, Qt::Key_Q, {}, x11::Q, 0, 0, QString(), autoRepeat);
      event.setTimestamp(timestamp);
      QCoreApplication::sendEvent(&window, &event);
    };
    send(QEvent::KeyPress, false, 100);
    send(QEvent::KeyPress, false, 700);  // repeats as presses alone
    send(QEvent::KeyPress, false, 740);
    send(QEvent::KeyRelease, true, 900);  // a release and a re-press in one millisecond
    send(QEvent::KeyPress, true, 900);
    send(QEvent::KeyRelease, false, 950);
    EXPECT_EQ(seen, c.expected);
    EXPECT_EQ(preview.keysDown(), 0u);
  }
}

// Keys read early (on X11 from the program's own connection) come to the preview before Qt's events for them.
// Each key is handled once, by whichever comes first; Qt's event still goes on to the focused control.
class EarlyKeys : public ::testing::Test {
 protected:
  EarlyKeys() {
    testApplication();
    window.show();
    window.requestActivate();
    active = QTest::qWaitForWindowActive(&window);
  }
  void tapped(bool press, std::uint32_t time, std::uint32_t keycode, ShiftState shift = {}) {
    preview.earlyKey(EarlyKey{press, time, keycode, shift});
  }
  // Qt's events for a key: a press comes as a ShortcutOverride and then a KeyPress.
  void qt(QEvent::Type type, std::uint32_t time, quint32 keycode, int qtKey,
          Qt::KeyboardModifiers modifiers = {}) {
    const auto send = [&](QEvent::Type t) {
      QKeyEvent event(t, qtKey, modifiers, keycode, 0, 0, QString());
      event.setTimestamp(time);
      QCoreApplication::sendEvent(&window, &event);
    };
    if (type == QEvent::KeyPress) send(QEvent::ShortcutOverride);
    send(type);
  }
  static std::string name(std::uint16_t key) {
    if (key == vk::Q) return "Q";
    if (key == vk::W) return "W";
    if (key == vk::F4) return "F4";
    return std::to_string(key);
  }

  QWindow window;
  bool active = false;
  std::vector<std::string> seen;
  KeyPreview preview{&window,
                     [this](std::uint16_t& key, ShiftState shift) {
                       seen.push_back(name(key) + (shift.shift ? " shift" : "") + " down");
                     },
                     [this](std::uint16_t& key, ShiftState) { seen.push_back(name(key) + " up"); },
                     KeyPreview::RepeatedReleases::Real};
};

TEST_F(EarlyKeys, AKeyIsHandledOnceWhicheverWayComesFirst) {
  ASSERT_TRUE(active);
  ASSERT_EQ(QGuiApplication::focusWindow(), &window);
  tapped(true, 100, x11::Q);
  qt(QEvent::KeyPress, 100, x11::Q, Qt::Key_Q);
  // Qt's release first this time, then the early one.
  qt(QEvent::KeyRelease, 150, x11::Q, Qt::Key_Q);
  tapped(false, 150, x11::Q);
  // Shift as the early way tells it.
  tapped(true, 200, x11::W, ShiftState{true, false, false});
  qt(QEvent::KeyPress, 200, x11::W, Qt::Key_W, Qt::ShiftModifier);
  tapped(false, 260, x11::W, ShiftState{true, false, false});
  qt(QEvent::KeyRelease, 260, x11::W, Qt::Key_W, Qt::ShiftModifier);
  EXPECT_EQ(seen, (std::vector<std::string>{"Q down", "Q up", "W shift down", "W up"}));
  EXPECT_EQ(preview.keysDown(), 0u);
}

TEST_F(EarlyKeys, AKeyLeftToQtHoldsBackTheKeysAfterItSoThatNoneOvertakes) {
  ASSERT_TRUE(active);
  ASSERT_EQ(QGuiApplication::focusWindow(), &window);
  // F4's code follows Qt's key: it waits for Qt's event, and Q, pressed after it, waits behind it.
  tapped(true, 100, x11::F4);
  tapped(true, 101, x11::Q);
  EXPECT_TRUE(seen.empty());
  qt(QEvent::KeyPress, 100, x11::F4, Qt::Key_F4);
  qt(QEvent::KeyPress, 101, x11::Q, Qt::Key_Q);
  EXPECT_EQ(seen, (std::vector<std::string>{"F4 down", "Q down"}));
  // Nothing waits any more: the next key goes the early way again.
  tapped(false, 150, x11::Q);
  EXPECT_EQ(seen.back(), "Q up");
  qt(QEvent::KeyRelease, 150, x11::Q, Qt::Key_Q);
  qt(QEvent::KeyRelease, 160, x11::F4, Qt::Key_F4);
  tapped(false, 160, x11::F4);
  EXPECT_EQ(seen, (std::vector<std::string>{"F4 down", "Q down", "Q up", "F4 up"}));
}

TEST_F(EarlyKeys, KeysWaitForQtWhileThePreviewsWindowIsNotQtsFocusWindow) {
  QWindow other;
  other.show();
  other.requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  tapped(true, 100, x11::Q);
  EXPECT_TRUE(seen.empty());
  qt(QEvent::KeyPress, 100, x11::Q, Qt::Key_Q);
  EXPECT_EQ(seen, (std::vector<std::string>{"Q down"}));
}

TEST_F(EarlyKeys, AKeyQtNeverBringsHoldsTheOthersBackOnlyUntilQtBringsALaterOne) {
  ASSERT_TRUE(active);
  ASSERT_EQ(QGuiApplication::focusWindow(), &window);
  // An input method may take Qt's event for a key: F4 here, left to Qt's way, which never brings it.
  tapped(true, 100, x11::F4);
  tapped(true, 400, x11::W);
  EXPECT_TRUE(seen.empty());
  qt(QEvent::KeyPress, 400, x11::W, Qt::Key_W);
  EXPECT_EQ(seen, (std::vector<std::string>{"W down"}));
  tapped(false, 450, x11::W);
  EXPECT_EQ(seen, (std::vector<std::string>{"W down", "W up"}));
  qt(QEvent::KeyRelease, 450, x11::W, Qt::Key_W);
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(EarlyKeys, OneWayFarAheadOfTheOtherStillHandlesEachKeyOnce) {
  ASSERT_TRUE(active);
  ASSERT_EQ(QGuiApplication::focusWindow(), &window);
  // Presses, releases and re-presses of one key within one millisecond share their time stamps.
  struct Event {
    bool press;
    std::uint32_t time;
  };
  std::vector<Event> events;
  for (std::uint32_t i = 0; i < 300; ++i) {
    events.push_back({true, 1000 + i});
    events.push_back({false, 1000 + i});
  }
  for (const bool earlyFirst : {true, false}) {
    seen.clear();
    const auto early = [&] {
      for (const Event& e : events) tapped(e.press, e.time + (earlyFirst ? 0 : 1000), x11::Q);
    };
    const auto qtWay = [&] {
      for (const Event& e : events)
        qt(e.press ? QEvent::KeyPress : QEvent::KeyRelease, e.time + (earlyFirst ? 0 : 1000), x11::Q,
           Qt::Key_Q);
    };
    if (earlyFirst) {
      early();
      qtWay();
    } else {
      qtWay();
      early();
    }
    ASSERT_EQ(seen.size(), events.size()) << (earlyFirst ? "early way first" : "Qt's way first");
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], i % 2 == 0 ? "Q down" : "Q up");
  }
  EXPECT_EQ(preview.keysDown(), 0u);
}

TEST_F(WindowTest, HeldKeysAreReleasedWhenTheWindowLosesTheKeyboard) {
  open();
  newMessages();
  press(x11::Q, Qt::Key_Q);
  press(x11::Z, Qt::Key_Z);
  press(x11::Space, Qt::Key_Space);
  QFocusEvent focusOut(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
  QCoreApplication::sendEvent(window(), &focusOut);
  auto messages = newMessages();
  EXPECT_EQ(notesOf(messages, kNoteOff).size(), 2u);
  EXPECT_NE(std::find(messages.begin(), messages.end(), msg(0xB0, 64, 0)), messages.end());
  EXPECT_FALSE(form->Engine()->KeyHeld(12));
  EXPECT_FALSE(form->Engine()->SustainHeld());
  // The real releases that come later send nothing more.
  release(x11::Q, Qt::Key_Q);
  release(x11::Z, Qt::Key_Z);
  EXPECT_TRUE(notesOf(newMessages(), kNoteOff).empty());
  // The next press sounds again.
  press(x11::Q, Qt::Key_Q);
  EXPECT_EQ(notesOf(newMessages(), kNoteOn), (std::vector<std::uint8_t>{60}));
}

TEST_F(WindowTest, HeldKeysAreReleasedWhenAMenuOpens) {
  open();
  form->show();
  newMessages();
  press(x11::W, Qt::Key_W);
  control<QMenu>(*form, "File1")->popup(form->mapToGlobal(QPoint(10, 10)));
  EXPECT_EQ(notesOf(newMessages(), kNoteOff), (std::vector<std::uint8_t>{62}));
  control<QMenu>(*form, "File1")->hide();
}

TEST_F(WindowTest, TheFocusedControlStillReceivesTheKey) {
  open();
  form->show();
  control<TJVslider>(*form, "velocity")->setFocus();
  // Enter on the velocity slider returns it to its default, 0, and the engine saw the key too.
  tap(x11::Return, Qt::Key_Return);
  EXPECT_EQ(control<TJVslider>(*form, "velocity")->Position(), 0);
  EXPECT_EQ(control<QLabel>(*form, "Velocityname")->text().toStdString(), "Velocity: 0+-20");
}

// Space is the sustain pedal wherever the focus is: a focused drop-down list does not open under it (it opens
// with F4, as it does on Windows), so the keyboard stays with the notes.
TEST_F(WindowTest, SpaceOnAFocusedDropDownListSustainsAndLeavesTheListClosed) {
  open();
  form->show();
  for (QComboBox* list : {control<QComboBox>(*form, "interval"), control<QComboBox>(*form, "bpm"),
                          control<ArpeggiatorPanel>(*form, "apeggiator")->FindStepBox(1)}) {
    list->setFocus();
    ASSERT_EQ(form->focusWidget(), list);
    newMessages();
    tap(x11::Space, Qt::Key_Space);
    EXPECT_EQ(newMessages(), (std::vector<ShortMessage>{msg(0xB0, 64, 64), msg(0xB0, 64, 0)}));
    EXPECT_FALSE(list->view()->isVisible()) << list->objectName().toStdString();
    tap(x11::Q, Qt::Key_Q);
    EXPECT_EQ(newMessages().size(), 2u) << "the next key still plays";
  }
  // F4 raises the octave and leaves the focused list closed too.
  control<QComboBox>(*form, "interval")->setFocus();
  tap(x11::F4, Qt::Key_F4);
  EXPECT_EQ(form->Engine()->Octave(), 5);
  EXPECT_FALSE(control<QComboBox>(*form, "interval")->view()->isVisible());
}

// A key the program plays acts only as the note, the pedal or the step it is, wherever the focus is; the
// keys it does not play still reach the focused control.
TEST_F(WindowTest, AKeyThatPlaysNeverActsOnTheFocusedControl) {
  open();
  form->show();
  const auto typed = [&](quint32 scanCode, int qtKey, const char* text,
                         Qt::KeyboardModifiers modifiers = {}) {
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
      QKeyEvent event(type, qtKey, modifiers, scanCode, 0, 0, QString::fromLatin1(text));
      event.setTimestamp(static_cast<ulong>(QDateTime::currentMSecsSinceEpoch()));
      QCoreApplication::sendEvent(window(), &event);
    }
  };

  // The arpeggiator's box as the pedal goes down and up: it stays off, and only the pedal goes out.
  control<QCheckBox>(*form, "apeg")->setFocus();
  ASSERT_EQ(form->focusWidget(), control<QCheckBox>(*form, "apeg"));
  newMessages();
  typed(x11::Space, Qt::Key_Space, " ");
  EXPECT_FALSE(control<QCheckBox>(*form, "apeg")->isChecked());
  EXPECT_FALSE(control<TSuperTimer>(*form, "timer1")->Enabled());
  EXPECT_EQ(newMessages(), (std::vector<ShortMessage>{msg(0xB0, 64, 64), msg(0xB0, 64, 0)}));

  // A play mode chosen with the keypad survives the pedal on the focused item it replaced.
  control<QButtonGroup>(*form, "playmodeItems")->button(0)->setFocus();
  typed(x11::Kp3, Qt::Key_3, "3", Qt::KeypadModifier);
  typed(x11::Space, Qt::Key_Space, " ");
  EXPECT_EQ(control<QButtonGroup>(*form, "playmodeItems")->checkedId(), 3);

  // A note key whose letter begins a note name leaves the focused step box as it was.
  constexpr quint32 kC = 54;
  control<ArpeggiatorPanel>(*form, "apeggiator")->FindStepBox(1)->setFocus();
  const int note = control<ArpeggiatorPanel>(*form, "apeggiator")->FindStepBox(1)->currentIndex();
  newMessages();
  typed(kC, Qt::Key_C, "c");
  EXPECT_EQ(control<ArpeggiatorPanel>(*form, "apeggiator")->FindStepBox(1)->currentIndex(), note);
  EXPECT_EQ(newMessages().size(), 8u) << "C sounds its Major7th chord and ends it";

  // Keys that do not play still reach the control: Alt with a note key, the slider's arrows.
  typed(kC, Qt::Key_C, "c", Qt::AltModifier);
  EXPECT_TRUE(newMessages().empty());
  constexpr quint32 kRight = 114;
  control<TJVslider>(*form, "velocity")->setFocus();
  typed(kRight, Qt::Key_Right, "");
  EXPECT_EQ(control<TJVslider>(*form, "velocity")->Position(), 91);
}

TEST_F(WindowTest, EnterOnTheDeviceSliderKeepsTheDevice) {
  settings->set("Setup", "Device", "1");
  open();
  form->show();
  control<TJVslider>(*form, "device")->setFocus();
  midi->clearRecord();
  tap(x11::Return, Qt::Key_Return);
  EXPECT_EQ(control<TJVslider>(*form, "device")->Position(), 1);
  EXPECT_TRUE(midi->opens.empty());
  EXPECT_EQ(control<QLabel>(*form, "devname")->text().toStdString(), "usb midi out");
}

}  // namespace
}  // namespace tastrel::test
