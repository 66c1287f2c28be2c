// The controller number's hexadecimal text on a real TJVslider (Qt offscreen).
// Input: the text written to CtrlNoHex.
// Properties: no crash or undefined behaviour; a text that converts sets CtrlNo to the value of its hex
// digits
// ("$" put in front unless it starts with one) and CtrlNoHex to "$" and at least two uppercase digits of it,
// which converts back to the same CtrlNo; a text that does not convert throws EConvertError naming the
// converted text and leaves CtrlNo and CtrlNoHex as they were.
#include <QApplication>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "controls/qt/JVslider.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/support/PrivateHome.h"
#include "text/IntText.h"

using tastrel::fuzz::check;

namespace {

// Only writes by code happen here, and they hand their errors to the caller: nothing reaches the reporter.
struct NoReports : tastrel::ErrorReporter {
  void report(const std::string&) override { check(false, "a write by code reports nothing"); }
};

tastrel::TJVslider& slider() {
  static int argc = 1;
  static char name[] = "ctrl_no_hex";
  static char* argv[] = {name, nullptr};
  static const bool platform = (tastrel::test::setEnvironment("QT_QPA_PLATFORM", "offscreen", false), true);
  // Qt's per-user folders (its runtime folder among them) in a home of the target's own, removed at exit.
  static const bool home = (tastrel::test::usePrivateHome(), true);
  static QApplication app(argc, argv);
  static NoReports errors;
  static tastrel::TJVslider bar(errors);
  (void)platform;
  (void)home;
  return bar;
}

void checkCanonical(const tastrel::TJVslider& bar) {
  check(bar.CtrlNoHex() == "$" + tastrel::hexDigits(bar.CtrlNo(), 2),
        "CtrlNoHex is $ and the digits of CtrlNo");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tastrel::TJVslider& bar = slider();
  bar.SetCtrlNo(0x5A);
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string converted = !text.empty() && text.front() == '$' ? text : "$" + text;
  const auto expected = tastrel::parseHex32(std::string_view(converted).substr(1));

  try {
    bar.SetCtrlNoHex(text);
    check(expected.has_value(), "a text that is no hex number does not convert");
    check(bar.CtrlNo() == *expected, "CtrlNo is the value of the hex digits");
    checkCanonical(bar);
    const std::int32_t number = bar.CtrlNo();
    bar.SetCtrlNoHex(std::string(bar.CtrlNoHex()));
    check(bar.CtrlNo() == number, "the written text converts back to the same number");
    checkCanonical(bar);
  } catch (const tastrel::EConvertError& error) {
    check(!expected.has_value(), "a hex number converts");
    // what() is a C string: a text with a NUL byte shows up to that byte, as a message box would show it.
    const std::string message = tastrel::invalidIntegerMessage(converted);
    check(error.what() == message.substr(0, message.find('\0')), "the message names the converted text");
    check(bar.CtrlNo() == 0x5A && bar.CtrlNoHex() == "$5A", "a failed conversion changes nothing");
  }
  return 0;
}
