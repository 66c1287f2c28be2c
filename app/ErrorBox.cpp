#include "app/ErrorBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWindow>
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

void writeOnStandardError(const std::string& text) {
  std::fputs(("Tastrel: " + text + "\n").c_str(), stderr);
  std::fflush(stderr);
}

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

ErrorBox::~ErrorBox() {
  if (m_held)
    for (const std::string& text : m_waiting) writeOnStandardError(text);
}

void ErrorBox::withoutDisplay() {
  m_show = writeOnStandardError;
}

void ErrorBox::hold() {
  m_held = true;
}

void ErrorBox::release() {
  if (!m_held) return;
  m_held = false;
  if (!m_showing) showWaiting();
}

void ErrorBox::report(const std::string& message) {
  const std::string text = errorBoxText(message);
  if (m_showing || m_held) {
    if (text != m_open && std::find(m_waiting.begin(), m_waiting.end(), text) == m_waiting.end())
      m_waiting.push_back(text);
    return;
  }
  m_waiting.push_back(text);
  showWaiting();
}

void ErrorBox::showWaiting() {
  m_showing = true;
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

namespace {

class FirstExposure : public QObject {
 public:
  FirstExposure(ErrorBox& box, QWindow& window) : QObject(&window), m_box(box) {
    window.installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
      watched->removeEventFilter(this);
      // After the window has painted: the box opens over a window that shows what it is about.
      QTimer::singleShot(0, watched, [&box = m_box] { box.release(); });
      deleteLater();
    }
    return false;
  }

 private:
  ErrorBox& m_box;
};

}  // namespace

void releaseWhenShown(ErrorBox& box, QWindow& window) {
  if (window.isExposed()) {
    box.release();
    return;
  }
  new FirstExposure(box, window);
}

}  // namespace tastrel
