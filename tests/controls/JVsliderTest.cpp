/*
 * Drives a TJVslider through property writes and through hand-made Qt key, mouse and wheel events,
 * then compares its state and an ordered log of its notifications with exact expectations. The
 * order is the main point: for a user's move the scroll handler runs first and may replace the
 * target, then the position is written and clamped, the hint is rewritten and OnChange runs.
 * Writes by code skip the scroll step. Tests clear the log after their preparation, so it holds
 * just the notifications of the action under test.
 */
#include "controls/qt/JVslider.h"

#include <QApplication>
#include <QKeyEvent>
#include <QStyle>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/locale/CommaLocale.h"
#include "tests/support/qt/ErrorRecorder.h"
#include "tests/support/qt/ScrollBarParts.h"
#include "text/qt/Win1252.h"

namespace tastrel {
namespace {

using K = TShowValueKind;

// A slider whose notifications write one line each into a log.
class SliderTest : public ::testing::Test {
 protected:
  // The change line takes both Position and Hint from the slider at the moment of the call, so a
  // hint that was still old when OnChange ran would show up in the log.
  void SetUp() override {
    slider.OnChange = [this](TJVslider& s) {
      log.push_back("change " + std::to_string(s.Position()) + " " + s.Hint());
    };
    // The line is written before scrollTo replaces the position. The log therefore shows the
    // target the slider proposed, even when it ends up somewhere else.
    slider.OnScroll = [this](TJVslider&, int code, std::int32_t& position) {
      log.push_back("scroll " + std::to_string(code) + " " + std::to_string(position));
      if (scrollTo) position = *scrollTo;
    };
    slider.OnKeyUp = [this](TJVslider&, std::uint16_t& key, Qt::KeyboardModifiers) {
      log.push_back("keyup " + std::to_string(key));
      if (keyUpBecomes) key = *keyUpBecomes;
    };
  }

  // sendEvent delivers the event before it returns, so a test can check the position and the log
  // right after the call without running an event loop.
  void press(int qtKey, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent event(QEvent::KeyPress, qtKey, modifiers);
    QApplication::sendEvent(&slider, &event);
  }
  void release(int qtKey, bool autoRepeat = false) {
    QKeyEvent event(QEvent::KeyRelease, qtKey, Qt::NoModifier, QString(), autoRepeat);
    QApplication::sendEvent(&slider, &event);
  }

