#include "app/CommandLine.h"

#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    "  -h, --help     show this text and end\n"
    "  -v, --version  show the version and end\n"
    "\n"
    "Qt's own options work as in every Qt program, for instance -platform wayland or -platform xcb,\n"
    "-display DISPLAY and -style NAME.\n"
    "The settings are kept in $XDG_CONFIG_HOME/Tastrel.ini, which is ~/.config/Tastrel.ini unless\n"
    "XDG_CONFIG_HOME says otherwise.\n";

void print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

std::optional<int> answerCommandLine(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--") break;
    if (argument == "-h" || argument == "--help" || argument == "-?") {
      print(kHelp);
      return 0;
    }
    if (argument == "-v" || argument == "--version") {
      print("Tastrel " TASTREL_VERSION "\n");
      return 0;
    }
  }
  return std::nullopt;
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
