// Start-up and exit of the real program beside other programs, in one run under Xvfb with a private JACK
// server (dummy backend, 256 frames at 48 kHz):
//   start-up  fork and exec to the first top-level window mapped (a MapNotify on the root window), each
//   program
//             starting from the settings its last exit wrote (the first start from a file naming the device);
//   exit      the close request (WM_DELETE_WINDOW, as a window manager's close button sends it) to the
//   process
//             gone (waitpid).
// Taking turns, one start of each program a round: Tastrel with the receiver's JACK port as its device and
// with the built-in synthesizer, the same two of an earlier build when BENCH_BEFORE_PROGRAM names one,
// jack-keyboard (BENCH_PEER_JACK_KEYBOARD, default /usr/bin/jack-keyboard, connected to the receiver with -a)
// and bench_bare_qt_window. After each Tastrel run with the JACK device, the receiver must have had the
// channel reset of the exit. Usage: bench_startup_exit [rounds]   (default 20)
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/Percentile.h"
#include "tests/stress/support/Session.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tastrel::bench::percentile;

double millis(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

struct Contender {
  std::string name;
  std::vector<std::string> argv;
  std::string settings;  // the settings file written before the first start; empty for none
  bool checkReset = false;
  std::vector<double> starts, exits;
  int failures = 0, missingResets = 0;
};

// One X connection that sees every top-level window mapped.
class MapWatch {
 public:
  MapWatch() {
    m_display = XOpenDisplay(nullptr);
    if (!m_display) throw std::runtime_error("cannot open the display");
    XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask);
    XSync(m_display, False);
  }
  ~MapWatch() { XCloseDisplay(m_display); }
  MapWatch(const MapWatch&) = delete;
  MapWatch& operator=(const MapWatch&) = delete;

  void discard() {
    XSync(m_display, False);
    XEvent event;
    while (XPending(m_display)) XNextEvent(m_display, &event);
  }

  // The first top-level window mapped (not an override-redirect one) and when it was seen, within `limit`.
  std::optional<std::pair<Window, Clock::time_point>> waitForMap(std::chrono::milliseconds limit) {
    const auto giveUp = Clock::now() + limit;
    for (;;) {
      while (XPending(m_display)) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == MapNotify && !event.xmap.override_redirect)
          return std::make_pair(event.xmap.window, Clock::now());
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - Clock::now());
      if (left <= 0ms) return std::nullopt;
      pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(left.count()));
    }
  }

  void requestClose(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(m_display, window, False, NoEventMask, &event);
    XFlush(m_display);
  }

 private:
  Display* m_display = nullptr;
};

