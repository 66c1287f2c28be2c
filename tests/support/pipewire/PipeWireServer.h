#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tastrel::test {

class Program;

// A headless PipeWire of its own for one test or benchmark: the PipeWire daemon with a null audio sink that
// drives the graph at 48 kHz, WirePlumber (on a D-Bus session bus of its own) to link streams to the sink,
// and PipeWire's PulseAudio service. Everything lives in a private runtime folder: the constructor points
// this process's XDG_RUNTIME_DIR there (and unsets PULSE_SERVER and PIPEWIRE_REMOTE), so that its PipeWire,
// PulseAudio and PipeWire-JACK clients reach this server and no other, and waits until the sink is linked up
// and the PulseAudio service answers; it throws std::runtime_error with the servers' output when that fails.
// The destructor stops the servers by pid and removes the folder.
class PipeWireServer {
 public:
  static constexpr const char* kSinkName = "tastrel-test-sink";
  static constexpr unsigned kRate = 48000;

  PipeWireServer();
  ~PipeWireServer();
  PipeWireServer(const PipeWireServer&) = delete;
  PipeWireServer& operator=(const PipeWireServer&) = delete;

  const std::string& runtimeDir() const { return m_dir; }

  // Stops PipeWire, WirePlumber and the PulseAudio service (SIGTERM, by pid) and starts them again in the
  // same folder, as a restart of the user's PipeWire does; the D-Bus stays. Throws as the constructor does.
  void restart();
  // What a child process needs in its environment to reach this server.
  std::vector<std::pair<std::string, std::string>> environment() const;
  // The same for the real program, with none of this process's own PipeWire and Pulse settings or audio
  // choice; `onItsJack` starts it on PipeWire's JACK library, as pw-jack does.
  std::vector<std::pair<std::string, std::string>> programEnvironment(bool onItsJack) const;

  // Runs a shell command against this server (pw-dump, pw-metadata, pactl ...); its standard output.
  static std::string capture(const std::string& command);

  // The folder of PipeWire's JACK library (what pw-jack puts on LD_LIBRARY_PATH), found by the build.
  static std::string jackLibraryDir();

 private:
  void spawn(std::vector<std::string> argv,
             const std::vector<std::pair<std::string, std::string>>& environment);
  std::vector<std::pair<std::string, std::string>> serverEnvironment() const;
  void start();
  void stop();
  std::string logs() const;

  std::string m_dir;
  std::unique_ptr<Program> m_bus;
  std::vector<std::unique_ptr<Program>> m_servers;  // started in order, stopped in reverse
};

}  // namespace tastrel::test
