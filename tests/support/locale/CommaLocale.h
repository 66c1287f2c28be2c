#pragma once

#include <clocale>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>

namespace tastrel::test {

// For as long as it lives, the C library's locale and the C++ global locale are one that writes numbers
// with a comma decimal point and "." grouping (scripts/install-deps generates it), as a German user's
// environment sets them; the Qt application object takes the C library's locale from the environment.
// Both are restored afterwards.
class CommaLocaleScope {
 public:
  CommaLocaleScope() : m_savedC(std::setlocale(LC_ALL, nullptr)) {
#if defined(_WIN32)
    // MinGW's C++ library has no named locales: the C library's German locale, and for streams the classic
    // locale with the German number punctuation.
    for (const char* name : {"German_Germany.1252", "de-DE"}) {
      if (!std::setlocale(LC_ALL, name)) continue;
      std::locale::global(std::locale(std::locale::classic(), new GermanNumbers));
      m_name = name;
      break;
    }
#else
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8"}) {
      try {
        std::locale::global(std::locale(name));  // sets the C library's locale too
      } catch (const std::runtime_error&) {
        continue;
      }
      m_name = name;
      break;
    }
#endif
  }
  ~CommaLocaleScope() {
    std::locale::global(m_savedCpp);
    std::setlocale(LC_ALL, m_savedC.c_str());
  }
  CommaLocaleScope(const CommaLocaleScope&) = delete;
  CommaLocaleScope& operator=(const CommaLocaleScope&) = delete;

  // Empty when no such locale is installed.
  const std::string& name() const {
    return m_name;
  }

  // Whether the locale really writes numbers differently, both for the C library and for streams: without
  // that, a test under it shows nothing.
  static bool changesNumbers() {
    std::ostringstream stream;
    stream << 1234567;
    const std::lconv* c = std::localeconv();
    return stream.str() == "1.234.567" && std::string(c->decimal_point) == "," &&
           std::string(c->thousands_sep) == ".";
  }

 private:
  struct GermanNumbers : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
  };

  std::string m_savedC;
  std::locale m_savedCpp;
  std::string m_name;
};

}  // namespace tastrel::test
