// What assistive technology reads of the parameter slider (what it is told when the slider moves needs a
// platform with accessibility: tests/accessibility reads it over the real bus).
#include <QAccessible>
#include <QAccessibleValueInterface>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "controls/ValueText.h"
#include "controls/qt/JVslider.h"
#include "tests/support/qt/ErrorRecorder.h"
#include "text/qt/Win1252.h"

namespace tastrel {
namespace {

using K = TShowValueKind;

QAccessibleInterface& accessibleOf(TJVslider& slider) {
  QAccessibleInterface* found = QAccessible::queryAccessibleInterface(&slider);
  if (!found) throw std::logic_error("the slider has no accessible interface");
  return *found;
}

QAccessibleValueInterface& valueOf(TJVslider& slider) {
  QAccessibleValueInterface* value = accessibleOf(slider).valueInterface();
  if (!value) throw std::logic_error("the slider's interface has no value");
  return *value;
}

class SliderAccessibleTest : public ::testing::Test {
 protected:
  test::ErrorRecorder errors;
  TJVslider slider{errors};
};

TEST_F(SliderAccessibleTest, IsANamedSliderWithItsNumbers) {
  slider.setAccessibleName(QStringLiteral("Pitch Bend"));
  slider.SetMin(-10);
  slider.SetMax(30);
  slider.SetPosition(12);
  QAccessibleInterface& accessible = accessibleOf(slider);
  EXPECT_EQ(accessible.role(), QAccessible::Slider);
  EXPECT_EQ(accessible.text(QAccessible::Name).toStdString(), "Pitch Bend");
  EXPECT_EQ(valueOf(slider).currentValue().toInt(), 12);
  EXPECT_EQ(valueOf(slider).minimumValue().toInt(), -10);
  EXPECT_EQ(valueOf(slider).maximumValue().toInt(), 30);
  EXPECT_EQ(valueOf(slider).minimumStepSize().toInt(), 1);
}

// Every display kind, at both ends and inside its range: the accessible value and the description are the
// text the slider writes into its hint, and reading them writes nothing (some kinds set PositionDefault in
// ValueText).
TEST_F(SliderAccessibleTest, TheValueIsTheValueTextOfEveryKind) {
  slider.SetItems({"first", "second", "third"});
  for (int kind = 0; kind < kShowValueKindCount; ++kind) {
    for (const auto& [min, max, position] :
         {std::tuple{0, 127, 0}, std::tuple{0, 127, 127}, std::tuple{0, 127, 64}, std::tuple{-64, 63, -3},
          std::tuple{0, 2, 1}}) {
      SCOPED_TRACE("kind " + std::to_string(kind) + " at " + std::to_string(position));
      slider.SetParams(position == min ? max : min, min, max);
      slider.SetShowvalue(static_cast<K>(kind));
      slider.SetPosition(position);  // the change path writes the hint
      const std::int32_t keptDefault = slider.PositionDefault() == max ? min : max;
      slider.SetPositionDefault(keptDefault);
      const QAccessibleInterface& accessible = accessibleOf(slider);
      EXPECT_EQ(toWin1252(accessible.text(QAccessible::Value)), slider.Hint());
      EXPECT_EQ(toWin1252(accessible.text(QAccessible::Description)), slider.Hint());
      EXPECT_EQ(slider.PositionDefault(), keptDefault);
    }
  }
}

TEST_F(SliderAccessibleTest, ASliderThatKeepsItsHintReadsItsItemOrNumber) {
  slider.SetChangeToHint(false);
  slider.SetHint("Change MIDI output");
  slider.SetParams(0, -1, 5);
  slider.SetItems({"synthesizer", "port A", "port B"});  // items count from Min
  const QAccessibleInterface& accessible = accessibleOf(slider);
  EXPECT_EQ(accessible.text(QAccessible::Value).toStdString(), "port A");
  slider.SetPosition(4);
  EXPECT_EQ(accessible.text(QAccessible::Value).toStdString(), "4");
  slider.setAccessibleDescription(QStringLiteral("Where the notes go"));
  EXPECT_EQ(accessible.text(QAccessible::Description).toStdString(), "Where the notes go");
  EXPECT_EQ(slider.Hint(), "Change MIDI output");
}

// A value set by assistive technology is a move by the user: clamped, the handlers run as for a released
// thumb, and what they throw reaches the reporter instead of the caller.
TEST_F(SliderAccessibleTest, AValueSetThroughItIsAMoveByTheUser) {
  std::vector<std::string> log;
  slider.OnScroll = [&](TJVslider&, int code, std::int32_t& position) {
    log.push_back("scroll " + std::to_string(code) + " " + std::to_string(position));
  };
  slider.OnChange = [&](TJVslider& s) {
    log.push_back("change " + std::to_string(s.Position()) + " " + s.Hint());
    if (s.Position() == 5) throw std::runtime_error("no device");
  };
  valueOf(slider).setCurrentValue(500);
  EXPECT_EQ(log, (std::vector<std::string>{"scroll 4 127", "change 127 127/127", "scroll 8 127"}));
  log.clear();
  valueOf(slider).setCurrentValue(5);
  EXPECT_EQ(slider.Position(), 5);
  EXPECT_EQ(log, (std::vector<std::string>{"scroll 4 5", "change 5 5/127"}));
  EXPECT_EQ(errors.messages, std::vector<std::string>{"no device"});
}

}  // namespace
}  // namespace tastrel
