#include "app/CommandLine.h"

#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#if defined(TASTREL_HAVE_X11)
#include <X11/Xlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace tastrel {

namespace {

constexpr std::string_view kHelp =
    "Usage: tastrel [options]\n"
    "Tastrel turns the computer keyboard into a MIDI keyboard.\n"
    "\n"
    "Options:\n"
    "  --device NAME|NUMBER  play on this output device: its name as the device slider shows it,\n"
    "                        or its number, counted from 0 in the slider's order\n"
    "  --channel N           play on channel N, 1 to 16\n"
    "  --settings FILE       keep the settings in FILE instead of the user's own; a missing FILE\n"
    "                        starts from the defaults and is written when the window closes\n"
    "  -h, --help            show this text and end\n"
    "  -v, --version         show the version and end\n"
    "\n"
    "Qt's own options work as in every Qt program, for instance -platform wayland or -platform xcb,\n"
    "-display DISPLAY and -style NAME.\n"
    "The settings are kept in $XDG_CONFIG_HOME/Tastrel.ini, which is ~/.config/Tastrel.ini unless\n"
    "XDG_CONFIG_HOME says otherwise.\n";

void print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

constexpr std::string_view kUsage =
    "usage: tastrel [--device NAME|NUMBER] [--channel N] [--settings FILE] [--help] [--version] [Qt options]";

// Qt's options, taken with one dash or two: those that take the next argument as their value, and those that
// stand alone (QGuiApplication's, QApplication's and the xcb platform's).
constexpr std::string_view kQtOptionsWithValue[] = {"platform",
                                                    "platformpluginpath",
                                                    "platformtheme",
                                                    "plugin",
                                                    "qwindowgeometry",
                                                    "qwindowicon",
                                                    "qwindowtitle",
                                                    "session",
                                                    "style",
                                                    "stylesheet",
                                                    "display",
                                                    "geometry",
                                                    "title",
                                                    "name",
                                                    "visual",
                                                    "fn",
                                                    "font",
                                                    "bg",
                                                    "background",
                                                    "fg",
                                                    "foreground",
                                                    "btn",
                                                    "button",
                                                    "im",
                                                    "inputstyle",
                                                    "icon",
                                                    "qmljsdebugger",
                                                    "ncols",
                                                    "cmap"};
constexpr std::string_view kQtOptionsAlone[] = {"reverse", "widgetcount", "nograb", "dograb",
                                                "sync",    "testability", "noxim",  "qwindowalwaysontop"};

template <std::size_t N>
bool among(std::string_view name, const std::string_view (&names)[N]) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

void refuse(std::string_view why) {
  std::string line = "tastrel: ";
  line += why;
  line += "; ";
  line += kUsage;
  line += "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

bool channelOf(std::string_view text, std::int32_t& channel) {
  if (text.empty() || text.size() > 2) return false;
  std::int32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 16) return false;
  channel = value - 1;
  return true;
}

}  // namespace

CommandLine readCommandLine(int argc, char** argv) {
  CommandLine line;
  constexpr int kUsageStatus = 2;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--") break;
    if (argument == "-h" || argument == "--help" || argument == "-?") {
      print(kHelp);
      line.exitStatus = 0;
      return line;
    }
    if (argument == "-v" || argument == "--version") {
      print("Tastrel " TASTREL_VERSION "\n");
      line.exitStatus = 0;
      return line;
    }
  }
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--") {
      if (i + 1 < argc) {
        refuse("unexpected argument '" + std::string(argv[i + 1]) + "'");
        line.exitStatus = kUsageStatus;
      }
      return line;
    }
    if (argument.size() < 2 || argument.front() != '-') {
      refuse("unexpected argument '" + std::string(argument) + "'");
      line.exitStatus = kUsageStatus;
      return line;
    }
    const std::string_view dashless = argument.substr(argument.starts_with("--") ? 2 : 1);
    const std::size_t equals = dashless.find('=');
    const std::string_view name = dashless.substr(0, equals);
    const bool ours =
        argument.starts_with("--") && (name == "device" || name == "channel" || name == "settings");
    if (!ours) {
      if (among(name, kQtOptionsAlone) && equals == std::string_view::npos) continue;
      if (among(name, kQtOptionsWithValue)) {
        if (equals == std::string_view::npos) ++i;
        continue;
      }
      refuse("unknown option '" + std::string(argument) + "'");
      line.exitStatus = kUsageStatus;
      return line;
    }
    std::string value;
    if (equals != std::string_view::npos) {
      value = dashless.substr(equals + 1);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      refuse("--" + std::string(name) + " needs a value");
      line.exitStatus = kUsageStatus;
      return line;
    }
    if (name == "device") {
      if (value.empty()) {
        refuse("--device needs a device name or number");
        line.exitStatus = kUsageStatus;
        return line;
      }
      line.choices.device = value;
    } else if (name == "channel") {
      std::int32_t channel = 0;
      if (!channelOf(value, channel)) {
        refuse("--channel takes a channel from 1 to 16, not '" + value + "'");
        line.exitStatus = kUsageStatus;
        return line;
      }
      line.choices.channel = channel;
    } else {
      if (value.empty()) {
        refuse("--settings needs a file name");
        line.exitStatus = kUsageStatus;
        return line;
      }
      line.choices.settingsFile = value;
    }
  }
  return line;
}

