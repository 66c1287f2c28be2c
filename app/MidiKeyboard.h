#pragma once

#include <QObject>

#include <functional>
#include <memory>

#include "engine/MidiInput.h"

class QSocketNotifier;
class QTimer;

namespace tastrel {

// The window thread's side of a MIDI keyboard's input port: it takes each waiting message as its descriptor
// wakes the thread, and hands it to `deliver`. A port that is not there (no server yet, or its server gone)
// is asked for again every kRetryMs; an input that brings its port back by itself (JACK's) only looks then.
class MidiKeyboard : public QObject {
  Q_OBJECT

 public:
  static constexpr int kRetryMs = 2000;

  MidiKeyboard(std::unique_ptr<MidiInput> input, std::function<void(const ShortMessage&)> deliver,
               QObject* parent = nullptr);
  ~MidiKeyboard() override;

  // Null once stopped.
  MidiInput* input() const { return m_input.get(); }
  // Takes every waiting message now.
  void drain();
  // No more messages are delivered, and the port goes.
  void stop();

 private:
  void retry();

  std::unique_ptr<MidiInput> m_input;
  std::function<void(const ShortMessage&)> m_deliver;
  QSocketNotifier* m_notifier = nullptr;
  QTimer* m_retry = nullptr;
};

}  // namespace tastrel
