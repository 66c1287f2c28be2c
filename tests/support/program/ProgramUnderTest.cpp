#include "tests/support/program/ProgramUnderTest.h"

#include <algorithm>

#include "engine/system/SystemMidiService.h"

namespace tastrel::test {

const char* programPath() {
  return TASTREL_PROGRAM_PATH;
}

Environment programEnvironment(const ProgramPlace& place, const Environment& extra) {
  Environment environment{{"HOME", place.home}, {"XDG_CONFIG_HOME", place.config}};
  if (!place.runtime.empty()) environment.emplace_back("XDG_RUNTIME_DIR", place.runtime);
  if (place.server == DisplayServer::X11) {
    environment.insert(environment.end(),
                       {{"DISPLAY", place.display}, {"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", ""}});
  } else {
    environment.insert(environment.end(), {{"WAYLAND_DISPLAY", place.display},
                                           {"QT_QPA_PLATFORM", "wayland"},
                                           {"DISPLAY", ""},
                                           // The compositor draws the title bars; without this Qt loads EGL
                                           // only to ask whether it could draw them itself.
                                           {"QT_WAYLAND_DISABLE_WINDOWDECORATION", "1"}});
  }
  environment.emplace_back("JACK_NO_START_SERVER", "1");
  environment.insert(environment.end(), extra.begin(), extra.end());
  return environment;
}

int deviceNumberOf(const std::string& name) {
  const std::vector<std::string> devices = makeSystemMidiService()->listDevices();
  const auto found = std::find(devices.begin(), devices.end(), name);
  return found == devices.end() ? -1 : static_cast<int>(found - devices.begin());
}

}  // namespace tastrel::test