  test::ErrorRecorder errors;  // before the slider, which reports to it
  TJVslider slider{errors};
  std::vector<std::string> log;
  // Empty leaves the proposed position alone. Once set, it applies to all later scroll
  // notifications, the end of scroll included, until it is reset.
  std::optional<std::int32_t> scrollTo;
  // Replaces the code of any released key while it is set. The log line above is written first and
  // keeps the original code.
  std::optional<std::uint16_t> keyUpBecomes;
};

using Log = std::vector<std::string>;

TEST_F(SliderTest, ConstructionState) {
  TJVslider fresh(errors);
  EXPECT_EQ(fresh.Min(), 0);
  EXPECT_EQ(fresh.Max(), 127);
  EXPECT_EQ(fresh.Position(), 0);
  EXPECT_EQ(fresh.SmallChange(), 1);
  EXPECT_EQ(fresh.LargeChange(), 16);
  EXPECT_EQ(fresh.Showvalue(), K::svkPerMax);
  EXPECT_TRUE(fresh.ChangeToHint());
  EXPECT_TRUE(fresh.AutoDefault());
  EXPECT_EQ(fresh.CtrlNo(), 0);
  EXPECT_EQ(fresh.CtrlNoHex(), "$00");
  EXPECT_EQ(fresh.PositionDefault(), 0);
  EXPECT_EQ(fresh.Hint(), "");  // no change has happened yet
  EXPECT_TRUE(fresh.toolTip().isEmpty());
  EXPECT_TRUE(fresh.Items().empty());
  EXPECT_EQ(fresh.width(), 150);
  EXPECT_EQ(fresh.orientation(), Qt::Horizontal);
  EXPECT_TRUE(fresh.focusPolicy() & Qt::TabFocus);
}

TEST_F(SliderTest, HintIsRewrittenBeforeOnChangeRuns) {
  slider.SetPosition(5);
  EXPECT_EQ(log, (Log{"change 5 5/127"}));
  EXPECT_EQ(slider.toolTip(), "5/127");
  EXPECT_EQ(slider.statusTip(), "5/127");
  EXPECT_EQ(slider.value(), 5);

  slider.SetPosition(5);  // no move, no change
  slider.SetPosition(500);
  slider.SetPosition(-500);
  // Clamps to 0, where the slider already stands, so this write adds no line to the log.
  slider.SetPosition(std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(log, (Log{"change 5 5/127", "change 127 127/127", "change 0 0/127"}));
}

// The hint is made anew by a move or by writing Showvalue, not by writing the range, the items or
// ChangeToHint. That is why "0/100" outlives the return to Max 127 until the position moves to 5.
TEST_F(SliderTest, RangeWritesWithoutMoveKeepTheOldHint) {
  slider.SetMax(100);
  slider.SetShowvalue(K::svkPerMax);
  EXPECT_EQ(slider.Hint(), "0/100");
  slider.SetMax(127);
  EXPECT_EQ(slider.Hint(), "0/100");
  slider.SetItems({"a"});
  slider.SetChangeToHint(true);
  EXPECT_EQ(slider.Hint(), "0/100");
  slider.SetPosition(5);
  EXPECT_EQ(slider.Hint(), "5/127");
  EXPECT_EQ(log, (Log{"change 5 5/127"}));  // writing Showvalue notifies nobody
}

// A range write notifies just when it pushes the position. Max 50 pulls 90 down to 50 and logs a
// change, while Min 20 leaves 50 where it is and logs nothing.
TEST_F(SliderTest, RangeWritesClampPositionAndRunTheChangePath) {
  slider.SetPosition(90);
  log.clear();
  slider.SetMax(50);
  EXPECT_EQ(slider.Position(), 50);
  slider.SetMin(20);
  EXPECT_EQ(slider.Position(), 50);
  // Puts the position on the lower bound, so that raising Min to 30 has to push it up.
  slider.SetPosition(20);
  slider.SetMin(30);
  EXPECT_EQ(slider.Position(), 30);
  slider.SetMax(30);  // Max may equal Min
  EXPECT_EQ(log, (Log{"change 50 50/50", "change 20 20/50", "change 30 30/50"}));
  EXPECT_EQ(slider.Min(), 30);
  EXPECT_EQ(slider.Max(), 30);
}

TEST_F(SliderTest, RangeWritesThatInvertTheRangeChangeNothing) {
  slider.SetMin(10);
  slider.SetMax(40);
  slider.SetPosition(20);
  log.clear();
  const auto unchanged = [&] {
    EXPECT_EQ(slider.Min(), 10);
    EXPECT_EQ(slider.Max(), 40);
    EXPECT_EQ(slider.Position(), 20);
    EXPECT_EQ(slider.Hint(), "20/40");
  };
  // The first two writes miss by one: Max 9 lies just under Min 10, and Min 41 just over Max 40.
  // Equal bounds are allowed, so these are the nearest values that must be refused.
  for (auto write : std::vector<std::function<void()>>{[&] { slider.SetMax(9); }, [&] { slider.SetMin(41); },
                                                       [&] { slider.SetParams(20, 5, 4); }}) {
    try {
      write();
      // Reached when the write returns without throwing. An exception of another type is not
      // caught here and fails the test as well.
      ADD_FAILURE() << "no error";
    } catch (const EScrollbarError& error) {
      EXPECT_STREQ(error.what(), "Scrollbar property out of range");
    }
    unchanged();
  }
  EXPECT_TRUE(log.empty());
}

// A kind brings its own LargeChange, and svkPan and svkNote also write a PositionDefault,
// replacing what the kind before had set. Position stays at 64 throughout, which is why OnChange
// has no reason to run although the hint changes.
TEST_F(SliderTest, ShowvalueSetsLargeChangeAndHintWithoutNotifying) {
  slider.SetPosition(64);
  log.clear();
  slider.SetShowvalue(K::svkPan);
  EXPECT_EQ(slider.Hint(), "MID");
  EXPECT_EQ(slider.LargeChange(), 10);
  EXPECT_EQ(slider.PositionDefault(), 64);
  EXPECT_TRUE(log.empty());
  slider.SetShowvalue(K::svkNote);
  EXPECT_EQ(slider.Hint(), "160");
  EXPECT_EQ(slider.LargeChange(), 12);
  EXPECT_EQ(slider.PositionDefault(), 48);
  slider.SetShowvalue(K::svkFilter);
  EXPECT_EQ(slider.LargeChange(), 1);
}

TEST_F(SliderTest, WithoutChangeToHintNoHintAndNoForcedDefault) {
  slider.SetChangeToHint(false);
  slider.SetHint("Change MIDI output");
  slider.SetPositionDefault(5);
  // The position goes up by one for each kind, from 0 to 4. These moves account for the four log
  // lines expected below, since writing Showvalue adds none.
  for (K kind : {K::svkPan, K::svkNote, K::svk14, K::svkLFO}) {
    slider.SetShowvalue(kind);
    slider.SetPosition(slider.Position() + 1);
  }
  EXPECT_EQ(slider.Hint(), "Change MIDI output");
  EXPECT_EQ(slider.PositionDefault(), 5);
  EXPECT_EQ(log.size(), 4u);
  // ValueText itself still applies the kind's default.
  EXPECT_EQ(slider.ValueText(), "Trp _/\xAF\\_");
  // Asking for the text has a side effect: the default goes from 5 to 0 here, although
  // ChangeToHint is off and the slider was not written to.
  EXPECT_EQ(slider.PositionDefault(), 0);
}

// The clamp uses the range at the moment of writing and keeps no memory of the wish: 200 becomes
// 127 and stays 127 after Max grows to 300.
TEST_F(SliderTest, PositionDefaultIsClampedWhenWritten) {
  slider.SetPositionDefault(200);
  EXPECT_EQ(slider.PositionDefault(), 127);
  slider.SetMax(300);
  EXPECT_EQ(slider.PositionDefault(), 127);
  slider.SetPositionDefault(-5);
  EXPECT_EQ(slider.PositionDefault(), 0);
  EXPECT_EQ(slider.Position(), 0);
  EXPECT_TRUE(log.empty());

  // A default left outside by a later range write is clamped when it reaches Position.
  slider.SetPositionDefault(127);
  slider.SetMax(100);
  EXPECT_EQ(slider.PositionDefault(), 127);
  slider.SetPosition(1);
  slider.ResetToDefault();
  EXPECT_EQ(slider.Position(), 100);

  // The defaults that kinds write go through the same clamp.
  slider.SetMax(48);
  slider.SetShowvalue(K::svkNoteName);
  EXPECT_EQ(slider.PositionDefault(), 48);
  // svkPerMax writes no default of its own. SetMin(50) below pushes the position from 48 to 50 and
  // so makes a new text; with a kind that writes its default, this would overwrite the 48 that has
  // to be left below Min here.
  slider.SetShowvalue(K::svkPerMax);
  slider.SetMax(60);
  slider.SetMin(50);
  EXPECT_EQ(slider.PositionDefault(), 48);
  // The default of this kind is 48, which lies below Min 50 and is therefore raised to 50.
  slider.SetShowvalue(K::svkNote);
  EXPECT_EQ(slider.PositionDefault(), 50);
}

struct HexCase {
  const char* text;
  std::int32_t ctrlNo;
  const char* hex;
};

// The text may start with one '$' and takes digits of either case. The value is read as 32
// unsigned bits and kept as a signed number, so FFFFFFFF becomes -1. Leading zeros don't count
// toward the size: $000000001 is valid with nine digits, but 100000000 needs a 33rd bit and is
// refused. Reading back gives capitals and at least two digits, as in $0A.
TEST_F(SliderTest, CtrlNoHexConversions) {
  const HexCase valid[] = {
      {"7f", 127, "$7F"},
      {"$0a", 10, "$0A"},
      {"100", 256, "$100"},
      {"ff", 255, "$FF"},
      {"0", 0, "$00"},
      {"$000000001", 1, "$01"},
      {"FFFFFFFF", -1, "$FFFFFFFF"},
      {"$80000000", std::numeric_limits<std::int32_t>::min(), "$80000000"},
      {"7fffffff", std::numeric_limits<std::int32_t>::max(), "$7FFFFFFF"},
  };
  for (const HexCase& c : valid) {
    slider.SetCtrlNoHex(c.text);
    EXPECT_EQ(slider.CtrlNo(), c.ctrlNo) << c.text;
    EXPECT_EQ(slider.CtrlNoHex(), c.hex) << c.text;
  }
  const std::pair<std::int32_t, const char*> numbers[] = {
      {0, "$00"}, {5, "$05"}, {4096, "$1000"}, {-1, "$FFFFFFFF"}};
  for (const auto& [number, hex] : numbers) {
    slider.SetCtrlNo(number);
    EXPECT_EQ(slider.CtrlNoHex(), hex);
  }

  // A known value, $21 in hex, that has to survive the failing writes below.
  slider.SetCtrlNo(33);
  // The message quotes the text after a '$' has been put in front where it was missing. An empty
  // text and a lone "$" therefore give the same message, and "$$1" is quoted unchanged.
  const std::pair<const char*, const char*> invalid[] = {
      {"", "'$' is not a valid integer value"},
      {"$", "'$' is not a valid integer value"},
      {" 7f", "'$ 7f' is not a valid integer value"},
      {"7f ", "'$7f ' is not a valid integer value"},
      {"-1", "'$-1' is not a valid integer value"},
      {"+1", "'$+1' is not a valid integer value"},
      {"g1", "'$g1' is not a valid integer value"},
      {"$$1", "'$$1' is not a valid integer value"},
      {"0x10", "'$0x10' is not a valid integer value"},
      {"100000000", "'$100000000' is not a valid integer value"},
  };
  for (const auto& [text, message] : invalid) {
    try {
      slider.SetCtrlNoHex(text);
      ADD_FAILURE() << "no error for '" << text << "'";
    } catch (const EConvertError& error) {
      EXPECT_STREQ(error.what(), message);
    }
    EXPECT_EQ(slider.CtrlNo(), 33);
    EXPECT_EQ(slider.CtrlNoHex(), "$21");
  }
}

// The item shown is the one at Position - Min. With Min at -2, position 0 is index 2 and shows C,
// and position 1 is index 3, one past the end until D is added.
TEST_F(SliderTest, ItemsCountFromMinAndAreOwnedInPlace) {
  slider.SetMin(-2);
  slider.SetItems({"A", "B", "C"});
  slider.SetShowvalue(K::svkItems);
  EXPECT_EQ(slider.Hint(), "C");
  slider.SetPosition(-2);
  EXPECT_EQ(slider.Hint(), "A");
  slider.SetPosition(1);
  EXPECT_EQ(slider.Hint(), "Out of Range");
  // Items() gives access to the slider's own list, so the new entry is in place without a call to
  // SetItems.
  slider.Items().push_back("D");
  EXPECT_EQ(slider.Hint(), "Out of Range");  // writing the list refreshes nothing
  // Writing position 1 again would be no move and would leave the old hint, so the slider has to
  // go away and come back.
  slider.SetPosition(2);
  slider.SetPosition(1);
  EXPECT_EQ(slider.Hint(), "D");
  EXPECT_EQ(slider.Items().size(), 4u);

  // Kind first, items after, as a stored form applies them: the hint waits for the next move.
  TJVslider loaded(errors);
  loaded.SetShowvalue(K::svkItems);
  loaded.SetItems({" channel 1", " channel 2"});
  EXPECT_EQ(loaded.Hint(), "Out of Range");
  loaded.SetPosition(1);
  EXPECT_EQ(loaded.Hint(), " channel 2");
}

// The split is at the first bar, and later bars stay in the status tip. Without a bar, both tips
// get the whole text.
TEST_F(SliderTest, HintSplitsIntoToolTipAndStatusTip) {
  slider.SetHint("Velocity|Velocity of the notes");
  EXPECT_EQ(slider.Hint(), "Velocity|Velocity of the notes");
  EXPECT_EQ(slider.toolTip(), "Velocity");
  EXPECT_EQ(slider.statusTip(), "Velocity of the notes");
  slider.SetHint("a|b|c");
  EXPECT_EQ(slider.toolTip(), "a");
  EXPECT_EQ(slider.statusTip(), "b|c");
  // The hint is held as Windows-1252 bytes, where 0x96 is the en dash. It has to be converted to
  // Unicode on its way to Qt, while Hint() gives back the bytes.
  slider.SetHint("Tempo \x96 fast");
  EXPECT_EQ(slider.toolTip(), QString::fromUtf8("Tempo \u2013 fast"));
  EXPECT_EQ(slider.statusTip(), slider.toolTip());
  slider.SetHint("");
  EXPECT_TRUE(slider.toolTip().isEmpty());
}

TEST_F(SliderTest, EnterRestoresTheDefaultThenEndsTheScroll) {
  slider.SetPosition(90);
  log.clear();
  release(Qt::Key_Return);
  EXPECT_EQ(slider.Position(), 0);
  EXPECT_EQ(slider.Hint(), "0/127");
  EXPECT_EQ(log, (Log{"keyup 13", "change 0 0/127", "scroll 8 0"}));

  // Already at the default: no change, the end of scroll still goes out.
  log.clear();
  // Key_Enter is the key on the number pad. It reaches the handlers with the same code 13 as the
  // main Return key.
  release(Qt::Key_Enter);
  EXPECT_EQ(log, (Log{"keyup 13", "scroll 8 0"}));

  // Without AutoDefault the position stays.
  slider.SetPosition(7);
  slider.SetAutoDefault(false);
  log.clear();
  release(Qt::Key_Return);
  EXPECT_EQ(slider.Position(), 7);
  EXPECT_EQ(log, (Log{"keyup 13", "scroll 8 7"}));
}

// The kind's own default: a pan slider (the window's bend slider) returns to the middle.
TEST_F(SliderTest, EnterReturnsAPanSliderToTheMiddle) {
  slider.SetShowvalue(K::svkPan);
  slider.SetPosition(100);
  // Counted from the middle at 64: 100 - 64 = 36 to the right.
  EXPECT_EQ(slider.Hint(), "R36");
  log.clear();
  release(Qt::Key_Return);
  EXPECT_EQ(slider.Position(), 64);
  EXPECT_EQ(log, (Log{"keyup 13", "change 64 MID", "scroll 8 64"}));

  // On a range that ends below 64 the default is clamped whenever the text is made.
  slider.SetMax(40);
  slider.SetPosition(10);
  // Making the text for position 10 wrote the pan default of 64 again, and the clamp to Max turned
  // it into 40.
  EXPECT_EQ(slider.PositionDefault(), 40);
  release(Qt::Key_Return);
  EXPECT_EQ(slider.Position(), 40);
  // The middle stays at 64 even though the range now ends at 40, so the text is 64 - 40 = 24 to
  // the left.
  EXPECT_EQ(slider.Hint(), "L24");
}

TEST_F(SliderTest, EnterEdgeCases) {
  slider.SetPositionDefault(10);
  slider.SetPosition(90);
  log.clear();

  keyUpBecomes = 0;  // consumed by the handler
  // A key code of 0 stops all that follows the handler: the default is not restored, and no end of
  // scroll goes out either.
  release(Qt::Key_Return);
  EXPECT_EQ(slider.Position(), 90);
  EXPECT_EQ(log, (Log{"keyup 13"}));

  // The handler may turn another key into Enter.
  keyUpBecomes = vk::Return;
  log.clear();
  release(Qt::Key_A);
  EXPECT_EQ(log, (Log{"keyup 65", "change 10 10/127", "scroll 8 10"}));

  // What the scroll handler does to the end-of-scroll position is dropped.
  keyUpBecomes.reset();
  slider.SetPosition(90);
  // The fixture's handler writes 50 into the position it is handed with code 8. The slider must
  // still end at its default of 10.
  scrollTo = 50;
  log.clear();
  release(Qt::Key_Return);
  EXPECT_EQ(slider.Position(), 10);
  EXPECT_EQ(log, (Log{"keyup 13", "change 10 10/127", "scroll 8 10"}));

  // Pressing Enter and the releases of auto-repeat do nothing.
  scrollTo.reset();
  slider.SetPosition(90);
  log.clear();
  press(Qt::Key_Return);
  release(Qt::Key_Return, true);
  EXPECT_EQ(slider.Position(), 90);
  EXPECT_TRUE(log.empty());
}

struct KeyCase {
  int qtKey;
  std::int32_t from;
  int code;
  std::int32_t to;
};

// The range starts below zero so that a page up from 10 can reach 10 - 16 = -6 unclamped. The last
// four cases stand at or near a bound: 95 + 16 = 111 is cut to 100, and a step outward from a
// bound stays there.
TEST_F(SliderTest, KeysFollowTheScrollTable) {
  slider.SetMin(-20);
  slider.SetMax(100);
  const KeyCase cases[] = {
      {Qt::Key_Right, 10, scLineDown, 11},     {Qt::Key_Down, 10, scLineDown, 11},
      {Qt::Key_Left, 10, scLineUp, 9},         {Qt::Key_Up, 10, scLineUp, 9},
      {Qt::Key_PageDown, 10, scPageDown, 26},  {Qt::Key_PageUp, 10, scPageUp, -6},
      {Qt::Key_Home, 10, scTop, -20},          {Qt::Key_End, 10, scBottom, 100},
      {Qt::Key_Left, -20, scLineUp, -20},      {Qt::Key_Right, 100, scLineDown, 100},
      {Qt::Key_PageDown, 95, scPageDown, 100}, {Qt::Key_PageUp, -15, scPageUp, -20},
  };
  for (const KeyCase& c : cases) {
    slider.SetPosition(c.from);
    log.clear();
    press(c.qtKey);
    EXPECT_EQ(slider.Position(), c.to) << "key " << c.qtKey << " from " << c.from;
    // The scroll handler gets the target already clamped, and it is called even when the slider
    // can't move. The change line follows just for a real move.
    Log expected{"scroll " + std::to_string(c.code) + " " + std::to_string(c.to)};
    if (c.to != c.from)
      expected.push_back("change " + std::to_string(c.to) + " " + std::to_string(c.to) + "/100");
    EXPECT_EQ(log, expected) << "key " << c.qtKey << " from " << c.from;
  }
  // The release of a scrolling key ends the scroll.
  slider.SetPosition(10);
  log.clear();
  release(Qt::Key_Right);
  EXPECT_EQ(log, (Log{"keyup 39", "scroll 8 10"}));
}

// The key handler runs first and decides which key the slider acts on; the scroll handler then
// decides where that key's step ends. The presses build on one another, from 10 to 11, then 42,
// then 127.
TEST_F(SliderTest, KeyHandlersMayAlterTheMove) {
  std::optional<std::uint16_t> keyDownBecomes;
  std::vector<std::uint16_t> seen;
  slider.OnKeyDown = [&](TJVslider&, std::uint16_t& key, Qt::KeyboardModifiers) {
    seen.push_back(key);
    if (keyDownBecomes) key = *keyDownBecomes;
  };
  slider.SetPosition(10);
  log.clear();

  keyDownBecomes = 0;
  press(Qt::Key_Right);
  EXPECT_EQ(slider.Position(), 10);
  keyDownBecomes = vk::Right;
  press(Qt::Key_Left);
  EXPECT_EQ(slider.Position(), 11);
  keyDownBecomes.reset();
  // The step proposes 12, as the log shows, but the slider goes to 42. The next step is counted
  // from there and proposes 43.
  scrollTo = 42;
  press(Qt::Key_Right);
  EXPECT_EQ(slider.Position(), 42);
  scrollTo = 1000;  // clamped when written
  press(Qt::Key_Right);
  EXPECT_EQ(slider.Position(), 127);
  // A letter reaches the key handler but starts no scroll, so the 1000 still waiting in scrollTo
  // is not used.
  press(Qt::Key_X);
  EXPECT_EQ(slider.Position(), 127);
  EXPECT_EQ(seen, (std::vector<std::uint16_t>{vk::Right, vk::Left, vk::Right, vk::Right, 'X'}));
  EXPECT_EQ(log, (Log{"scroll 1 11", "change 11 11/127", "scroll 1 12", "change 42 42/127", "scroll 1 43",
                      "change 127 127/127"}));
}

TEST_F(SliderTest, ErrorInAUserActionIsReportedAndTheProgramGoesOn) {
  // Counts down on each change, so with 1 the next change throws and the later ones pass until the
  // test sets it again.
  int throws = 1;
  slider.OnChange = [&](TJVslider& s) {
    log.push_back("change " + s.Hint());
    if (throws-- > 0) throw std::runtime_error("boom");
  };
  // The exception leaves OnChange inside the slider's event handling. It has to be caught there
  // and passed to the reporter, because Qt's event delivery is not made to carry exceptions.
  press(Qt::Key_Right);
  EXPECT_EQ(slider.Position(), 1);  // what was done before the error stays done
  EXPECT_EQ(slider.Hint(), "1/127");
  EXPECT_EQ(errors.messages, (std::vector<std::string>{"boom"}));
  press(Qt::Key_Right);
  EXPECT_EQ(slider.Position(), 2);
  EXPECT_EQ(log, (Log{"scroll 1 1", "change 1/127", "scroll 1 2", "change 2/127"}));
  EXPECT_EQ(errors.messages.size(), 1u);  // the second press ran through

  throws = 1;
  release(Qt::Key_Return);  // back to 0 through ResetToDefault
  EXPECT_EQ(errors.messages, (std::vector<std::string>{"boom", "boom"}));
  EXPECT_EQ(slider.Position(), 0);

  // A write by code hands the error to the caller.
  throws = 1;
  // Unlike the key events above, a direct call must not reach the reporter, so the count of
  // messages stays at two. The position is written before OnChange runs and is not rolled back.
  EXPECT_THROW(slider.SetPosition(3), std::runtime_error);
  EXPECT_EQ(slider.Position(), 3);
  EXPECT_EQ(errors.messages.size(), 2u);
}

TEST_F(SliderTest, EachSliderReportsToTheReporterItWasMadeWith) {
  test::ErrorRecorder otherErrors;
  TJVslider other(otherErrors);
  other.OnChange = [](TJVslider&) { throw std::runtime_error("other"); };
  slider.OnChange = [](TJVslider&) { throw std::runtime_error("this"); };
  QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
  // Sent by hand because press() always goes to the fixture's slider.
  QApplication::sendEvent(&other, &right);
  press(Qt::Key_Right);
  EXPECT_EQ(otherErrors.messages, (std::vector<std::string>{"other"}));
  EXPECT_EQ(errors.messages, (std::vector<std::string>{"this"}));
}

// A reporter that fails itself must not take the event loop down: the user's change stays done.
TEST_F(SliderTest, AReporterThatThrowsIsContained) {
  // Records the message before it throws, so the test can tell a reporter that was called and
  // failed from one that was not called at all.
  struct FailingReporter : ErrorReporter {
    void report(const std::string& message) override {
      seen.push_back(message);
      throw std::runtime_error("no box");
    }
    std::vector<std::string> seen;
  } failing;
  TJVslider bar(failing);
  bar.OnChange = [](TJVslider&) { throw std::runtime_error("boom"); };
  QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
  EXPECT_NO_THROW(QApplication::sendEvent(&bar, &right));
  EXPECT_EQ(bar.Position(), 1);
  EXPECT_EQ(failing.seen, (std::vector<std::string>{"boom"}));
}

QRect subControl(TJVslider& slider, QStyle::SubControl part) {
  return test::scrollBarPart(slider, part);
}

// A click is a press and a release. The press makes the step, with its scroll and change lines,
// and the release adds the closing line with code 8 at the position reached.
TEST_F(SliderTest, MouseActionsFollowTheScrollTable) {
  std::vector<std::string> mouse;
  slider.onMouseDown = [&](TJVslider&, Qt::MouseButton button, Qt::KeyboardModifiers, int x, int y) {
    mouse.push_back("down " + std::to_string(button) + " " + std::to_string(x) + " " + std::to_string(y));
  };
  slider.onMouseUP = [&](TJVslider&, Qt::MouseButton button, Qt::KeyboardModifiers, int x, int y) {
    mouse.push_back("up " + std::to_string(button) + " " + std::to_string(x) + " " + std::to_string(y));
  };
  // The rectangles below depend on the slider's laid-out size, so it is shown before they are
  // asked for.
  slider.show();
  const QRect addLine = subControl(slider, QStyle::SC_ScrollBarAddLine);
  const QRect addPage = subControl(slider, QStyle::SC_ScrollBarAddPage);
  ASSERT_TRUE(addLine.isValid());
  ASSERT_TRUE(addPage.isValid());

  QTest::mouseClick(&slider, Qt::LeftButton, Qt::NoModifier, addLine.center());
  EXPECT_EQ(slider.Position(), 1);
  EXPECT_EQ(log, (Log{"scroll 1 1", "change 1 1/127", "scroll 8 1"}));
  const std::string at = std::to_string(addLine.center().x()) + " " + std::to_string(addLine.center().y());
  EXPECT_EQ(mouse, (std::vector<std::string>{"down 1 " + at, "up 1 " + at}));

  log.clear();
  // The rectangle is asked for again, because the track areas beside the thumb change as the thumb
  // moves. The page step is LargeChange: 1 + 16 = 17.
  QTest::mouseClick(&slider, Qt::LeftButton, Qt::NoModifier,
                    subControl(slider, QStyle::SC_ScrollBarAddPage).center());
  EXPECT_EQ(slider.Position(), 17);
  EXPECT_EQ(log, (Log{"scroll 3 17", "change 17 17/127", "scroll 8 17"}));

  log.clear();
  QTest::mouseClick(&slider, Qt::LeftButton, Qt::NoModifier,
                    subControl(slider, QStyle::SC_ScrollBarSubLine).center());
  EXPECT_EQ(slider.Position(), 16);
  EXPECT_EQ(log, (Log{"scroll 0 16", "change 16 16/127", "scroll 8 16"}));

  // The scroll handler may change where a click goes.
  scrollTo = 100;
  log.clear();
  QTest::mouseClick(&slider, Qt::LeftButton, Qt::NoModifier,
                    subControl(slider, QStyle::SC_ScrollBarSubPage).center());
  // The click proposed 16 - 16 = 0 and the handler made it 100. The base scroll bar's value and
  // thumb position have to follow, or it would go on from a different place than Position says.
  EXPECT_EQ(slider.Position(), 100);
  EXPECT_EQ(slider.value(), 100);
  EXPECT_EQ(slider.sliderPosition(), 100);
  EXPECT_EQ(log.front(), "scroll 2 0");
}

// Held in the track, the mouse pages toward the pointer until the thumb is under it: page steps only, each
// of LargeChange, then the end-scroll at the release.
TEST_F(SliderTest, HoldingTheMouseInTheTrackPagesUntilTheThumbIsUnderThePointer) {
  // A wide track and small pages put several steps between the thumb's start and the pointer.
  slider.resize(600, 16);
  slider.SetLargeChange(10);
  slider.show();
  log.clear();
  const QPoint pointer(500, 8);
  QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, pointer);
  // Until the paging has stopped by itself.
  std::size_t seen = 0;
  // Ends once a whole wait has added no line to the log. The test on zero keeps the loop from
  // ending before anything was logged, and the 100 rounds keep a slider that pages for ever from
  // hanging the test.
  for (int rounds = 0; rounds < 100 && (seen == 0 || log.size() != seen); ++rounds) {
    seen = log.size();
    QTest::qWait(700);  // longer than the repeat's first delay
  }
  // Measured before the release, so it shows where the paging stopped by itself.
  const QRect thumb = subControl(slider, QStyle::SC_ScrollBarSlider);
  QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, pointer);
  EXPECT_TRUE(thumb.contains(pointer)) << "thumb " << thumb.left() << ".." << thumb.right();
  std::int32_t expected = 0;
  std::vector<std::string> scrolls;
  for (const std::string& line : log)
    if (line.rfind("scroll", 0) == 0) scrolls.push_back(line);
  // At least two page steps and the end of scroll; with fewer, the mouse would not have repeated
  // at all.
  ASSERT_GE(scrolls.size(), 3u);
  // The last line is left out because it is the end of scroll. The others must be page steps that
  // rise by exactly 10, so a jump, a line step or a repeated target fails here.
  for (std::size_t i = 0; i + 1 < scrolls.size(); ++i) {
    expected += 10;
    EXPECT_EQ(scrolls[i], "scroll 3 " + std::to_string(expected));
  }
  EXPECT_EQ(scrolls.back(), "scroll 8 " + std::to_string(expected));
  EXPECT_EQ(slider.Position(), expected);
}

// The step to 1 stays done although its handler throws. The repeat has to end with the error, or
// the user would get a new message for each further step while the button is down.
TEST_F(SliderTest, ErrorWhileAnArrowIsHeldStopsTheRepeat) {
  int changes = 0;
  slider.OnChange = [&](TJVslider&) {
    ++changes;
    throw std::runtime_error("no device");
  };
  slider.show();
  const QPoint arrow = subControl(slider, QStyle::SC_ScrollBarAddLine).center();
  QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, arrow);
  // Long past the base's first repeat delay; without the stop the arrow would keep stepping.
  QTest::qWait(1000);
  QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, arrow);
  EXPECT_EQ(slider.Position(), 1);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(errors.messages, (std::vector<std::string>{"no device"}));
}

