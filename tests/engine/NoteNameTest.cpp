#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "engine/Tastrel.h"

namespace tastrel {
namespace {

struct NameCase {
  std::int32_t number;
  const char* name;
};

TEST(NoteName, NamesPitchClassAndOctaveWithATrailingBlank) {
  const NameCase cases[] = {
      {60, "C4 "},  {61, "C#4 "},  {62, "D4 "},   {63, "D#4 "}, {64, "E4 "},    {65, "F4 "},
      {66, "F#4 "}, {67, "G4 "},   {68, "G#4 "},  {69, "A4 "},  {70, "A#4 "},   {71, "B4 "},
      {0, "C-1 "},  {11, "B-1 "},  {12, "C0 "},   {127, "G9 "}, {152, "G#11 "}, {166, "A#12 "},
      {-1, "B-2 "}, {-12, "C-2 "}, {-13, "B-3 "}, {-7, "F-2 "}, {-26, "A#-4 "},
  };
  for (const auto& c : cases) EXPECT_EQ(TTastrel::NoteName(c.number), c.name) << c.number;
}

TEST(NoteName, ExtremeNumbersDoNotOverflow) {
  EXPECT_EQ(TTastrel::NoteName(INT_MAX), "G178956969 ");
  EXPECT_EQ(TTastrel::NoteName(INT_MIN), "E-178956972 ");
}

}  // namespace
}  // namespace tastrel
