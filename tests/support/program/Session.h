#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/jack/JackServer.h"
#include "tests/support/program/ProgramUnderTest.h"
#include "tests/support/program/Typist.h"
#include "tests/support/program/WholeProgram.h"

// The real program under a private X server and a private JACK server, with a JACK receiver as its device and
// a settings folder of its own.
namespace tastrel::test {

struct SessionOptions {
  // The settings file's text before the start; nothing writes one. Device= is added for the receiver unless
  // the text names a device itself.
  std::optional<std::string> settings = std::string();
  // Put in front of the program's path (e.g. setpriv to run as another user).
  std::vector<std::string> wrapper;
  // The command that starts the program (found on PATH), instead of the built program's path.
  std::vector<std::string> command;
  std::chrono::milliseconds windowLimit{std::chrono::seconds(30)};
  // More environment variables for the program.
  Environment environment;
};

class Session {
 public:
  // Starts the servers and the receiver (the JACK server with `period` frames at 48 kHz); start() starts the
  // program.
  // `realtime` runs jackd with real-time scheduling (for measurements and the tests that load every core;
  // granted to root).
  explicit Session(unsigned period = JackServer::kDefaultPeriod, bool realtime = false);
  ~Session();

  // Starts the program and waits for its main window, answering every message box that shows before it;
  // false (with the program's output in `why`) when no main window shows.
  bool start(const SessionOptions& options, std::string& why);
  // Message boxes answered while the program started: before its main window showed, and those answered by
  // answerStartBoxes().
  int boxesAtStart() const { return m_boxesAtStart; }
  // The start-up's own errors are boxed once the main window shows: answers boxes until `quiet` passes
  // without one, and counts them in boxesAtStart().
  void answerStartBoxes(std::chrono::milliseconds quiet = std::chrono::seconds(1));

  JackServer& jack() { return *m_jack; }
  // Null once dropReceiver() has run.
  JackReceiver* receiver() { return m_receiver.get(); }
  void dropReceiver() { m_receiver.reset(); }
  // After jack().kill(): a JACK server under the same name again, and a receiver of the same port name.
  void restartJack();
  XClient& x() { return *m_x; }
  // Keys through XTest on the session's X server.
  Typist& keys() { return *m_keys; }
  // Kills the X server as a crash would. The session's own X connection goes with it: x(), keys(), boxes()
  // and everything that answers boxes must not be used afterwards; wait for the program with program().
  void killXServer();
  Program& program() { return *m_program; }
  unsigned long window() const { return m_window; }
  const std::string& configDir() const { return m_configDir; }
  std::string settingsPath() const { return m_configDir + "/Tastrel.ini"; }
  const std::string& home() const { return m_home.path(); }

  // The device number of the receiver's port as the program lists its devices.
  int receiverDevice() const { return m_receiverDevice; }

  // Asks the window to close, as the close button does.
  void closeWindow();
  // Shown windows titled "Tastrel" other than the main window and its popups (Qt names a menu or a completion
  // list after the program too): the message boxes.
  std::vector<unsigned long> boxes();
  // Waits until a message box shows; false when `limit` passes first.
  bool waitForBox(std::chrono::milliseconds limit);
  // Gives the focus to a message box and presses Return on it once the box has it; false when none shows.
  bool dismissBox();

  struct Ending {
    std::optional<int> status;  // nothing when the program still ran at the limit
    int boxes = 0;              // message boxes answered on the way
  };
  // Closes the window and waits for the program to end, answering every message box it shows.
  Ending finish(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Waits for the program to end by itself (after a signal, say), answering every message box it shows.
  Ending waitForEnd(std::chrono::milliseconds limit = std::chrono::seconds(30));

  // Cycles the JACK server has overrun so far: in each, what the program sent may not have reached the
  // receiver. Counted from the start of this session, or from restartJack().
  int jackOverruns() const;

  // Note-on (velocity > 0) and note-off messages received so far, from index `from` of all events.
  std::vector<JackReceiver::Event> noteEvents(std::size_t from = 0);

 private:
  TempDir m_home;
  std::string m_configDir;
  std::string m_runtimeDir;
  std::unique_ptr<Xvfb> m_xvfb;
  std::unique_ptr<JackServer> m_jack;
  std::unique_ptr<JackReceiver> m_receiver;
  struct OverrunWatch;
  std::unique_ptr<OverrunWatch> m_overruns;
  std::unique_ptr<XClient> m_x;
  std::unique_ptr<XTestTypist> m_keys;
  std::unique_ptr<Program> m_program;
  unsigned long m_window = 0;
  int m_receiverDevice = -1;
  int m_boxesAtStart = 0;
};

// X keycodes used besides the note keys.
inline constexpr unsigned kReturnKeycode = 36;
inline constexpr unsigned kAltKeycode = 64;
inline constexpr unsigned kDigit4Keycode = 13;

// The main window's size without its caption strip and menu; the main window is the one this wide.
inline constexpr int kMainWindowWidth = 517;

}  // namespace tastrel::test
