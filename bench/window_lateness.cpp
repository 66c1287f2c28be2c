// How late the arpeggiator's steps run on the window thread of the real main window, against their due time,
// while the user does what users do with the window: nothing, dragging a controller slider, holding a menu
// open, answering a message box, browsing in a file dialog. The window runs on Qt's offscreen platform (set
// QT_QPA_PLATFORM to use another) into a MIDI device that takes every message and keeps the time each step's
// note-on was handed to it.
//
//   bench_window_lateness [seconds per run=30]
//
// Prints p50/p99/max of the lateness in milliseconds at 250, 125 and 20 bpm for each of the five cases, with
// the count of messages sent besides the steps (the dragged slider's control changes, the start-up's resets).
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/frmmain.h"
#include "bench/Percentile.h"
#include "controls/qt/JVslider.h"
#include "engine/MidiBytes.h"
#include "engine/RandomSource.h"
#include "tests/support/qt/Controls.h"
#include "tests/support/qt/ErrorRecorder.h"
#include "tests/support/qt/MemorySettingsStore.h"
#include "tests/support/qt/ScrollBarParts.h"
#include "tests/support/qt/ServeEvents.h"
#include "tests/support/qt/WindowUnderTest.h"

namespace {

using namespace std::chrono_literals;
using tastrel::MidiClock;
using tastrel::MidiResult;
using tastrel::ShortMessage;
using tastrel::bench::percentile;
using tastrel::test::control;

// One device that takes every message; for each step's note-on, how late it was handed over in ms.
class LatenessSink : public tastrel::MidiService {
 public:
  LatenessSink(std::vector<double>& lateness, std::size_t& others) : m_lateness(lateness), m_others(others) {}
  std::vector<std::string> listDevices() override { return {"sink"}; }
  MidiResult open(int) override { return MidiResult::success(); }
  void close() override {}
  MidiResult send(const ShortMessage& message, std::optional<MidiClock::time_point> due) override {
    if (due && (message.status & tastrel::midi::kKindMask) == tastrel::midi::kNoteOn)
      m_lateness.push_back(std::chrono::duration<double, std::milli>(MidiClock::now() - *due).count());
    else if (!due)
      ++m_others;
    return MidiResult::success();
  }

 private:
  std::vector<double>& m_lateness;
  std::size_t& m_others;
};

void sendMouse(QWidget& widget, QEvent::Type type, QPoint at, Qt::MouseButtons held) {
  QMouseEvent event(type, QPointF(at), widget.mapToGlobal(QPointF(at)),
                    type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
  QApplication::sendEvent(&widget, &event);
}

// The thumb of the modulation slider held and swept from end to end and back, a pointer report every 4 ms
// (a 250 Hz mouse): every report moves the thumb, sends a control change and rewrites the hint.
class SliderDrag {
 public:
  explicit SliderDrag(tastrel::TJVslider& slider) : m_slider(slider) {
    const QRect thumb = tastrel::test::scrollBarPart(slider, QStyle::SC_ScrollBarSlider);
    m_at = thumb.center();
    m_from = slider.orientation() == Qt::Horizontal ? thumb.width() / 2 : thumb.height() / 2;
    m_to = (slider.orientation() == Qt::Horizontal ? slider.width() : slider.height()) - m_from;
    sendMouse(slider, QEvent::MouseButtonPress, m_at, Qt::LeftButton);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { move(); });
    m_timer.start(4);
  }
  ~SliderDrag() {
    m_timer.stop();
    sendMouse(m_slider, QEvent::MouseButtonRelease, m_at, Qt::NoButton);
  }

 private:
  void move() {
    int& along = m_slider.orientation() == Qt::Horizontal ? m_at.rx() : m_at.ry();
    along += m_step;
    if (along <= m_from || along >= m_to) m_step = -m_step;
    sendMouse(m_slider, QEvent::MouseMove, m_at, Qt::LeftButton);
  }

  tastrel::TJVslider& m_slider;
  QTimer m_timer;
  QPoint m_at;
  int m_from = 0;
  int m_to = 0;
  int m_step = 2;
};

// The File menu open, the highlight moving to the next entry every 150 ms (each shows its hint).
class OpenMenu {
 public:
  explicit OpenMenu(QMenu& menu) : m_menu(menu) {
    menu.popup(QPoint(10, 40));
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
      const auto actions = m_menu.actions();
      if (!actions.isEmpty()) m_menu.setActiveAction(actions[m_next++ % actions.size()]);
    });
    m_timer.start(150);
  }
  ~OpenMenu() { m_menu.hide(); }

 private:
  QMenu& m_menu;
  QTimer m_timer;
  qsizetype m_next = 0;
};

