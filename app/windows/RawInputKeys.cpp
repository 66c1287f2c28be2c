#include "app/windows/RawInputKeys.h"

#include <QGuiApplication>

#include <vector>

#include "keys/VirtualKeys.h"
#include "keys/qt/KeyTranslation.h"

#include <windows.h>

namespace tastrel {

namespace {

// HID usage of a keyboard: generic desktop page, keyboard.
constexpr USHORT kGenericDesktop = 0x01;
constexpr USHORT kKeyboard = 0x06;
constexpr std::uint16_t kExtended = 0x100;
// The scan codes of the modifiers, left and right.
constexpr std::uint16_t kShiftLeft = 0x2A, kShiftRight = 0x36;
constexpr std::uint16_t kCtrlLeft = 0x1D, kCtrlRight = 0x11D;
constexpr std::uint16_t kAltLeft = 0x38, kAltRight = 0x138;
// The virtual-key code raw input gives the halves of an escape sequence, which are no key.
constexpr std::uint16_t kNoKey = 0xFF;
constexpr std::uint16_t kOverrun = 0xFF;  // KEYBOARD_OVERRUN_MAKE_CODE
const wchar_t kClassName[] = L"TastrelRawInputKeys";

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INPUT) {
    auto* keys = reinterpret_cast<RawInputKeys*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    UINT size = 0;
    const auto input = reinterpret_cast<HRAWINPUT>(lParam);
    if (keys && GetRawInputData(input, RID_INPUT, nullptr, &size, sizeof(RAWINPUTHEADER)) == 0 &&
        size >= sizeof(RAWINPUTHEADER)) {
      std::vector<unsigned char> bytes(size);
      if (GetRawInputData(input, RID_INPUT, bytes.data(), &size, sizeof(RAWINPUTHEADER)) == size) {
        const auto* raw = reinterpret_cast<const RAWINPUT*>(bytes.data());
        if (raw->header.dwType == RIM_TYPEKEYBOARD)
          keys->report(raw->data.keyboard.MakeCode, raw->data.keyboard.Flags, raw->data.keyboard.VKey,
                       static_cast<std::uint32_t>(GetMessageTime()));
      }
    }
  }
  // WM_INPUT too: the system frees the input's data there.
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

struct RawInputKeys::Window {
  HWND handle = nullptr;
  ~Window() {
    if (!handle) return;
    RAWINPUTDEVICE device{kGenericDesktop, kKeyboard, RIDEV_REMOVE, nullptr};
    RegisterRawInputDevices(&device, 1, sizeof(device));
    DestroyWindow(handle);
  }
};

RawInputKeys::RawInputKeys(Sink sink) : m_window(std::make_unique<Window>()), m_sink(std::move(sink)) {}

RawInputKeys::~RawInputKeys() = default;

std::unique_ptr<RawInputKeys> RawInputKeys::start(Sink sink, std::string& why) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  static const bool registered = [instance] {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kClassName;
    return RegisterClassW(&windowClass) != 0;
  }();
  if (!registered) {
    why = "Windows refuses the window that reads the keys of every window";
    return nullptr;
  }
  std::unique_ptr<RawInputKeys> keys(new RawInputKeys(std::move(sink)));
  // A top-level window that is never shown (no task bar button, no Alt+Tab entry), the usual target of raw
  // input read in the background.
  keys->m_window->handle = CreateWindowExW(WS_EX_TOOLWINDOW, kClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                           nullptr, instance, nullptr);
  if (!keys->m_window->handle) {
    why = "Windows refuses the window that reads the keys of every window";
    return nullptr;
  }
  SetWindowLongPtrW(keys->m_window->handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(keys.get()));
  // RIDEV_INPUTSINK: the keys come while the window is not in the foreground, and still go to the one that
  // is.
  RAWINPUTDEVICE device{kGenericDesktop, kKeyboard, RIDEV_INPUTSINK, keys->m_window->handle};
  if (!RegisterRawInputDevices(&device, 1, sizeof(device))) {
    why = "Windows refuses to give the keys of every window";
    DestroyWindow(keys->m_window->handle);
    keys->m_window->handle = nullptr;
    return nullptr;
  }
  return keys;
}

void RawInputKeys::report(std::uint16_t makeCode, std::uint16_t flags, std::uint16_t virtualKey,
                          std::uint32_t time) {
  // Pause (E1) plays nothing; an overrun or half of an escape sequence is no key, nor are the Shift
  // presses that Windows makes up around an extended key (E0 2A, E0 36).
  if ((flags & RI_KEY_E1) || makeCode == kOverrun || virtualKey == kNoKey || makeCode >= kExtended) return;
  const std::uint16_t scanCode = makeCode | ((flags & RI_KEY_E0) ? kExtended : 0);
  if (scanCode == (kShiftLeft | kExtended) || scanCode == (kShiftRight | kExtended)) return;
  const bool press = (flags & RI_KEY_BREAK) == 0;
  if (press == m_down[scanCode]) return;  // a repeat of a held key, or the release of a key never seen down
  const ShiftState shift{m_down[kShiftLeft] || m_down[kShiftRight], m_down[kAltLeft] || m_down[kAltRight],
                         m_down[kCtrlLeft] || m_down[kCtrlRight]};
  m_down[scanCode] = press;
  // The main block by its place; the function keys, the keypad and the others by the system's code, which
  // no layout changes (the keypad's digits are navigation keys with Num Lock off).
  std::uint16_t code = virtualKeyOfPlace(scanCode);
  if (code == 0) code = virtualKey;
  m_sink(Key{press, time, scanCode, shift, code});
}

std::string anyWindowKeysUnavailable() {
  if (QGuiApplication::platformName() != QStringLiteral("windows"))
    return "Keys from any window need the Windows platform";
  return {};
}

std::unique_ptr<AnyWindowKeys> startAnyWindowKeys(AnyWindowKeys::Sink sink, std::string& why) {
  return RawInputKeys::start(std::move(sink), why);
}

}  // namespace tastrel
