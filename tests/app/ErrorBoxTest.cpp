// The error box: its text rule and its queue.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ErrorBox.h"

namespace tastrel {
namespace {

TEST(ErrorBoxText, AddsAFullStopUnlessTheLastCharacterSortsAtOrBeforeIt) {
  struct Case {
    std::string message;
    std::string shown;
  };
  const Case cases[] = {
      {"Invalid device ID", "Invalid device ID."},
      {"Done.", "Done."},
      {"What?", "What?."},  // '?' sorts after '.'
      {"Really!", "Really!"},
      {"(x)", "(x)"},
      {"a-", "a-"},
      {"path/", "path/."},
      {"12", "12."},
      {"caf\xE9", "caf\xE9."},  // Windows-1252 e acute sorts after '.'
      {"", "."},
  };
  for (const Case& c : cases) EXPECT_EQ(errorBoxText(c.message), c.shown) << c.message;
}

TEST(ErrorBox, AnErrorReportedWhileABoxIsOpenWaitsForItAndIsNotShownTwice) {
  std::vector<std::string> shown;
  int depth = 0;
  int deepest = 0;
  ErrorBox* self = nullptr;
  ErrorBox box([&](const std::string& text) {
    ++depth;
    deepest = std::max(deepest, depth);
    shown.push_back(text);
    if (text == "first." && shown.size() == 1) {
      // Work that goes on inside the box's own event loop fails too.
      self->report("second");
      self->report("first");
      self->report("second");
      self->report("third");
    }
    --depth;
  });
  self = &box;
  box.report("first");
  EXPECT_EQ(shown, (std::vector<std::string>{"first.", "second.", "third."}));
  EXPECT_EQ(deepest, 1);
  box.report("first");
  EXPECT_EQ(shown.size(), 4u);
}

TEST(ErrorBox, ExceptionTextsAreTheirWhat) {
  EXPECT_EQ(exceptionMessage(std::make_exception_ptr(std::runtime_error("Refused"))), "Refused");
  EXPECT_EQ(exceptionMessage(std::make_exception_ptr(42)), "Unknown error");
}

}  // namespace
}  // namespace tastrel
