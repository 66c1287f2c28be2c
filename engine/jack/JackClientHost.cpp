#include "engine/jack/JackClientHost.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/transport.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

#include "engine/MidiService.h"

namespace tastrel {

namespace {

const char* const kOutName = "out";
const char* const kInName = "in";
// However long a server takes to answer, a caller waiting for the keeper's try waits no longer than this.
constexpr auto kTryWaitLimit = std::chrono::seconds(5);

// libjack reports to stderr unless told otherwise; this program never prints.
void silenceJack() {
  static std::once_flag once;
  std::call_once(once, [] {
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
  });
}

}  // namespace

JackClientHost& JackClientHost::instance() {
  static JackClientHost host;
  return host;
}

JackClientHost::~JackClientHost() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_all();
  if (m_keeper.joinable()) m_keeper.join();
  // The client leaves the graph, so that no peer waits for it in a cycle; closing it would also wait for the
  // server to tell every other client, and the server takes the client of an ended process out by itself.
  if (m_client && !m_state.load()->serverGone.load()) jack_deactivate(m_client);
}

void JackClientHost::begin() {
  std::lock_guard lock(m_mutex);
  if (m_users == 0 && !m_ahead) {
    m_ahead = true;
    m_woken = true;
    m_wake.notify_all();
  }
  if (m_keeper.joinable() || m_stopping) return;
  try {
    m_keeper = std::thread([this] { keep(); });
    m_running.store(true, std::memory_order_release);
  } catch (const std::system_error&) {
    // No thread to be had: the client is made here, once, and not again after its server goes.
    tryOpen();
    ++m_tries;
  }
}

void JackClientHost::nudge() {
  // Without the lock a wake-up can be missed; the keeper looks again within kRetry all the same.
  m_nudged.store(true, std::memory_order_release);
  m_wake.notify_all();
}

void JackClientHost::waitForFirstTry() {
  begin();
  std::unique_lock lock(m_mutex);
  if (upLocked() || !m_keeper.joinable()) return;
  // The keeper holds the lock through a try: the next one begins after this call, with the server of now.
  const std::uint64_t wanted = m_tries + 1;
  m_woken = true;
  m_wake.notify_all();
  m_tried.wait_for(lock, kTryWaitLimit, [&] { return m_tries >= wanted || upLocked(); });
}

bool JackClientHost::up() const {
  const ClientState* state = m_state.load(std::memory_order_acquire);
  return state && !state->serverGone.load(std::memory_order_acquire);
}

bool JackClientHost::upLocked() const {
  return m_client && up();
}

void JackClientHost::keep() {
  std::unique_lock lock(m_mutex);
  while (!m_stopping) {
    if (m_client && !up()) forgetClient();
    if (m_leaving) {
      m_leaving = false;
      if (m_client) jack_deactivate(m_client);
      forgetClient();
    }
    if (wantedLocked()) {
      if (!m_client) tryOpen();
      if (m_client) reconcile();
    }
    ++m_tries;
    m_tried.notify_all();
    // Unwanted, it sleeps until it is wanted again.
    const auto woken = [&] { return m_stopping || m_woken || m_nudged.load(std::memory_order_acquire); };
    if (wantedLocked())
      m_wake.wait_for(lock, kRetry, woken);
    else
      m_wake.wait(lock, woken);
    m_woken = false;
    m_nudged.store(false, std::memory_order_relaxed);
  }
}

