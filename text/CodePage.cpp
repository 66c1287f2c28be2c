/*
 * Converts text between UTF-16, UTF-8 and the single-byte Windows-1252 code page. UTF-8 is decoded
 * one sequence at a time and each character is then looked up as a code page byte, while UTF-16 is
 * joined into whole characters before being encoded. Nothing here reports an error: input that
 * can't be converted is copied, replaced by U+FFFD or turned into a question mark.
 */
#include "text/CodePage.h"

#include <array>
#include <cstddef>

namespace tastrel {

namespace {

// 0x80..0x9F; the unassigned 0x81, 0x8D, 0x8F, 0x90 and 0x9D keep their own number.
constexpr std::array<char32_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

bool isContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// Decodes one well-formed UTF-8 sequence at `at` (no overlong forms, no surrogates, at most U+10FFFF); its
// length, or 0 when the bytes there are not one.
std::size_t decodeOne(std::string_view text, std::size_t at, char32_t& character) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  char32_t value = 0;
  // The smallest value that needs this length; a smaller result is an overlong form, as C0 80
  // would be for 0.
  char32_t least = 0;
  if (lead < 0x80) {
    character = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1Fu, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0Fu, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07u, least = 0x10000;
  } else {
    return 0;
  }
  // Callers pass `at` below the size, so the subtraction can't wrap; a sequence cut off by the end
  // of the text is refused before its bytes are read.
  if (text.size() - at < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if (!isContinuation(next)) return 0;
    value = (value << 6) | (next & 0x3Fu);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  character = value;
  return length;
}

void appendUtf8(std::string& out, char32_t character) {
  const auto byte = [&](char32_t bits) { out += static_cast<char>(static_cast<unsigned char>(bits)); };
  if (character < 0x80) {
    byte(character);
  } else if (character < 0x800) {
    byte(0xC0 | (character >> 6));
    byte(0x80 | (character & 0x3F));
  } else if (character < 0x10000) {
    byte(0xE0 | (character >> 12));
    byte(0x80 | ((character >> 6) & 0x3F));
    byte(0x80 | (character & 0x3F));
  } else {
    byte(0xF0 | (character >> 18));
    byte(0x80 | ((character >> 12) & 0x3F));
    byte(0x80 | ((character >> 6) & 0x3F));
    byte(0x80 | (character & 0x3F));
  }
}

bool isHighSurrogate(char16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(char16_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

char32_t win1252Character(unsigned char byte) {
  return byte >= 0x80 && byte <= 0x9F ? kHighControls[byte - 0x80] : char32_t{byte};
}

char win1252Byte(char32_t character) {
  // These ranges have the same numbers in both sets. U+0080..U+009F must go through the table,
  // where only the five unassigned codes match themselves.
  if (character < 0x80 || (character >= 0xA0 && character <= 0xFF))
    return static_cast<char>(static_cast<unsigned char>(character));
  // The index gives the byte: U+20AC is entry 0 and becomes 0x80, U+2013 is entry 22 and becomes
  // 0x96.
  for (std::size_t i = 0; i < kHighControls.size(); ++i)
    if (kHighControls[i] == character) return static_cast<char>(static_cast<unsigned char>(0x80 + i));
  return '?';
}

std::string utf8ToWin1252(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    char32_t character = 0;
    const std::size_t length = decodeOne(utf8, at, character);
    if (length == 0) {
      // A byte that starts no valid sequence is copied as it is, and decoding resumes at the very
      // next byte, so a lone 0xE9 stays 0xE9.
      out += utf8[at++];
    } else {
      out += win1252Byte(character);
      at += length;
    }
  }
  return out;
}

std::string utf16ToUtf8(std::u16string_view utf16) {
  constexpr char32_t kReplacement = 0xFFFD;
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t at = 0; at < utf16.size(); ++at) {
    const char16_t unit = utf16[at];
    if (isHighSurrogate(unit) && at + 1 < utf16.size() && isLowSurrogate(utf16[at + 1])) {
      // Each half carries ten bits above 0x10000: D83C DFB9 gives 0x10000 + 0xF000 + 0x3B9 =
      // U+1F3B9. The extra step then skips the low half, which would otherwise be taken for an
      // unpaired one.
      appendUtf8(out, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{utf16[at + 1]} - 0xDC00));
      ++at;
    } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
      appendUtf8(out, kReplacement);
    } else {
      appendUtf8(out, unit);
    }
  }
  return out;
}

}  // namespace tastrel
