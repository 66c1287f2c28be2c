#include "tests/support/recording/RecordingMidiService.h"

#include <iomanip>
#include <ostream>

namespace tastrel {

std::ostream& operator<<(std::ostream& out, const ShortMessage& message) {
  const auto flags = out.flags();
  const auto fill = out.fill('0');
  out << std::uppercase << std::hex << std::setw(2) << int{message.status} << ' ' << std::setw(2)
      << int{message.data1} << ' ' << std::setw(2) << int{message.data2};
  out.flags(flags);
  out.fill(fill);
  return out;
}

}  // namespace tastrel

namespace tastrel::test {

std::ostream& operator<<(std::ostream& out, const SentMessage& sent) {
  out << sent.message;
  if (sent.due) out << " due " << sent.due->time_since_epoch().count();
  return out;
}

std::vector<ShortMessage> RecordingLog::messages() const {
  std::vector<ShortMessage> bytes;
  bytes.reserve(sent.size());
  for (const auto& entry : sent) bytes.push_back(entry.message);
  return bytes;
}

void RecordingLog::clearRecord() {
  sent.clear();
  sentTo.clear();
  echoed.clear();
  sendCalls = 0;
  listCalls = 0;
  opens.clear();
  closes = 0;
}

std::vector<std::string> RecordingMidiService::listDevices() {
  ++m_log->listCalls;
  return m_log->devices;
}

MidiResult RecordingMidiService::open(int device) {
  m_log->opens.push_back(device);
  if (m_log->openFails) return MidiResult::refused(m_log->openFailText);
  const bool known = device == -1 ? m_log->hasDefault
                                  : device >= 0 && static_cast<std::size_t>(device) < m_log->devices.size();
  if (!known) return MidiResult::refused("No such device");
  m_log->openDevice = device;
  return MidiResult::success();
}

void RecordingMidiService::close() {
  ++m_log->closes;
  m_log->openDevice.reset();
}

MidiResult RecordingMidiService::send(const ShortMessage& message, std::optional<MidiClock::time_point> due) {
  const std::size_t call = ++m_log->sendCalls;
  if (m_log->refuseSend == call) return MidiResult::refused(m_log->refuseText);
  if (!m_log->openDevice) return MidiResult::refused(m_log->notOpenText);
  m_log->sent.push_back({message, due});
  m_log->sentTo.push_back(*m_log->openDevice);
  return MidiResult::success();
}

}  // namespace tastrel::test
