// The integer texts of the settings store and the pattern file: parseInt32 in both syntaxes, parseHex32.
// Properties: no crash or undefined behaviour; a text that parses re-formats (decimal, hexDigits) to a text
// that parses to the same value; what the plain syntax reads, the store's wider syntax reads alike.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tests/fuzz/FuzzCheck.h"
#include "text/IntText.h"

using tastrel::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  const auto pascal = tastrel::parseInt32(text, tastrel::IntSyntax::Pascal);
  const auto store = tastrel::parseInt32(text, tastrel::IntSyntax::PascalOrC);
  if (pascal) check(store == pascal, "PascalOrC reads what Pascal reads, to the same value");

  for (const auto& value : {pascal, store}) {
    if (!value) continue;
    const std::string written = tastrel::decimal(*value);
    check(!written.empty(), "decimal gives digits");
    check(tastrel::parseInt32(written, tastrel::IntSyntax::Pascal) == value,
          "decimal text reads back (Pascal)");
    check(tastrel::parseInt32(written, tastrel::IntSyntax::PascalOrC) == value,
          "decimal text reads back (C)");
    check(tastrel::parseInt32("$" + tastrel::hexDigits(*value, 2)) == value, "$-hex text reads back");
    check(tastrel::parseInt32("0x" + tastrel::hexDigits(*value, 1), tastrel::IntSyntax::PascalOrC) == value,
          "0x-hex text reads back");
  }

  if (const auto hex = tastrel::parseHex32(text)) {
    const std::string digits = tastrel::hexDigits(*hex, 0);
    check(!digits.empty() && digits.size() <= 8, "hexDigits gives one to eight digits");
    check(tastrel::parseHex32(digits) == hex, "hex digits read back");
  }

  // The message names the text exactly, whatever bytes it holds.
  const std::string message = tastrel::invalidIntegerMessage(text);
  check(message.size() == text.size() + 31 && message.compare(1, text.size(), text) == 0,
        "the message quotes the text");
  return 0;
}
