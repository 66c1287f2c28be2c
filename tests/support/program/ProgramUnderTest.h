#pragma once

#include <string>
#include <utility>
#include <vector>

// The real program as every whole-program test and benchmark starts it: its path, the one environment it
// runs in, and the device numbers it gives the MIDI ports it finds.
namespace tastrel::test {

// The program's path, given by the build.
const char* programPath();

// Variables for a child process, set in order (a later entry wins); an empty value unsets the variable.
using Environment = std::vector<std::pair<std::string, std::string>>;

enum class DisplayServer { X11, Wayland };

// Where the program runs: its folders and the display it shows on.
struct ProgramPlace {
  std::string home;
  // XDG_CONFIG_HOME, the folder of Tastrel.ini.
  std::string config;
  // XDG_RUNTIME_DIR; empty keeps this process's own (a PipeWire server's folder, which reaches that server).
  std::string runtime;
  DisplayServer server = DisplayServer::X11;
  // DISPLAY (":1") on X11, the socket's full path on Wayland.
  std::string display;
};

// The environment of the program at `place`, followed by `extra`. The other display server's variables are
// unset, so the program shows on `place`'s display and nowhere else, and libjack never starts a server.
Environment programEnvironment(const ProgramPlace& place, const Environment& extra = {});

// The number the program gives the MIDI device `name` in its device list, found by the program's own device
// listing over the servers this process reaches; -1 when it lists no such device.
int deviceNumberOf(const std::string& name);

}  // namespace tastrel::test
