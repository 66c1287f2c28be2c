#include "tests/support/program/Session.h"

#include <X11/Xlib.h>
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace tastrel::test {
namespace {

std::string hex(unsigned long value) {
  char text[20];
  std::snprintf(text, sizeof text, "%lx", value);
  return text;
}

constexpr std::uint8_t kKindMask = 0xF0;
constexpr std::uint8_t kNoteOff = 0x80;
constexpr std::uint8_t kNoteOn = 0x90;

}  // namespace

// A JACK client of its own that only counts the server's overruns.
struct Session::OverrunWatch {
  OverrunWatch() {
    client = jack_client_open("overrun-watch", JackNoStartServer, nullptr);
    if (!client) return;
    jack_set_xrun_callback(
        client,
        [](void* self) {
          static_cast<OverrunWatch*>(self)->count.fetch_add(1);
          return 0;
        },
        this);
    jack_on_shutdown(
        client, [](void* self) { static_cast<OverrunWatch*>(self)->serverGone.store(true); }, this);
    jack_activate(client);
  }
  ~OverrunWatch() {
    // libjack itself frees the clients of a server that died when this process next opens a client.
    if (client && !serverGone.load()) jack_client_close(client);
  }
  jack_client_t* client = nullptr;
  std::atomic<int> count{0};
  std::atomic<bool> serverGone{false};
};

int Session::jackOverruns() const {
  return m_overruns ? m_overruns->count.load() : 0;
}

Session::Session(unsigned period, bool realtime) {
  m_configDir = m_home.path() + "/config";
  std::filesystem::create_directories(m_configDir);
  // A runtime folder of the program's own: without one Qt makes /tmp/runtime-<user> and leaves it behind.
  m_runtimeDir = m_home.path() + "/runtime";
  std::filesystem::create_directories(m_runtimeDir);
  std::filesystem::permissions(m_runtimeDir, std::filesystem::perms::owner_all);
  m_xvfb = std::make_unique<Xvfb>();
  m_jack = std::make_unique<JackServer>(period, JackServer::kDefaultRate, realtime);
  m_receiver = std::make_unique<JackReceiver>("receiver");
  m_overruns = std::make_unique<OverrunWatch>();
  m_x = std::make_unique<XClient>(m_xvfb->display());
  m_keys = std::make_unique<XTestTypist>(m_x->display());
  m_receiverDevice = deviceNumberOf(m_receiver->portName());
  if (m_receiverDevice < 0)
    throw std::runtime_error("the program's device list lacks " + m_receiver->portName());
}

Session::~Session() {
  if (m_program) m_program->kill();
  m_overruns.reset();
}

bool Session::start(const SessionOptions& options, std::string& why) {
  if (options.settings) {
    std::string text = *options.settings;
    if (text.find("Device=") == std::string::npos)
      text = "[Setup]\nDevice=" + std::to_string(m_receiverDevice) + "\n" + text;
    std::ofstream(settingsPath(), std::ios::binary) << text;
  }
  std::vector<std::string> argv = options.wrapper;
  if (options.command.empty())
    argv.emplace_back(programPath());
  else
    argv.insert(argv.end(), options.command.begin(), options.command.end());
  m_program = std::make_unique<Program>(argv, programEnvironment({m_home.path(), m_configDir, m_runtimeDir,
                                                                  DisplayServer::X11, m_xvfb->display()},
                                                                 options.environment));
  m_window = 0;
  m_boxesAtStart = 0;
  waitUntil(
      [&] {
        // The title says more while the window listens to the keys of every window.
        for (const unsigned long window : m_x->windowsNamedFrom("Tastrel")) {
          if (m_x->size(window).first == kMainWindowWidth) {
            m_window = window;
            return true;
          }
        }
        if (dismissBox()) ++m_boxesAtStart;
        return !m_program->running();
      },
      options.windowLimit);
  if (m_window == 0) {
    why = "no window titled Tastrel; program " + std::string(m_program->running() ? "runs" : "ended") +
          "; output:\n" + m_program->output();
    return false;
  }
  m_x->focus(m_window);
  return true;
}

void Session::answerStartBoxes(std::chrono::milliseconds quiet) {
  auto last = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - last < quiet && m_program->running()) {
    if (dismissBox()) {
      ++m_boxesAtStart;
      last = std::chrono::steady_clock::now();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

void Session::killXServer() {
  m_xvfb->kill();
  m_x->abandon();
}

void Session::closeWindow() {
  m_x->requestClose(m_window);
}

std::vector<unsigned long> Session::boxes() {
  std::vector<unsigned long> found;
  for (const unsigned long window : m_x->windowsNamed("Tastrel"))
    if (window != m_window && m_x->size(window).first != kMainWindowWidth && !m_x->isPopup(window))
      found.push_back(window);
  return found;
}

bool Session::waitForBox(std::chrono::milliseconds limit) {
  return waitUntil([&] { return !boxes().empty(); }, limit);
}

bool Session::dismissBox() {
  const auto shown = boxes();
  if (shown.empty()) return false;
  // Qt hands the focus on to the box that is modal now, so a box behind another cannot keep it: answer the
  // first one that takes it.
  for (const unsigned long box : shown) {
    if (!m_x->focus(box, std::chrono::seconds(2))) continue;
    m_keys->tap(kReturnKeycode);
    // Answered once it is gone; a box that stays gets another Return on the next call.
    waitUntil(
        [&] {
          const auto now = boxes();
          return std::find(now.begin(), now.end(), box) == now.end();
        },
        std::chrono::seconds(2));
    return true;
  }
  // None took the focus: boxes that have gone by themselves were not answered here. Say what the screen
  // held, for the failure that follows.
  Window focused = 0;
  int revert = 0;
  XGetInputFocus(m_x->display(), &focused, &revert);
  std::string seen;
  for (const unsigned long box : shown) {
    XWindowAttributes attributes{};
    const bool known = XGetWindowAttributes(m_x->display(), box, &attributes) != 0;
    seen += " 0x" + hex(box) +
            (known ? (attributes.map_state == IsViewable ? " viewable" : " unmapped") : " gone");
  }
  std::fprintf(stderr, "no box took the focus; boxes:%s; the focus is on 0x%s (main window 0x%s)\n",
               seen.c_str(), hex(focused).c_str(), hex(m_window).c_str());
  return false;
}

void Session::restartJack() {
  m_receiver.reset();
  m_overruns.reset();
  m_jack->restart();
  m_receiver = std::make_unique<JackReceiver>();
  m_overruns = std::make_unique<OverrunWatch>();
}

Session::Ending Session::finish(std::chrono::milliseconds limit) {
  closeWindow();
  return waitForEnd(limit);
}

Session::Ending Session::waitForEnd(std::chrono::milliseconds limit) {
  Ending ending;
  waitUntil(
      [&] {
        if (m_program->waitExit(std::chrono::milliseconds(0))) return true;
        if (dismissBox()) ++ending.boxes;
        return false;
      },
      limit);
  ending.status = m_program->waitExit(std::chrono::milliseconds(0));
  return ending;
}

std::vector<JackReceiver::Event> Session::noteEvents(std::size_t from) {
  std::vector<JackReceiver::Event> notes;
  if (!m_receiver) return notes;
  const auto all = m_receiver->events();
  for (std::size_t i = from; i < all.size(); ++i) {
    const auto kind = static_cast<std::uint8_t>(all[i].bytes[0] & kKindMask);
    if (all[i].size == 3 && (kind == kNoteOn || kind == kNoteOff)) notes.push_back(all[i]);
  }
  return notes;
}

}  // namespace tastrel::test