enum class Load { Idle, SliderDrag, MenuOpen, MessageBox, FileDialog };

const char* nameOf(Load load) {
  switch (load) {
    case Load::Idle:
      return "idle";
    case Load::SliderDrag:
      return "slider dragged";
    case Load::MenuOpen:
      return "menu open";
    case Load::MessageBox:
      return "message box open";
    case Load::FileDialog:
      return "file dialog open";
  }
  return "";
}

void run(int bpm, Load load, std::chrono::seconds span) {
  std::vector<double> lateness;
  std::size_t others = 0;  // messages sent without a due time: the dragged slider's control changes
  tastrel::test::WindowUnderTest window;
  window.settings->set("Setup", "Device", "0");
  window.midiService = [&] { return std::make_unique<LatenessSink>(lateness, others); };
  const tastrel::test::ErrorRecorder& errors = window.errors;
  tastrel::TForm1& form = window.open();
  form.show();
  control<QComboBox>(form, "bpm")->setCurrentIndex(bpm - 20);
  tastrel::test::serveFor(500ms);  // the window is painted and settled
  control<QCheckBox>(form, "apeg")->click();

  switch (load) {
    case Load::Idle:
      tastrel::test::serveFor(span);
      break;
    case Load::SliderDrag: {
      SliderDrag drag(*control<tastrel::TJVslider>(form, "modulation"));
      tastrel::test::serveFor(span);
      break;
    }
    case Load::MenuOpen: {
      OpenMenu menu(*control<QMenu>(form, "File1"));
      tastrel::test::serveFor(span);
      if (!control<QMenu>(form, "File1")->isVisible()) std::printf("(the menu did not stay open)\n");
      break;
    }
    case Load::MessageBox: {
      QMessageBox box(QMessageBox::Information, "Tastrel", "A message.", QMessageBox::Ok, &form);
      QTimer::singleShot(span, &box, &QMessageBox::accept);
      box.exec();
      break;
    }
    case Load::FileDialog: {
      QFileDialog dialog(&form);
      dialog.setOption(QFileDialog::DontUseNativeDialog);
      dialog.setDirectory(QStringLiteral("/usr/share"));
      QTimer::singleShot(span, &dialog, &QFileDialog::reject);
      dialog.exec();
      break;
    }
  }
  const std::size_t othersWhilePlaying = others;
  control<QCheckBox>(form, "apeg")->click();

  std::sort(lateness.begin(), lateness.end());
  std::printf("| %3d bpm | %-16s | %5zu | %6.3f | %6.3f | %6.3f | %6zu |%s\n", bpm, nameOf(load),
              lateness.size(), percentile(lateness, 0.50), percentile(lateness, 0.99),
              percentile(lateness, 1.0), othersWhilePlaying,
              errors.messages.empty() ? "" : (" " + errors.messages.front()).c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  std::printf("step lateness on the window thread, %d s per run, ms\n\n", seconds);
  std::printf(
      "| tempo | window | steps | p50 | p99 | max | other messages |\n|---|---|---|---|---|---|---|\n");
  for (const int bpm : {250, 125, 20}) {
    for (const Load load : {Load::Idle, Load::SliderDrag, Load::MenuOpen, Load::MessageBox, Load::FileDialog})
      run(bpm, load, std::chrono::seconds(seconds));
  }
  return 0;
}
