// A keyboard for the Wayland tests: a virtual keyboard on the compositor's seat that types Linux evdev key
// codes under a standard XKB keymap (rules evdev, model pc105, the layout given as the first argument, "us"
// without one), so that the program sees the key codes a real keyboard of that layout sends.
//
// Commands on standard input, one a line: "d CODE" presses the key, "u CODE" releases it. It answers each
// with "ok" once the compositor has handled it, prints "ready" once the keymap is in place, and ends at the
// end of its input.
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace {

// Linux evdev codes are XKB keycodes less 8.
constexpr xkb_keycode_t kEvdevToXkb = 8;

struct Globals {
  wl_seat* seat = nullptr;
  zwp_virtual_keyboard_manager_v1* manager = nullptr;
};

void announce(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
  auto* globals = static_cast<Globals*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && globals->seat == nullptr)
    globals->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
    globals->manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
        wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
}

void withdraw(void*, wl_registry*, std::uint32_t) {}

constexpr wl_registry_listener kRegistryListener = {announce, withdraw};

std::uint32_t now() {
  using namespace std::chrono;
  return static_cast<std::uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

int fail(const std::string& why) {
  std::cerr << "virtual keyboard: " << why << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string layout = argc > 1 ? argv[1] : "us";
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) return fail("cannot connect to the Wayland display");
  Globals globals;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &globals);
  wl_display_roundtrip(display);
  if (globals.seat == nullptr) return fail("the compositor has no seat");
  if (globals.manager == nullptr) return fail("the compositor offers no virtual keyboards");

  std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                     xkb_context_unref);
  const xkb_rule_names names = {"evdev", "pc105", layout.c_str(), "", ""};
  std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
      xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS), xkb_keymap_unref);
  if (!keymap) return fail("no keymap for the layout " + layout);
  std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state(xkb_state_new(keymap.get()), xkb_state_unref);
  std::unique_ptr<char, decltype(&std::free)> text(
      xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1), std::free);

  // The keymap goes to the compositor as a file, its text with the closing zero.
  const std::size_t size = std::strlen(text.get()) + 1;
  const int file = memfd_create("keymap", MFD_CLOEXEC);
  if (file < 0 || write(file, text.get(), size) != static_cast<ssize_t>(size))
    return fail("cannot write the keymap");

  zwp_virtual_keyboard_v1* keyboard =
      zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(globals.manager, globals.seat);
  zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, file,
                                 static_cast<std::uint32_t>(size));
  close(file);
  if (wl_display_roundtrip(display) < 0) return fail("the compositor refused the keyboard");
  std::cout << "ready" << std::endl;

  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream words(line);
    char command = 0;
    std::uint32_t code = 0;
    if (!(words >> command >> code) || (command != 'd' && command != 'u'))
      return fail("cannot read: " + line);
    const bool down = command == 'd';
    zwp_virtual_keyboard_v1_key(keyboard, now(), code,
                                down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    // A virtual keyboard keeps no modifier state of its own: send the one the keymap gives, as a keyboard
    // does.
    if (xkb_state_update_key(state.get(), code + kEvdevToXkb, down ? XKB_KEY_DOWN : XKB_KEY_UP) != 0) {
      zwp_virtual_keyboard_v1_modifiers(keyboard,
                                        xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_DEPRESSED),
                                        xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_LATCHED),
                                        xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_LOCKED),
                                        xkb_state_serialize_layout(state.get(), XKB_STATE_LAYOUT_EFFECTIVE));
    }
    if (wl_display_roundtrip(display) < 0) return fail("the compositor closed the connection");
    std::cout << "ok" << std::endl;
  }
  zwp_virtual_keyboard_v1_destroy(keyboard);
  wl_display_roundtrip(display);
  // The manager has no destructor request, and a wl_seat of version 1 no release: only the proxies go.
  wl_proxy_destroy(reinterpret_cast<wl_proxy*>(globals.manager));
  wl_proxy_destroy(reinterpret_cast<wl_proxy*>(globals.seat));
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return 0;
}
