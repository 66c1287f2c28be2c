#include "app/ErrorBox.h"

#include <QApplication>
#include <QMessageBox>
#include <algorithm>
#include <cstdio>

#include "text/qt/Win1252.h"

namespace tastrel {

std::string errorBoxText(const std::string& message) {
  if (message.empty() || static_cast<unsigned char>(message.back()) > static_cast<unsigned char>('.'))
    return message + '.';
  return message;
}

namespace {

void showMessageBox(const std::string& text) {
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Tastrel"), fromWin1252(text), QMessageBox::Ok,
                  QApplication::activeWindow());
  // Messages quote file lines and paths as they stand: "<b>5</b>" must not turn into a bold 5.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace

ErrorBox::ErrorBox(std::function<void(const std::string&)> show)
    : m_show(show ? std::move(show) : std::function<void(const std::string&)>(showMessageBox)) {}

void ErrorBox::withoutDisplay() {
  m_show = [](const std::string& text) {
    std::fputs(("Tastrel: " + text + "\n").c_str(), stderr);
    std::fflush(stderr);
  };
}

void ErrorBox::report(const std::string& message) {
  const std::string text = errorBoxText(message);
  if (m_showing) {
    if (text != m_open && std::find(m_waiting.begin(), m_waiting.end(), text) == m_waiting.end())
      m_waiting.push_back(text);
    return;
  }
  m_showing = true;
  m_waiting.push_back(text);
  while (!m_waiting.empty()) {
    m_open = m_waiting.front();
    m_waiting.pop_front();
    try {
      m_show(m_open);
    } catch (...) {
      // A box that cannot be shown must not take the program down.
    }
  }
  m_open.clear();
  m_showing = false;
}

}  // namespace tastrel