void JackClientHost::tryOpen() {
  silenceJack();
  jack_status_t status{};
  jack_client_t* client = jack_client_open(kMidiClientName, JackNoStartServer, &status);
  if (!client) return;
  auto state = std::make_unique<ClientState>();
  jack_on_info_shutdown(
      client,
      [](jack_status_t, const char*, void* gone) {
        static_cast<ClientState*>(gone)->serverGone.store(true, std::memory_order_release);
      },
      state.get());
  jack_set_process_callback(
      client,
      [](jack_nframes_t frames, void* self) { return static_cast<JackClientHost*>(self)->process(frames); },
      this);
  m_out = jack_port_register(client, kOutName, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  m_in = jack_port_register(client, kInName, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  m_client = client;
  m_baseKnown = false;
  m_microsPerFrame.store(0);
  if (!m_out || !m_in || jack_activate(client) != 0) {
    jack_client_close(client);
    m_client = nullptr;
    m_out = m_in = nullptr;
    return;
  }
  m_sampleRate.store(jack_get_sample_rate(client), std::memory_order_release);
  // A fresh graph: the slider's connection is made again.
  m_linked.clear();
  m_linkMade = false;
  setLink(m_target.empty() ? Link::None : Link::Pending, true);
  // The slider's connection before the client counts as there: no send is taken for a device still missing.
  reconcile();
  m_state.store(state.get(), std::memory_order_release);
  m_states.push_back(std::move(state));
}

void JackClientHost::forgetClient() {
  // A dead server's client is left to libjack, which frees it at the next client open: closing it would free
  // it twice.
  m_state.store(nullptr, std::memory_order_release);
  // Whatever the process thread last did with the client is done before it is forgotten.
  while (m_inProcess.load()) std::this_thread::yield();
  m_client = nullptr;
  m_out = m_in = nullptr;
  m_linked.clear();
  m_linkMade = false;
}

void JackClientHost::setLink(Link kind, bool newEpoch) {
  const std::uint64_t epoch = (m_link.load() >> kKindBits) + (newEpoch ? 1 : 0);
  m_link.store(wordOf(epoch, kind), std::memory_order_release);
}

void JackClientHost::reconcile() {
  const std::uint64_t word = m_link.load(std::memory_order_acquire);
  const Link kind = kindOf(word);
  if (kind == Link::Failed || kind == Link::Linked) return;
  if (kind == Link::Pending && !m_linked.empty() && m_linked == m_target) {
    // Chosen again while its connection stood.
    m_connectedEpoch.store(word >> kKindBits, std::memory_order_release);
    return;
  }
  if (!m_linked.empty()) {
    if (m_linkMade) jack_disconnect(m_client, jack_port_name(m_out), m_linked.c_str());
    m_linked.clear();
    m_linkMade = false;
  }
  if (kind == Link::None || m_target.empty()) return;
  if (!jack_port_by_name(m_client, m_target.c_str())) {
    if (kind != Link::Missing) setLink(Link::Missing, false);
    return;
  }
  if (kind == Link::Missing) setLink(Link::Pending, false);
  const int connected = jack_connect(m_client, jack_port_name(m_out), m_target.c_str());
  if (connected != 0 && connected != EEXIST) {
    setLink(Link::Failed, false);
    return;
  }
  m_linked = m_target;
  // A connection that was there already is someone else's: it stays when the slider moves on.
  m_linkMade = connected == 0;
  // Each epoch's name in a slot of its own: the process thread may still read the one before.
  std::array<char, kTargetNameSize>& name = m_targetNames[(word >> kKindBits) & 1];
  const std::size_t length = std::min(m_target.size(), name.size() - 1);
  std::memcpy(name.data(), m_target.data(), length);
  name[length] = '\0';
  m_connectedEpoch.store(word >> kKindBits, std::memory_order_release);
}

void JackClientHost::setTarget(const std::string& target) {
  {
    std::lock_guard lock(m_mutex);
    m_target = target;
    setLink(target.empty() ? Link::None : Link::Pending, true);
    m_woken = true;
  }
  m_wake.notify_all();
}

std::vector<std::string> JackClientHost::otherInputPorts() {
  std::lock_guard lock(m_mutex);
  std::vector<std::string> names;
  if (!upLocked()) return names;
  const std::string own = std::string(jack_get_client_name(m_client)) + ":";
  if (const char** ports = jack_get_ports(m_client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput)) {
    for (const char** port = ports; *port; ++port)
      if (std::string_view(*port).substr(0, own.size()) != own) names.emplace_back(*port);
    jack_free(ports);
  }
  return names;
}

bool JackClientHost::portExists(const std::string& name) {
  std::lock_guard lock(m_mutex);
  return upLocked() && jack_port_by_name(m_client, name.c_str()) != nullptr;
}

std::string JackClientHost::outName() {
  std::lock_guard lock(m_mutex);
  return upLocked() ? std::string(jack_port_name(m_out)) : std::string();
}

std::string JackClientHost::inName() {
  std::lock_guard lock(m_mutex);
  return upLocked() ? std::string(jack_port_name(m_in)) : std::string();
}

void JackClientHost::attach(OutputSink* sink) {
  m_output.store(sink);
  attached();
}

void JackClientHost::attach(InputSink* sink) {
  m_input.store(sink);
  attached();
}

void JackClientHost::attached() {
  std::lock_guard lock(m_mutex);
  ++m_users;
  m_ahead = false;
}

JackClientHost::TransportRead JackClientHost::queryTransport(jack_position_t& position, bool& rolling,
                                                             bool& starting) {
  std::unique_lock lock(m_mutex, std::try_to_lock);
  if (!lock.owns_lock()) return TransportRead::Busy;
  if (!upLocked()) return TransportRead::Unreachable;
  const jack_transport_state_t state = jack_transport_query(m_client, &position);
  rolling = state == JackTransportRolling;
  starting = state == JackTransportStarting;
  return TransportRead::Read;
}

void JackClientHost::detach(OutputSink* sink) {
  OutputSink* expected = sink;
  m_output.compare_exchange_strong(expected, nullptr);
  while (m_inProcess.load()) std::this_thread::yield();
  detached();
}

void JackClientHost::detach(InputSink* sink) {
  InputSink* expected = sink;
  m_input.compare_exchange_strong(expected, nullptr);
  while (m_inProcess.load()) std::this_thread::yield();
  detached();
}

void JackClientHost::leaveAtExit() {
  std::lock_guard lock(m_mutex);
  m_atExit = true;
}

void JackClientHost::detached() {
  std::lock_guard lock(m_mutex);
  if (--m_users > 0) return;
  if (m_atExit && m_keeper.joinable()) {
    m_leaving = true;
    m_woken = true;
    m_wake.notify_all();
  } else {
    releaseClient();
  }
  m_target.clear();
  setLink(Link::None, true);
}

void JackClientHost::releaseClient() {
  if (m_client && up()) {
    jack_deactivate(m_client);
    jack_client_close(m_client);
  }
  forgetClient();
}

void JackClientHost::measureFrames(std::uint32_t frames) {
  jack_nframes_t startFrame = 0;
  jack_time_t start = 0;
  jack_time_t next = 0;
  float period = 0;
  if (jack_get_cycle_times(m_client, &startFrame, &start, &next, &period) != 0) return;
  if (!m_baseKnown) {
    m_baseKnown = true;
    m_baseFrame = startFrame;
    m_baseMicros = start;
    return;
  }
  const std::uint32_t framesOn = startFrame - m_baseFrame;
  constexpr std::uint32_t kLeastBaseline = 8192;
  if (framesOn >= kLeastBaseline && frames > 0)
    m_microsPerFrame.store(static_cast<double>(start - m_baseMicros) / framesOn, std::memory_order_relaxed);
}

// JACK's process thread.
int JackClientHost::process(std::uint32_t frames) {
  m_inProcess.store(true);
  std::uint64_t word = m_link.load(std::memory_order_acquire);
  bool hold = false;
  if (kindOf(word) == Link::Pending) {
    hold = true;
    // jack_connect has returned; the connection counts once this cycle's graph has it.
    if (m_connectedEpoch.load(std::memory_order_acquire) == (word >> kKindBits) &&
        jack_port_connected_to(m_out, m_targetNames[(word >> kKindBits) & 1].data()) &&
        m_link.compare_exchange_strong(word, wordOf(word >> kKindBits, Link::Linked)))
      hold = false;
  }
  measureFrames(frames);
  void* out = jack_port_get_buffer(m_out, frames);
  if (OutputSink* sink = m_output.load()) {
    sink->process(out, frames, m_client, hold);
  } else {
    jack_midi_clear_buffer(out);
  }
  if (InputSink* sink = m_input.load()) sink->process(jack_port_get_buffer(m_in, frames), frames);
  m_inProcess.store(false);
  return 0;
}

}  // namespace tastrel
