// corvanta: the desktop program, the status window over the battery manager,
// or over the Corvanta that already runs.
//
//   corvanta [--dir DIR] [--dry-run] [--connect SOCKET]
//   corvanta [--dir DIR] config show | validate | set SECTION.KEY=VALUE...
//   corvanta --help | --version | config --help
//
// Settings.ini, log.txt and the Data folder live in DIR; without --dir in the
// per-user data folder, $XDG_DATA_HOME/corvanta (~/.local/share/corvanta).
// --dry-run decides and shows as usual but writes no register.
//
// A home has one controller. Where one already runs (the folder's lock is
// held and its status socket answers, or, without --dir, the installed
// service answers), the window watches it through that socket instead of
// controlling: no lock, no log, no components. --connect SOCKET watches
// whatever answers there. A folder held by a program that does not answer
// is an error, told on standard error and in a message box.
//
// SIGINT, SIGTERM and SIGHUP close every dialog and window, so the
// components stop in order as they do when the user closes the window (the
// inverter back to self consumption first); SIGUSR1 reopens log.txt, as
// after a log rotation.
#include <QApplication>
#include <QMessageBox>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "app/CommandLine.h"
#include "app/ConfigCommand.h"
#include "app/ExitCodes.h"
#include "app/ProgramHelp.h"
#include "app/SignalWatcher.h"
#include "app/StatusSocket.h"
#include "common/FormatSettings.h"
#include "common/InstanceLock.h"
#include "common/ProgramFolders.h"
#include "common/UserFolders.h"
#include "runtime/LocalSocket.h"
#include "runtime/MainThreadQueue.h"
#include "ui/CloseEveryWindow.h"
#include "ui/CorvantaMainForm.h"
#include "ui/CorvantaWatchForm.h"
#include "ui/bridge/QtMainThreadBridge.h"
#include "ui/settings/CorvantaSettingsForm.h"

namespace {

constexpr const char* ConnectOption = "--connect";

std::string PerUserFolder() { return corvanta::UserDataHome() + "/corvanta"; }

// The installed service's status socket; CORVANTA_SERVICE_SOCKET names
// another, so tests and demonstrations meet no service the machine runs.
std::string InstalledServiceSocket() {
  if (const char* socket = std::getenv("CORVANTA_SERVICE_SOCKET"); socket && *socket) {
    return socket;
  }
  return std::string(corvanta::InstalledServiceFolder) + "/" + corvanta::StatusSocketFileName;
}

// A program answers on the status socket at `path`, or would to a member of
// its folder's group: the window watches it (and says how to join the group).
bool Watchable(const std::string& path) {
  corvanta::TLocalSocketClient client;
  const corvanta::TLocalConnectResult result = client.Connect(path);
  return result == corvanta::TLocalConnectResult::Connected ||
         result == corvanta::TLocalConnectResult::PermissionDenied;
}

// `shown`: also in a message box, which a stop signal closes as any dialog.
void ReportStartFailure(const std::string& message, bool shown) {
  std::cerr << "corvanta: " << message << "\n";
  if (!shown) return;
  QMessageBox::critical(
      nullptr, "Corvanta",
      QString("Corvanta could not start:\n%1").arg(QString::fromStdString(message)));
}

// The window, in the program folder the command line has made.
int RunDesktop(int argc, char* argv[], const corvanta::TCommandCall& call) {
  using namespace corvanta;
  // First, before any thread starts, so every thread leaves the signals to it.
  std::mutex applicationLock;
  // Qt's loop takes queued work, whatever window or box runs it.
  bool running = false;
  bool stopRequested = false;
  TCorvantaMainForm* controllingWindow = nullptr;
  TSignalWatcher signalWatcher([&](int signal) {
    std::lock_guard lock(applicationLock);
    // Through our own main-thread queue, which the bridge runs from Qt's
    // loop: its hand-over is one that ThreadSanitizer can follow.
    if (signal == SIGUSR1) {
      if (running) {
        QueueForMainThread([&] {
          std::lock_guard windowLock(applicationLock);
          if (controllingWindow) controllingWindow->ReopenLog();
        });
      }
      return;
    }
    stopRequested = true;
    if (running) QueueForMainThread([] { CloseEveryWindow(); });
  });
  const auto stopAsked = [&] {
    std::lock_guard lock(applicationLock);
    return stopRequested;
  };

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
  {
    std::lock_guard lock(applicationLock);
    running = true;
  }
  const auto finish = [&](int exitCode) {
    std::lock_guard lock(applicationLock);
    running = false;
    controllingWindow = nullptr;
    return exitCode;
  };

  // The status socket to watch; none: the window controls.
  std::string watched;
  if (const auto connect = call.Options.find(ConnectOption); connect != call.Options.end()) {
    watched = connect->second;
  } else if (!call.FolderGiven && Watchable(InstalledServiceSocket())) {
    watched = InstalledServiceSocket();
  }
  std::unique_ptr<TStatusWindow> window;
  if (watched.empty()) {
    try {
      auto controlling = std::make_unique<TCorvantaMainForm>(
          &TCorvantaSettingsForm::EditCorvantaConfig, TSessionOptions{.DryRun = call.DryRun});
      std::lock_guard lock(applicationLock);
      controllingWindow = controlling.get();
      window = std::move(controlling);
    } catch (const EAlreadyRunning& e) {
      watched = ProgramFile(StatusSocketFileName);
      if (!Watchable(watched)) {
        ReportStartFailure(e.Message() + ", and it does not answer on " + watched, !stopAsked());
        return finish(ExitAlreadyRunning);
      }
    } catch (const std::exception& e) {
      ReportStartFailure(e.what(), !stopAsked());
      return finish(ExitFailed);
    }
  }
  if (!window) {
    // Its settings are the ones beside its socket.
    SetProgramFolder(std::filesystem::path(watched).parent_path().string());
    window = std::make_unique<TCorvantaWatchForm>(watched);
  }
  window->show();
  // A signal during the start: stop as if the window had been closed.
  const int exitCode = stopAsked() ? ExitOK : QApplication::exec();
  finish(exitCode);
  window.reset();
  return exitCode;
}

}  // namespace

int main(int argc, char* argv[]) {
  using namespace corvanta;
  // The command line is answered before Qt starts, so it needs no display.
  const TCommandLine commandLine(
      "corvanta",
      {{"",
        "[--connect SOCKET]",
        [&](const TCommandCall& call) { return RunDesktop(argc, argv, call); },
        nullptr,
        {ConnectOption}},
       ConfigCommand()},
      DesktopHelp, PerUserFolder);
  return commandLine.Run({argv + 1, argv + argc}, std::cin, std::cout, std::cerr);
}