TEST_F(SliderTest, DraggingTheThumbTracksThenReportsThePosition) {
  slider.show();
  const QRect thumb = subControl(slider, QStyle::SC_ScrollBarSlider);
  ASSERT_TRUE(thumb.isValid());
  QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, thumb.center());
  // During a drag Qt reports the held button in buttons() and leaves button() empty, since no
  // button changed with the move. The event is built the same way here.
  QMouseEvent move(QEvent::MouseMove, QPointF(thumb.center() + QPoint(30, 0)),
                   slider.mapToGlobal(QPointF(thumb.center() + QPoint(30, 0))), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(&slider, &move);
  // Where a shift of 30 pixels leads depends on the style and the size, so the position is read
  // back and the log is compared with it.
  const std::int32_t dragged = slider.Position();
  EXPECT_GT(dragged, 0);
  QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, thumb.center() + QPoint(30, 0));
  const std::string p = std::to_string(dragged);
  // While the thumb moves, code 5 goes out before the change. The release reports the same
  // position with codes 4 and 8 and makes no second change.
  EXPECT_EQ(log, (Log{"scroll 5 " + p, "change " + p + " " + p + "/127", "scroll 4 " + p, "scroll 8 " + p}));
}

TEST_F(SliderTest, MouseMoveIsReportedWithoutAButtonHeld) {
  std::vector<std::pair<int, int>> moves;
  slider.onMouseMove = [&](TJVslider&, Qt::KeyboardModifiers, int x, int y) { moves.emplace_back(x, y); };
  slider.show();
  QMouseEvent move(QEvent::MouseMove, QPointF(40, 5), slider.mapToGlobal(QPointF(40, 5)), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&slider, &move);
  EXPECT_EQ(moves, (std::vector<std::pair<int, int>>{{40, 5}}));
  EXPECT_EQ(slider.Position(), 0);
}