#if defined(TASTREL_HAVE_X11)

namespace {

bool xServerAnswers(const char* display) {
  Display* connection = XOpenDisplay(display);
  if (connection) XCloseDisplay(connection);
  return connection != nullptr;
}

// A Wayland display is a socket: WAYLAND_DISPLAY itself when it is a full path, else that name in
// XDG_RUNTIME_DIR.
bool waylandServerAnswers(const char* display) {
  std::string path = display;
  if (path.empty() || path.front() != '/') {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    path = std::string(runtime) + "/" + path;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return answers;
}

// The platforms Qt is asked for: -platform on the command line, else QT_QPA_PLATFORM, else its defaults.
struct AskedPlatforms {
  bool x = true;
  bool wayland = true;
};

AskedPlatforms askedPlatforms(int argc, char** argv) {
  std::string names;
  if (const char* environment = std::getenv("QT_QPA_PLATFORM")) names = environment;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string_view(argv[i]) == "-platform" || std::string_view(argv[i]) == "--platform")
      names = argv[i + 1];
  if (names.empty()) return {};
  AskedPlatforms asked{false, false};
  std::size_t begin = 0;
  while (begin <= names.size()) {
    const std::size_t end = std::min(names.find(';', begin), names.size());
    const std::string_view name = std::string_view(names).substr(begin, end - begin);
    if (name.substr(0, name.find(':')) == "xcb") asked.x = true;
    if (name.substr(0, 7) == "wayland") asked.wayland = true;
    begin = end + 1;
  }
  return asked;
}

// Why no window can open, in one sentence; empty when the display is not the reason (a display that is set
// answers, or Qt was asked for another platform), so that Qt's own text says more.
std::string noDisplaySentence(AskedPlatforms asked) {
  const char* x = asked.x ? std::getenv("DISPLAY") : nullptr;
  const char* wayland = asked.wayland ? std::getenv("WAYLAND_DISPLAY") : nullptr;
  const bool xSet = x && *x;
  const bool waylandSet = wayland && *wayland;
  if (!asked.x && !asked.wayland) return {};
  if (!xSet && !waylandSet) {
    const std::string unset = asked.x && asked.wayland ? "neither DISPLAY nor WAYLAND_DISPLAY is set"
                              : asked.x                ? "DISPLAY is not set"
                                                       : "WAYLAND_DISPLAY is not set";
    return "Tastrel needs a graphical session, but " + unset + ".";
  }
  std::string silent;
  if (xSet) {
    if (xServerAnswers(x)) return {};
    silent = "DISPLAY=" + std::string(x);
  }
  if (waylandSet) {
    if (waylandServerAnswers(wayland)) return {};
    silent += (silent.empty() ? "" : " or ") + std::string("WAYLAND_DISPLAY=") + wayland;
  }
  return "Tastrel cannot open its window: no display server answers at " + silent + ".";
}

struct HeldMessage {
  QtMsgType type;
  std::string category;
  QString text;
};

std::mutex heldMutex;
std::vector<HeldMessage> held;
bool holding = false;
AskedPlatforms platforms;
QtMessageHandler previousHandler = nullptr;

void holdMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  std::lock_guard lock(heldMutex);
  if (type != QtFatalMsg) {
    held.push_back(HeldMessage{type, context.category ? context.category : "", text});
    return;
  }
  const std::string sentence = noDisplaySentence(platforms);
  if (!sentence.empty()) {
    std::fprintf(stderr, "%s\n", sentence.c_str());
    std::fflush(stderr);
    std::_Exit(1);
  }
  // Not the display's fault: Qt's own messages as they would have read, then Qt ends the program.
  for (const HeldMessage& message : held) {
    const QMessageLogContext heldContext(nullptr, 0, nullptr, message.category.c_str());
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(message.type, heldContext, message.text)));
  }
  std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
  std::fflush(stderr);
}

}  // namespace

DisplayCheck::DisplayCheck(int argc, char** argv) {
  std::lock_guard lock(heldMutex);
  holding = true;
  platforms = askedPlatforms(argc, argv);
  previousHandler = qInstallMessageHandler(holdMessage);
}

DisplayCheck::~DisplayCheck() {
  passed();
}

void DisplayCheck::passed() {
  std::vector<HeldMessage> messages;
  {
    std::lock_guard lock(heldMutex);
    if (!holding) return;
    holding = false;
    qInstallMessageHandler(previousHandler);
    messages.swap(held);
  }
  for (const HeldMessage& message : messages) {
    const QMessageLogContext context(nullptr, 0, nullptr, message.category.c_str());
    qt_message_output(message.type, context, message.text);
  }
}

#else

DisplayCheck::DisplayCheck(int, char**) {}
DisplayCheck::~DisplayCheck() = default;
void DisplayCheck::passed() {}

#endif

}  // namespace tastrel
