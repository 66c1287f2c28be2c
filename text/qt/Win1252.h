#pragma once

#include <QString>

#include <string>
#include <string_view>

// The one conversion between the program's Windows-1252 texts and Qt's strings.
namespace tastrel {

// Every byte maps to one character; 0x80..0x9F follow the code page (0x96 is U+2013), its five unassigned
// bytes map to the control characters of the same number.
QString fromWin1252(std::string_view bytes);

// Characters the code page cannot hold become '?', one per character (also outside the BMP).
std::string toWin1252(const QString& text);

}  // namespace tastrel
