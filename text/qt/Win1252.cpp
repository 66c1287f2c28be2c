/*
 * Converts between QString and single-byte text one character at a time, through the code page
 * functions.
 */
#include "text/qt/Win1252.h"

#include <QList>

#include "text/CodePage.h"

namespace tastrel {

QString fromWin1252(std::string_view bytes) {
  QString out;
  out.reserve(static_cast<qsizetype>(bytes.size()));
  for (char b : bytes)
    out.append(QChar(static_cast<char16_t>(win1252Character(static_cast<unsigned char>(b)))));
  return out;
}

std::string toWin1252(const QString& text) {
  std::string out;
  out.reserve(static_cast<std::size_t>(text.size()));
  // UCS-4 joins a surrogate pair into one character, giving one '?' instead of two.
  for (const char32_t c : text.toUcs4()) out += win1252Byte(c);
  return out;
}

}  // namespace tastrel
