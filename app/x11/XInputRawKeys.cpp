#include "app/x11/XInputRawKeys.h"

#include <QGuiApplication>
#include <QSocketNotifier>

#include <cstdlib>
#include <memory>

#include "app/x11/X11DisplayName.h"
#include "keys/VirtualKeys.h"
#include "keys/qt/KeyTranslation.h"

#include <xcb/xinput.h>

#include "app/x11/XcbXkb.h"

namespace tastrel {

namespace {

// The keycodes (evdev + 8) of keys whose code the keycode alone does not give.
constexpr std::uint8_t kF1 = 67, kF10 = 76, kF11 = 95, kF12 = 96;
constexpr std::uint8_t kNumLock = 77;
// The keypad's digits as their keycodes, 0 to 9.
constexpr std::uint8_t kKeypadDigits[10] = {90, 87, 88, 89, 83, 84, 85, 79, 80, 81};

}  // namespace

struct XInputRawKeys::Connection {
  xcb_connection_t* xcb = nullptr;
  std::uint8_t inputOpcode = 0;
  bool xkb = false;
  ~Connection() {
    if (xcb) xcb_disconnect(xcb);
  }
};

namespace {
const auto freeReply = [](void* reply) { std::free(reply); };
template <typename T>
using Reply = std::unique_ptr<T, decltype(freeReply)>;
}  // namespace

std::unique_ptr<XInputRawKeys> XInputRawKeys::start(Sink sink, std::string& why) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11 || !x11->connection()) {
    why = "Keys from any window need an X11 session";
    return nullptr;
  }
  auto connection = std::make_unique<Connection>();
  connection->xcb = xcb_connect(x11DisplayName(x11->display()), nullptr);
  if (xcb_connection_has_error(connection->xcb)) {
    why = "Keys from any window cannot reach the X server";
    return nullptr;
  }
  xcb_connection_t* xcb = connection->xcb;
  const xcb_query_extension_reply_t* input = xcb_get_extension_data(xcb, &xcb_input_id);
  const Reply<xcb_input_xi_query_version_reply_t> version(
      input && input->present
          ? xcb_input_xi_query_version_reply(xcb, xcb_input_xi_query_version(xcb, 2, 2), nullptr)
          : nullptr,
      freeReply);
  if (!version || version->major_version < 2) {
    why = "Keys from any window need the X server's XInput 2 extension";
    return nullptr;
  }
  connection->inputOpcode = input->major_opcode;
  struct {
    xcb_input_event_mask_t head;
    std::uint32_t bits;
  } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
         XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE};
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(xcb)).data->root;
  if (xcb_generic_error_t* error =
          xcb_request_check(xcb, xcb_input_xi_select_events_checked(xcb, root, 1, &mask.head))) {
    std::free(error);
    why = "The X server refuses to give the keys of every window";
    return nullptr;
  }
  const Reply<xcb_xkb_use_extension_reply_t> xkb(
      xcb_xkb_use_extension_reply(
          xcb, xcb_xkb_use_extension(xcb, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr),
      freeReply);
  connection->xkb = xkb && xkb->supported;
  return std::unique_ptr<XInputRawKeys>(new XInputRawKeys(std::move(connection), std::move(sink)));
}

XInputRawKeys::XInputRawKeys(std::unique_ptr<Connection> connection, Sink sink)
    : m_connection(std::move(connection)), m_sink(std::move(sink)) {
  readModifierMap();
  m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_connection->xcb), QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, [this] { readEvents(); });
  readEvents();
}

XInputRawKeys::~XInputRawKeys() = default;

