// corvanta: the desktop program, the status window over the battery manager.
//
//   corvanta [--dir DIR] [--dry-run]
//   corvanta [--dir DIR] config show | validate | set SECTION.KEY=VALUE...
//   corvanta --help | --version | config --help
//
// Settings.ini, log.txt and the Data folder live in DIR; without --dir in the
// per-user data folder, $XDG_DATA_HOME/corvanta (~/.local/share/corvanta).
// --dry-run decides and shows as usual but writes no register.
// SIGINT, SIGTERM and SIGHUP close the window, so the components stop in
// order as they do when the user closes it (the inverter back to self
// consumption first); SIGUSR1 reopens log.txt, as after a log rotation.
#include <QApplication>
#include <QMessageBox>
#include <csignal>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/ConfigCommand.h"
#include "app/ExitCodes.h"
#include "app/ProgramHelp.h"
#include "app/SignalWatcher.h"
#include "common/FormatSettings.h"
#include "common/InstanceLock.h"
#include "common/UserFolders.h"
#include "runtime/MainThreadQueue.h"
#include "ui/CorvantaMainForm.h"
#include "ui/bridge/QtMainThreadBridge.h"
#include "ui/settings/CorvantaSettingsForm.h"

namespace {

std::string PerUserFolder() { return corvanta::UserDataHome() + "/corvanta"; }

void ReportStartFailure(const std::string& message) {
  std::cerr << "corvanta: " << message << "\n";
  QMessageBox::critical(
      nullptr, "Corvanta",
      QString("Corvanta could not start:\n%1").arg(QString::fromStdString(message)));
}

// The window, in the program folder the command line has made.
int RunDesktop(int argc, char* argv[], bool dryRun) {
  using namespace corvanta;
  // First, before any thread starts, so every thread leaves the signals to it.
  std::mutex applicationLock;
  QApplication* running = nullptr;
  TCorvantaMainForm* runningWindow = nullptr;
  bool stopRequested = false;
  TSignalWatcher signalWatcher([&](int signal) {
    std::lock_guard lock(applicationLock);
    // Through our own main-thread queue, which the bridge runs from Qt's
    // loop: its hand-over is one that ThreadSanitizer can follow.
    if (signal == SIGUSR1) {
      if (running) {
        QueueForMainThread([&] {
          std::lock_guard windowLock(applicationLock);
          if (runningWindow) runningWindow->ReopenLog();
        });
      }
      return;
    }
    stopRequested = true;
    if (running) QueueForMainThread([] { QApplication::closeAllWindows(); });
  });

  // The window shows numbers and times in the user's regional form; files,
  // the log and the services' answers stay '.'-text (the conversions ignore
  // the C library's locale that QApplication sets from the environment).
  SetFormatSettings(TFormatSettings::FromSystemLocale());
  // Qt's own options are not taken; its environment variables are.
  QApplication application(argc, argv);
  QApplication::setApplicationName("Corvanta");

  // Installed before the window builds the components and removed after it
  // has destroyed them, so their threads' events always have a way in.
  TQtMainThreadBridge bridge;
  std::unique_ptr<TCorvantaMainForm> window;
  try {
    window = std::make_unique<TCorvantaMainForm>(&TCorvantaSettingsForm::EditCorvantaConfig,
                                                 TSessionOptions{.DryRun = dryRun});
  } catch (const EAlreadyRunning& e) {
    ReportStartFailure(e.Message());
    return ExitAlreadyRunning;
  } catch (const std::exception& e) {
    ReportStartFailure(e.what());
    return ExitFailed;
  }
  window->show();
  {
    std::lock_guard lock(applicationLock);
    // A signal during the start: stop as if the window had been closed.
    if (stopRequested) return ExitOK;
    running = &application;
    runningWindow = window.get();
  }
  const int exitCode = QApplication::exec();
  {
    std::lock_guard lock(applicationLock);
    running = nullptr;
    runningWindow = nullptr;
  }
  window.reset();
  return exitCode;
}

}  // namespace

int main(int argc, char* argv[]) {
  using namespace corvanta;
  // The command line is answered before Qt starts, so it needs no display.
  const TCommandLine commandLine(
      "corvanta",
      {{"", "", [&](const TCommandCall& call) { return RunDesktop(argc, argv, call.DryRun); }},
       ConfigCommand()},
      DesktopHelp, PerUserFolder);
  return commandLine.Run({argv + 1, argv + argc}, std::cin, std::cout, std::cerr);
}
