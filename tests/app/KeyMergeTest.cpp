// Which of the two ways a window's keys come (early, or as the toolkit's events) handles each key event.
#include "app/KeyMerge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tastrel::test {
namespace {

enum class Way { Early, Toolkit };

struct Step {
  Way way;
  bool press;
  std::uint32_t time;
  std::uint32_t keycode;
  bool handled;            // expected: the way is to handle it now
  bool handleable = true;  // for the early way: it could handle the key
};

constexpr std::uint32_t kQ = 24, kW = 25, kF4 = 70;
constexpr bool kDown = true, kUp = false;

struct Case {
  const char* name;
  bool earlyWay;  // the early way is open from the start
  std::vector<Step> steps;
  std::size_t pendingAfter;
};

TEST(KeyMerge, EachKeyIsHandledOnceByTheWayThatBringsItFirstAndInTheWindowSystemsOrder) {
  const Case cases[] = {
      {"early way first",
       true,
       {{Way::Early, kDown, 100, kQ, true},
        {Way::Toolkit, kDown, 100, kQ, false},
        {Way::Early, kUp, 150, kQ, true},
        {Way::Toolkit, kUp, 150, kQ, false}},
       0},
      {"the toolkit's way first",
       true,
       {{Way::Toolkit, kDown, 100, kQ, true},
        {Way::Early, kDown, 100, kQ, false},
        {Way::Toolkit, kUp, 150, kQ, true},
        {Way::Early, kUp, 150, kQ, false}},
       0},
      {"a key left to the toolkit holds back the keys after it",
       true,
       {{Way::Early, kDown, 100, kF4, false, false},
        {Way::Early, kDown, 101, kQ, false},
        {Way::Toolkit, kDown, 100, kF4, true},
        {Way::Toolkit, kDown, 101, kQ, true},
        // Nothing waits any more: the next key goes the early way again.
        {Way::Early, kUp, 150, kQ, true},
        {Way::Toolkit, kUp, 150, kQ, false}},
       0},
      {"a key the toolkit never brings holds the others back only until it brings a later one",
       true,
       {{Way::Early, kDown, 100, kF4, false, false},
        {Way::Early, kDown, 400, kW, false},
        {Way::Toolkit, kDown, 400, kW, true},
        {Way::Early, kUp, 450, kW, true},
        {Way::Toolkit, kUp, 450, kW, false}},
       0},
      {"a key the early way never brings",
       true,
       {{Way::Toolkit, kDown, 100, kQ, true},
        {Way::Toolkit, kDown, 200, kW, true},
        {Way::Early, kDown, 200, kW, false},
        {Way::Early, kUp, 300, kW, true},
        {Way::Toolkit, kUp, 300, kW, false}},
       0},
      {"presses and releases of one key within one millisecond",
       true,
       {{Way::Early, kDown, 100, kQ, true},
        {Way::Early, kUp, 100, kQ, true},
        {Way::Early, kDown, 100, kQ, true},
        {Way::Toolkit, kDown, 100, kQ, false},
        {Way::Toolkit, kUp, 100, kQ, false},
        {Way::Toolkit, kDown, 100, kQ, false}},
       0},
      {"time stamps that wrap around",
       true,
       {{Way::Early, kDown, 0xFFFFFFF0u, kQ, true},
        {Way::Early, kUp, 5, kQ, true},
        {Way::Toolkit, kDown, 0xFFFFFFF0u, kQ, false},
        {Way::Toolkit, kUp, 5, kQ, false}},
       0},
      {"no early way: the toolkit's handles everything",
       false,
       {{Way::Toolkit, kDown, 100, kQ, true}, {Way::Toolkit, kUp, 150, kQ, true}},
       0},
      {"the early way's first key opens it",
       false,
       {{Way::Early, kDown, 100, kQ, true}, {Way::Toolkit, kDown, 100, kQ, false}},
       0},
      {"a key the other way has not brought yet stays pending",
       true,
       {{Way::Early, kDown, 100, kQ, true},
        {Way::Early, kDown, 120, kW, true},
        {Way::Toolkit, kDown, 100, kQ, false}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyMerge merge(c.earlyWay);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      const KeyMerge::Key key{s.press, s.time, s.keycode};
      const bool handled = s.way == Way::Early ? merge.early(key, s.handleable) : merge.toolkit(key);
      EXPECT_EQ(handled, s.handled) << "step " << i;
    }
    EXPECT_EQ(merge.pending(), c.pendingAfter);
  }
}

// A stall: one way brings 10,000 key events before the other brings any, many of them within one
// millisecond. Each is still handled once, whichever way runs ahead.
TEST(KeyMerge, OneWayFarAheadOfTheOtherLosesNothing) {
  std::vector<KeyMerge::Key> keys;
  for (std::uint32_t i = 0; i < 5000; ++i) {
    const std::uint32_t keycode = i % 2 == 0 ? kQ : kW;
    keys.push_back({kDown, 1000 + i / 8, keycode});
    keys.push_back({kUp, 1000 + i / 8, keycode});
  }
  for (const Way ahead : {Way::Early, Way::Toolkit}) {
    SCOPED_TRACE(ahead == Way::Early ? "the early way ahead" : "the toolkit's way ahead");
    KeyMerge merge(true);
    const auto bring = [&](Way way, const KeyMerge::Key& key) {
      return way == Way::Early ? merge.early(key, true) : merge.toolkit(key);
    };
    const Way behind = ahead == Way::Early ? Way::Toolkit : Way::Early;
    int handled = 0;
    for (const KeyMerge::Key& key : keys) handled += bring(ahead, key);
    EXPECT_EQ(handled, 10000);
    EXPECT_EQ(merge.pending(), keys.size());
    for (const KeyMerge::Key& key : keys) handled += bring(behind, key);
    EXPECT_EQ(handled, 10000) << "handled twice";
    EXPECT_EQ(merge.pending(), 0u);
  }
}

}  // namespace
}  // namespace tastrel::test