void XInputRawKeys::readModifierMap() {
  xcb_connection_t* xcb = m_connection->xcb;
  const Reply<xcb_get_modifier_mapping_reply_t> map(
      xcb_get_modifier_mapping_reply(xcb, xcb_get_modifier_mapping(xcb), nullptr), freeReply);
  if (!map) return;
  std::fill(std::begin(m_modifierOf), std::end(m_modifierOf), std::uint8_t{0});
  m_numLockMask = 0;
  const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(map.get());
  const int perModifier = map->keycodes_per_modifier;
  for (int modifier = 0; modifier < 8; ++modifier) {
    for (int i = 0; i < perModifier; ++i) {
      const xcb_keycode_t keycode = keycodes[modifier * perModifier + i];
      if (keycode == 0) continue;
      m_modifierOf[keycode] |= static_cast<std::uint8_t>(1u << modifier);
      if (keycode == kNumLock) m_numLockMask = static_cast<std::uint16_t>(1u << modifier);
    }
  }
}

std::uint16_t XInputRawKeys::codeOf(std::uint8_t keycode) {
  // The keys the program plays by their place are those keys here as on the window's own way.
  if (const std::uint16_t code = virtualKeyOfPlace(keycode)) return code;
  if (keycode >= kF1 && keycode <= kF10) return static_cast<std::uint16_t>(vk::F1 + (keycode - kF1));
  if (keycode == kF11 || keycode == kF12) return static_cast<std::uint16_t>(vk::F1 + 10 + (keycode - kF11));
  for (int digit = 0; digit < 10; ++digit) {
    if (kKeypadDigits[digit] != keycode) continue;
    // With Num Lock off the keypad's digits are navigation keys, which play nothing.
    if (!m_connection->xkb || m_numLockMask == 0) return 0;
    xcb_connection_t* xcb = m_connection->xcb;
    const Reply<xcb_xkb_get_state_reply_t> state(
        xcb_xkb_get_state_reply(xcb, xcb_xkb_get_state(xcb, XCB_XKB_ID_USE_CORE_KBD), nullptr), freeReply);
    if (!state || (state->mods & m_numLockMask) == 0) return 0;
    return static_cast<std::uint16_t>(vk::Numpad0 + digit);
  }
  return virtualKeyOfNativeCode(keycode);
}

void XInputRawKeys::readEvents() {
  xcb_connection_t* xcb = m_connection->xcb;
  while (xcb_generic_event_t* event = xcb_poll_for_event(xcb)) {
    const std::uint8_t type = event->response_type & 0x7F;
    if (type == XCB_MAPPING_NOTIFY) {
      readModifierMap();
    } else if (type == XCB_GE_GENERIC) {
      const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
      if (generic->extension == m_connection->inputOpcode &&
          (generic->event_type == XCB_INPUT_RAW_KEY_PRESS ||
           generic->event_type == XCB_INPUT_RAW_KEY_RELEASE)) {
        const auto* raw = reinterpret_cast<const xcb_input_raw_key_press_event_t*>(event);
        const auto keycode = static_cast<std::uint8_t>(raw->detail);
        const bool press = generic->event_type == XCB_INPUT_RAW_KEY_PRESS;
        // X's state bits: the modifiers down before this key, as a core key event carries them.
        std::uint16_t state = 0;
        for (int key = 0; key < 256; ++key)
          if (m_down[key]) state |= m_modifierOf[key];
        m_down[keycode] = press ? 1 : 0;
        m_sink(Key{press, raw->time, keycode, shiftStateOfX11State(state), codeOf(keycode)});
      }
    }
    std::free(event);
  }
  if (xcb_connection_has_error(xcb)) m_notifier->setEnabled(false);
}

std::string anyWindowKeysUnavailable() {
  if (QGuiApplication::platformName().startsWith(QStringLiteral("wayland")))
    return "Wayland gives a program only the keys of its own window";
  if (QGuiApplication::platformName() != QStringLiteral("xcb"))
    return "Keys from any window need an X11 session";
  return {};
}

std::unique_ptr<AnyWindowKeys> startAnyWindowKeys(AnyWindowKeys::Sink sink, std::string& why) {
  return XInputRawKeys::start(std::move(sink), why);
}

}  // namespace tastrel
