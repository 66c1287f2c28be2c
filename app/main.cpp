// Tastrel: the computer keyboard as a MIDI keyboard.
#include <QApplication>

#include <memory>
#include <optional>

#include "app/AbruptExit.h"
#include "app/Application.h"
#include "app/CommandLine.h"
#include "app/DesktopIdentity.h"
#include "app/ErrorBox.h"
#include "app/SettingsStore.h"
#include "app/SignalExit.h"
#include "app/frmmain.h"
#include "engine/RandomSource.h"
#if TASTREL_HAVE_JACK
#include "arpeggiator/jack/JackTransport.h"
#endif
#include "engine/system/SystemMidiInput.h"
#include "engine/system/SystemMidiService.h"

#if defined(_WIN32)
#include "app/windows/MenuKey.h"
#include "app/windows/SessionEnd.h"
#endif

int main(int argc, char** argv) {
  tastrel::prepareMidiSystems();
  tastrel::CommandLine commandLine = tastrel::readCommandLine(argc, argv);
  if (commandLine.exitStatus) return *commandLine.exitStatus;
  tastrel::DisplayCheck displayCheck(argc, argv);
  tastrel::ErrorBox errors;
  tastrel::TastrelApplication app(argc, argv, errors);
  displayCheck.passed();
  // The MIDI systems are reached while the window is made. Only now: without a display the program ends at
  // once, inside the application's constructor, and a JACK client cut off while it opens leaves libjack's
  // shared metadata database locked for every JACK program of the user.
  tastrel::reachMidiSystemsAhead();
  QApplication::setApplicationName(QStringLiteral("Tastrel"));
  QApplication::setApplicationDisplayName(QStringLiteral("Tastrel"));
  tastrel::applyDesktopIdentity();
  tastrel::SignalExit signalExit;

  int result = 0;
  {
    tastrel::TForm1Collaborators collaborators;
    collaborators.midiService = [] { return tastrel::makeSystemMidiService(); };
    collaborators.midiInput = [] { return tastrel::makeSystemMidiInput(); };
#if TASTREL_HAVE_JACK
    collaborators.transport = [] { return std::make_unique<tastrel::JackTransport>(); };
#endif
    collaborators.settingsStore =
        [file = commandLine.choices.settingsFile]() -> std::unique_ptr<tastrel::SettingsStore> {
      if (file) return std::make_unique<tastrel::IniFileStore>(*file);
      return tastrel::makeUserSettingsStore("Tastrel");
    };
    collaborators.choices = commandLine.choices;
    collaborators.random = std::make_unique<tastrel::Mt19937RandomSource>();
    collaborators.errors = &errors;
    // The window first, then what went wrong in its start-up (a device without sound, say).
    errors.hold();
    tastrel::TForm1 form(std::move(collaborators));
    // A display connection that breaks ends the program inside Qt: the exit sequence runs then without it.
    tastrel::AbruptExit abrupt([&] {
      errors.withoutDisplay();
      tastrel::leaveMidiSystemsAtExit();
      form.FormDestroy();
    });
#if defined(_WIN32)
    // Windows' session end: the same sequence, while Windows waits for it.
    tastrel::SessionEnd sessionEnd([&] {
      errors.withoutDisplay();
      form.FormDestroy();
    });
    new tastrel::MenuKey(form);
#endif
    form.show();
    tastrel::releaseWhenShown(errors, *form.windowHandle());
    if (!signalExit.requested()) result = QApplication::exec();
    tastrel::SignalExit::exitBegins();
    tastrel::leaveMidiSystemsAtExit();
  }
  return result;
}
