#include "app/MidiKeyboard.h"

#include <QSocketNotifier>
#include <QTimer>

namespace tastrel {

MidiKeyboard::MidiKeyboard(std::unique_ptr<MidiInput> input, std::function<void(const ShortMessage&)> deliver,
                           QObject* parent)
    : QObject(parent), m_input(std::move(input)), m_deliver(std::move(deliver)) {
  if (m_input->wakeDescriptor() >= 0) {
    m_notifier = new QSocketNotifier(m_input->wakeDescriptor(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &MidiKeyboard::drain);
  }
  m_input->open();
  m_retry = new QTimer(this);
  m_retry->setInterval(kRetryMs);
  connect(m_retry, &QTimer::timeout, this, &MidiKeyboard::retry);
  m_retry->start();
}

MidiKeyboard::~MidiKeyboard() = default;

void MidiKeyboard::drain() {
  if (!m_input) return;
  ShortMessage message;
  // A bounded batch, so that a flood of messages cannot hold the window; the descriptor stays readable
  // for the rest.
  constexpr int kBatch = 256;
  for (int i = 0; i < kBatch && m_input && m_input->next(message); ++i) m_deliver(message);
}

void MidiKeyboard::retry() {
  if (m_input && !m_input->isOpen()) m_input->open();
}

void MidiKeyboard::stop() {
  if (m_notifier) m_notifier->setEnabled(false);
  m_retry->stop();
  m_input.reset();
}

}  // namespace tastrel