pid_t spawn(const std::vector<std::string>& argv,
            const std::vector<std::pair<std::string, std::string>>& env) {
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    for (const auto& [key, value] : env) {
      if (value.empty())
        ::unsetenv(key.c_str());
      else
        ::setenv(key.c_str(), value.c_str(), 1);
    }
    std::freopen("/dev/null", "r", stdin);
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

std::size_t resetsIn(const std::vector<tastrel::test::JackReceiver::Event>& events, std::size_t from) {
  std::size_t count = 0;
  for (std::size_t i = from; i < events.size(); ++i)
    if (events[i].size == 3 && events[i].bytes[0] == 0xB0 && events[i].bytes[1] == 121) ++count;
  return count;
}

void report(const Contender& c, const Contender* reference) {
  std::vector<double> starts = c.starts, exits = c.exits;
  if (starts.empty()) {
    std::printf("  %-24s no start measured (%d failed)\n", c.name.c_str(), c.failures);
    return;
  }
  std::sort(starts.begin(), starts.end());
  std::sort(exits.begin(), exits.end());
  std::printf(
      "  %-24s start p50 %6.1f  p90 %6.1f  min %6.1f  max %6.1f   exit p50 %5.1f  p90 %5.1f  min %5.1f  max "
      "%5.1f",
      c.name.c_str(), percentile(starts, 0.5), percentile(starts, 0.9), starts.front(), starts.back(),
      percentile(exits, 0.5), percentile(exits, 0.9), exits.front(), exits.back());
  if (reference && reference != &c && !reference->starts.empty()) {
    std::vector<double> rs = reference->starts, re = reference->exits;
    std::printf("   vs %s: %+.1f / %+.1f", reference->name.c_str(),
                percentile(starts, 0.5) - percentile(rs, 0.5), percentile(exits, 0.5) - percentile(re, 0.5));
  }
  if (c.failures) std::printf("   (%d failed)", c.failures);
  if (c.checkReset) std::printf("   exits without the channel reset at the port: %d", c.missingResets);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  tastrel::test::Session session(256);
  auto* receiver = session.receiver();
  const std::string device = std::to_string(session.receiverDevice());

  std::vector<Contender> contenders;
  const auto addTastrel = [&](const std::string& label, const std::string& path) {
    contenders.push_back(
        {label + ", JACK device", {path}, "[Setup]\nDevice=" + device + "\n", true, {}, {}, 0, 0});
    contenders.push_back({label + ", synthesizer", {path}, "[Setup]\nDevice=0\n", false, {}, {}, 0, 0});
  };
  if (const char* before = std::getenv("BENCH_BEFORE_PROGRAM")) addTastrel("before", before);
  addTastrel(std::getenv("BENCH_BEFORE_PROGRAM") ? "after" : "Tastrel", tastrel::test::programPath());
  const char* peer = std::getenv("BENCH_PEER_JACK_KEYBOARD");
  const std::string peerPath = peer ? peer : "/usr/bin/jack-keyboard";
  if (std::filesystem::exists(peerPath))
    contenders.push_back({"jack-keyboard", {peerPath, "-a", receiver->portName()}, "", false, {}, {}, 0, 0});
  contenders.push_back({"bare Qt window", {BENCH_BARE_QT_WINDOW_PATH}, "", false, {}, {}, 0, 0});

  const std::string home = session.home();
  MapWatch watch;
  const std::string loadBefore = loadAverage();
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < contenders.size(); ++i) {
      Contender& c = contenders[i];
      const std::string config = home + "/config-" + std::to_string(i);
      std::filesystem::create_directories(config);
      // Written before the first start only: from then on each program starts from the settings its last
      // exit wrote, as a user's does.
      if (round == 0 && !c.settings.empty())
        std::ofstream(config + "/Tastrel.ini", std::ios::binary) << c.settings;
      const std::vector<std::pair<std::string, std::string>> env{{"HOME", home},
                                                                 {"XDG_CONFIG_HOME", config},
                                                                 {"XDG_RUNTIME_DIR", ""},
                                                                 {"QT_QPA_PLATFORM", "xcb"},
                                                                 {"JACK_NO_START_SERVER", "1"}};
      watch.discard();
      const std::size_t eventsBefore = receiver->events().size();
      const auto start = Clock::now();
      const pid_t pid = spawn(c.argv, env);
      const auto mapped = watch.waitForMap(20s);
      if (!mapped) {
        ++c.failures;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        continue;
      }
      c.starts.push_back(millis(mapped->second - start));
      // The program finishes what it does after its window shows.
      std::this_thread::sleep_for(400ms);
      const std::size_t resetsAtStart = resetsIn(receiver->events(), eventsBefore);
      const auto closing = Clock::now();
      watch.requestClose(mapped->first);
      int status = 0;
      ::waitpid(pid, &status, 0);
      c.exits.push_back(millis(Clock::now() - closing));
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++c.failures;
      if (c.checkReset) {
        std::this_thread::sleep_for(50ms);
        if (resetsIn(receiver->events(), eventsBefore) < resetsAtStart + 1) ++c.missingResets;
      }
      std::this_thread::sleep_for(200ms);
    }
  }
  std::printf(
      "start-up (exec to the main window mapped) and exit (close request to the process gone), ms; %d "
      "rounds, one start of each a round; JACK dummy backend, %u frames at %u Hz; %d JACK overruns\n",
      rounds, 256u, receiver->sampleRate(), session.jackOverruns());
  std::printf("load average before %s, after %s (%u cores)\n", loadBefore.c_str(), loadAverage().c_str(),
              std::thread::hardware_concurrency());
  const Contender* peerContender = nullptr;
  for (const Contender& c : contenders)
    if (c.name == "jack-keyboard") peerContender = &c;
  for (const Contender& c : contenders) report(c, peerContender);
  return 0;
}