// One notch is 120 units, and turning toward the user, a negative delta, raises the position. Two
// notches at once, 240, go from 11 back to 9. Half notches are added up: the first 60 does nothing
// and the second completes the step to 8.
TEST_F(SliderTest, WheelMovesOneLineANotch) {
  slider.SetPosition(10);
  log.clear();
  const auto wheel = [&](int delta) {
    QWheelEvent event(QPointF(5, 5), slider.mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, delta),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&slider, &event);
  };
  wheel(-120);
  EXPECT_EQ(slider.Position(), 11);
  wheel(240);
  EXPECT_EQ(slider.Position(), 9);
  wheel(60);
  EXPECT_EQ(slider.Position(), 9);
  wheel(60);
  EXPECT_EQ(slider.Position(), 8);
  EXPECT_EQ(log.front(), "scroll 1 11");
}

// This goes past SetPosition straight to the base's value. Position, hint and OnChange have to
// follow all the same, and no scroll line appears because no scroll action took place.
TEST_F(SliderTest, ForeignValueWritesStillRunTheChangePath) {
  slider.setValue(33);  // as the base's own context menu does
  EXPECT_EQ(slider.Position(), 33);
  EXPECT_EQ(slider.Hint(), "33/127");
  EXPECT_EQ(log, (Log{"change 33 33/127"}));
}

