#include "engine/MidiOutput.h"

#include <limits>
#include <utility>
#include <vector>

#include "text/CodePage.h"

namespace tastrel {

namespace {

[[noreturn]] void raise(std::string_view text) {
  throw EmidioutputError(std::string(text));
}

}  // namespace

TMidiOutput::TMidiOutput(std::unique_ptr<MidiService> service) : m_service(std::move(service)) {
  if (!m_service) throw std::invalid_argument("TMidiOutput needs a MIDI service");
  m_deviceNames = m_service->listDevices();
  for (std::string& name : m_deviceNames) name = utf8ToWin1252(name);
  if (m_deviceNames.size() > std::numeric_limits<std::uint16_t>::max())
    m_deviceNames.resize(std::numeric_limits<std::uint16_t>::max());
  m_deviceCount = static_cast<std::uint16_t>(m_deviceNames.size());
  if (!m_deviceNames.empty()) m_productName = m_deviceNames.front();
}

TMidiOutput::~TMidiOutput() {
  CloseDevice();
}

void TMidiOutput::SetDeviceID(int id) {
  if (m_open) raise(kChangeWhileOpenText);
  if (id == kDefaultDevice && m_service->hasDefaultDevice()) {
    m_openFailure.clear();
    m_deviceId = id;
    m_productName = utf8ToWin1252(m_service->defaultDeviceName());
    return;
  }
  if (id < 0 || id >= m_deviceCount) raise(kInvalidDeviceText);
  m_openFailure.clear();
  m_deviceId = id;
  m_productName = m_deviceNames[static_cast<std::size_t>(id)];
}

bool TMidiOutput::OpenDevice() {
  if (m_open) return true;
  try {
    MidiResult result = m_service->open(m_deviceId);
    m_open = result.ok;
    m_openFailure = m_open ? std::string() : utf8ToWin1252(result.text);
  } catch (const std::exception& e) {
    m_open = false;
    m_openFailure = utf8ToWin1252(e.what());
  }
  return m_open;
}

void TMidiOutput::CloseDevice() {
  if (!m_open) return;
  m_open = false;
  m_service->close();
}

void TMidiOutput::SendShortMessage(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
  if (!m_open) raise(m_openFailure.empty() ? kNotOpenText : std::string_view(m_openFailure));
  MidiResult result = m_service->send(ShortMessage{status, data1, data2}, m_due);
  if (!result.ok) {
    if (result.text.empty()) raise(kNoErrorText);
    throw EmidioutputError(utf8ToWin1252(result.text));
  }
}

}  // namespace tastrel
