/*
 * Reads integers digit by digit and formats them back. parseInt32 skips blanks, passes what
 * follows a hexadecimal prefix to parseHex32 and reads anything else as decimal; missing digits, a
 * stray character or an out-of-range value give nullopt, not an exception.
 */
#include "text/IntText.h"

#include <charconv>

namespace tastrel {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::int32_t> parseHex32(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    const int v = hexValue(c);
    if (v < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint64_t>(v);
    // Checked after each digit, this keeps the value below 2^36, so the 64-bit sum cannot wrap
    // however long the text is.
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

std::optional<std::int32_t> parseInt32(std::string_view text, IntSyntax syntax) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  text.remove_prefix(i);
  if (text.empty()) return std::nullopt;
  // Tested before the sign, so "-$10" fails at its '$' in the decimal loop.
  if (text.front() == '$') return parseHex32(text.substr(1));
  if (syntax == IntSyntax::PascalOrC && text.size() >= 2 && text[0] == '0' &&
      (text[1] == 'x' || text[1] == 'X'))
    return parseHex32(text.substr(2));

  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // The limit is 2^31, one above INT32_MAX, to let the digits of -2147483648 through; the range
    // check after the sign rejects +2147483648.
    if (value > std::int64_t{1} << 31) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::string invalidIntegerMessage(std::string_view text) {
  std::string message = "'";
  message += text;
  message += "' is not a valid integer value";
  return message;
}

std::string decimal(std::int64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string hexDigits(std::int32_t value, int minDigits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // Unsigned, so the shift brings in zeros and the loop ends: -1 gives FFFFFFFF.
  auto bits = static_cast<std::uint32_t>(value);
  std::string out;
  // Runs at least once, so zero gives "0" even when minDigits is 0.
  do {
    out.insert(out.begin(), kDigits[bits & 0xF]);
    bits >>= 4;
  } while (bits != 0);
  while (static_cast<int>(out.size()) < minDigits) out.insert(out.begin(), '0');
  return out;
}

}  // namespace tastrel
