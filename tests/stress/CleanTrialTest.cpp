// The rule for whole-program trials: a trial whose JACK server overran is not judged but tried again, at most
// three times in all; the first clean one is judged; when none is clean, the test fails with the counts.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "tests/support/jack/CleanTrial.h"

namespace tastrel::test {
namespace {

TEST(CleanTrial, TrialsThatOverranAreTriedAgainAndOnlyTheCleanOneIsJudged) {
  int trials = 0;
  onCleanTrial([&](Overruns& overruns) {
    ++trials;
    const auto watch = overruns.watch([&] { return trials < 3 ? 2u : 0u; });
    EXPECT_EQ(trials, 3) << "judged although its server overran";
  });
  EXPECT_EQ(trials, 3);
}

TEST(CleanTrial, ACleanTrialIsJudgedAtOnceWithItsFailures) {
  int trials = 0;
  EXPECT_NONFATAL_FAILURE(onCleanTrial([&](Overruns& overruns) {
                            ++trials;
                            const auto watch = overruns.watch([] { return 0u; });
                            ADD_FAILURE() << "a fault of the program";
                          }),
                          "a fault of the program");
  EXPECT_EQ(trials, 1);
}

TEST(CleanTrial, ThreeTrialsThatAllOverranFailWithTheirCounts) {
  int trials = 0;
  EXPECT_NONFATAL_FAILURE(onCleanTrial([&](Overruns& overruns) {
                            ++trials;
                            const auto watch = overruns.watch([&] { return static_cast<unsigned>(trials); });
                            FAIL() << "a message lost in an overrun";
                          }),
                          "overran in every one of 3 trials (1, 2, 3 cycles)");
  EXPECT_EQ(trials, 3);
}

}  // namespace
}  // namespace tastrel::test
