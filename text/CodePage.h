#pragma once

#include <string>
#include <string_view>

// The program's texts are single bytes in the Windows-1252 code page; the systems it talks to speak Unicode.
namespace tastrel {

// The character of a Windows-1252 byte. 0x80..0x9F follow the code page (0x96 is U+2013); its five unassigned
// bytes map to the control characters of the same number.
char32_t win1252Character(unsigned char byte);

// The Windows-1252 byte of a character, or '?' when the code page cannot hold it.
char win1252Byte(char32_t character);

// UTF-8 text (as MIDI systems and file systems give names) in Windows-1252, one byte per character, '?' for
// characters the code page cannot hold. A byte that does not begin a well-formed UTF-8 sequence is kept as it
// is: such a name is most likely in a single-byte code page already.
std::string utf8ToWin1252(std::string_view utf8);

// UTF-16 text (as Windows gives names and texts) in UTF-8. A surrogate without its partner becomes U+FFFD, so
// the result is always well-formed UTF-8.
std::string utf16ToUtf8(std::u16string_view utf16);

}  // namespace tastrel
