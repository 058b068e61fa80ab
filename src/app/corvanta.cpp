// corvanta: the desktop program, the status window over the battery manager.
//
//   corvanta [--dir DIR] [--dry-run]
//
// Settings.ini, log.txt and the Data folder live in DIR; without --dir in the
// per-user data folder, $XDG_DATA_HOME/corvanta (~/.local/share/corvanta).
// --dry-run decides and shows as usual but writes no register.
// SIGINT and SIGTERM close the window, so the components stop in order as
// they do when the user closes it (the inverter back to self consumption
// first).
#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/ExitCodes.h"
#include "app/ProgramOptions.h"
#include "app/SignalWatcher.h"
#include "common/FileUtils.h"
#include "common/ProgramFolders.h"
#include "ui/MainWindow.h"
#include "ui/bridge/QtMainThreadBridge.h"
#include "ui/settings/CorvantaSettingsForm.h"

namespace {

const std::string Usage = std::string("Usage: corvanta ") + corvanta::ProgramOptionsUsage + " " +
                          corvanta::RunOptionsUsage + "\n";

// $XDG_DATA_HOME/corvanta, where XDG_DATA_HOME defaults to ~/.local/share
// and a relative value is ignored, as the XDG rules ask.
std::string PerUserFolder() {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome && dataHome[0] == '/') return std::string(dataHome) + "/corvanta";
  const char* home = std::getenv("HOME");
  return std::string(home && home[0] ? home : ".") + "/.local/share/corvanta";
}

// The options when the arguments are only --dir and --dry-run, with a
// folder when --dir is given; nullopt otherwise.
std::optional<corvanta::TProgramOptions> ParseArguments(std::vector<std::string> arguments) {
  std::optional<corvanta::TProgramOptions> options = corvanta::TakeProgramOptions(arguments);
  if (!options || !arguments.empty() || (options->FolderGiven && options->Folder.empty())) {
    return std::nullopt;
  }
  return options;
}

void ReportStartFailure(const std::string& message) {
  std::cerr << "corvanta: " << message << "\n";
  QMessageBox::critical(
      nullptr, "Corvanta",
      QString("Corvanta could not start:\n%1").arg(QString::fromStdString(message)));
}

}  // namespace

int main(int argc, char* argv[]) {
  using namespace corvanta;
  // Before Qt starts, so a wrong command line is answered even without a
  // display. Qt's own options are not taken; its environment variables are.
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
    std::cout << Usage;
    return ExitOK;
  }
  const std::optional<TProgramOptions> options = ParseArguments(arguments);
  if (!options) {
    std::cerr << Usage;
    return ExitUsage;
  }
  std::string folder = options->Folder;

  // First, before any thread starts, so every thread leaves the signals to it.
  std::mutex applicationLock;
  QApplication* running = nullptr;
  bool stopRequested = false;
  TSignalWatcher signalWatcher([&](int) {
    std::lock_guard lock(applicationLock);
    stopRequested = true;
    if (running) {
      QMetaObject::invokeMethod(
          running, [] { QApplication::closeAllWindows(); }, Qt::QueuedConnection);
    }
  });

  QApplication application(argc, argv);
  QApplication::setApplicationName("Corvanta");
  if (folder.empty()) folder = PerUserFolder();
  try {
    ForceDirectories(folder);
  } catch (const std::exception& e) {
    ReportStartFailure(e.what());
    return ExitFailed;
  }
  SetProgramFolder(folder);

  // Installed before the window builds the components and removed after it
  // has destroyed them, so their threads' events always have a way in.
  TQtMainThreadBridge bridge;
  std::unique_ptr<TCorvantaMainForm> window;
  try {
    window = std::make_unique<TCorvantaMainForm>(&TCorvantaSettingsForm::EditCorvantaConfig,
                                                 TSessionOptions{.DryRun = options->DryRun});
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
  }
  const int exitCode = QApplication::exec();
  {
    std::lock_guard lock(applicationLock);
    running = nullptr;
  }
  window.reset();
  return exitCode;
}
