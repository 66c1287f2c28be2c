#include "app/DeviceRefusals.h"

#include <algorithm>
#include <stdexcept>

#include "engine/MidiOutput.h"

namespace tastrel {

namespace {
// Enough for every text a device gives; a device that keeps finding new ones is boxed afresh.
constexpr std::size_t kMostTexts = 16;
}  // namespace

DeviceRefusals::DeviceRefusals(ErrorReporter& box, std::function<void(const std::string&)> onRefusal)
    : m_box(box), m_onRefusal(std::move(onRefusal)) {}

void DeviceRefusals::report(const std::string& message) {
  m_box.report(message);
}

void DeviceRefusals::reportError(std::exception_ptr error) {
  std::string why;
  try {
    std::rethrow_exception(error);
  } catch (const EmidioutputError& refusal) {
    why = refusal.what();
  } catch (...) {
    m_box.reportError(error);
    return;
  }
  // The status line first: a box runs a nested event loop, and the window should say it meanwhile.
  if (m_onRefusal) m_onRefusal(why);
  if (std::find(m_boxed.begin(), m_boxed.end(), why) != m_boxed.end()) return;
  if (m_boxed.size() == kMostTexts) m_boxed.erase(m_boxed.begin());
  m_boxed.push_back(why);
  m_box.report(why);
}

RefusalWatchedService::RefusalWatchedService(std::unique_ptr<MidiService> service, DeviceRefusals& refusals)
    : m_service(std::move(service)), m_refusals(refusals) {
  if (!m_service) throw std::invalid_argument("TMidiOutput needs a MIDI service");
}

}  // namespace tastrel
