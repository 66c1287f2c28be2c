#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Locale-free conversions between integers and their texts, as the program reads and writes them.
namespace tastrel {

enum class IntSyntax {
  // optional leading blanks, then an optional sign and decimal digits (32-bit signed range),
  // or "$" and hexadecimal digits of at most 32 bits read as two's complement ($FFFFFFFF is -1)
  Pascal,
  // as Pascal, and also "0x" or "0X" followed by hexadecimal digits (stored settings)
  PascalOrC,
};

std::optional<std::int32_t> parseInt32(std::string_view text, IntSyntax syntax = IntSyntax::Pascal);

// Hexadecimal digits alone, either case, at most 32 bits, read as two's complement.
std::optional<std::int32_t> parseHex32(std::string_view digits);

// "'%s' is not a valid integer value" with `text` in place of %s.
std::string invalidIntegerMessage(std::string_view text);

// Decimal text, "-" for negatives, no locale.
std::string decimal(std::int64_t value);

// Uppercase hexadecimal digits of the 32-bit pattern of `value`, zero-padded to at least `minDigits`.
std::string hexDigits(std::int32_t value, int minDigits);

}  // namespace tastrel