// The application object takes the C library's locale from the user's environment; hints stay as they are.
TEST_F(SliderTest, HintNumbersIgnoreTheLocale) {
  const test::CommaLocaleScope locale;
  ASSERT_FALSE(locale.name().empty()) << "no German locale installed; scripts/install-deps generates one";
  // Makes sure the locale really alters number output; otherwise the checks below would pass
  // without testing anything.
  ASSERT_TRUE(test::CommaLocaleScope::changesNumbers());
  // Seven-digit numbers, so that a thousands separator from the locale would show in the hint.
  slider.SetMin(-2000000);
  slider.SetMax(2000000);
  slider.SetPosition(-1234567);
  EXPECT_EQ(slider.Hint(), "-1234567/2000000");
  EXPECT_EQ(slider.toolTip().toStdString(), "-1234567/2000000");
  slider.SetShowvalue(K::svkRndPitch);
  slider.SetPosition(30);
  EXPECT_EQ(slider.Hint(), "1200");
  slider.SetCtrlNoHex("7fffffff");
  EXPECT_EQ(slider.CtrlNo(), 2147483647);
  EXPECT_EQ(slider.CtrlNoHex(), "$7FFFFFFF");
}

// The codes are Windows virtual key codes: 0xBC is the comma, 0x64 is the 4 on the number pad and
// 0x14 is Caps Lock. The keypad modifier is what tells that 4 from the one in the top row, which
// would be 0x34.
TEST_F(SliderTest, KeyHandlersSeeEveryKeyWithItsCode) {
  std::vector<std::uint16_t> downs;
  std::vector<std::uint16_t> ups;
  slider.OnKeyDown = [&](TJVslider&, std::uint16_t& key, Qt::KeyboardModifiers) { downs.push_back(key); };
  slider.OnKeyUp = [&](TJVslider&, std::uint16_t& key, Qt::KeyboardModifiers) { ups.push_back(key); };
  QTest::keyClick(&slider, Qt::Key_Comma);
  QTest::keyClick(&slider, Qt::Key_4, Qt::KeypadModifier);
  QTest::keyClick(&slider, Qt::Key_CapsLock);
  EXPECT_EQ(downs, (std::vector<std::uint16_t>{0xBC, 0x64, 0x14}));
  EXPECT_EQ(ups, downs);
  EXPECT_EQ(slider.Position(), 0);  // none of them moves the slider
}

}  // namespace
}  // namespace tastrel
