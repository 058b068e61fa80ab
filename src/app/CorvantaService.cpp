#include "app/CorvantaService.h"

#include <mutex>
#include <ostream>

#include "app/ExitCodes.h"
#include "app/SignalWatcher.h"
#include "app/ValidationFailureText.h"
#include "common/StrUtils.h"
#include "runtime/Logging.h"

namespace corvanta {

TCorvantaService::TCorvantaService(std::ostream& out, std::ostream& err)
    : FOut(out), FErr(err), FSession(*this) {}

bool TCorvantaService::Start() {
  FSession.Start();
  return FSession.Initialise();
}

void TCorvantaService::Run() { FLoop.Run(); }

void TCorvantaService::Stop() { FLoop.Stop(); }

void TCorvantaService::ClearStatus() { FShownRows = {}; }

void TCorvantaService::ShowRows(const TMainsBatteryController& controller,
                                const std::vector<TBatteryData>& rows) {
  bool shown = false;
  for (TBatteryData row : rows) {
    std::string text = StatusRowText(controller, row);
    if (text == FShownRows[row]) continue;
    FOut << StatusRowCaption(row) << ": " << text << "\n";
    FShownRows[row] = std::move(text);
    shown = true;
  }
  if (shown) FOut.flush();
}

void TCorvantaService::ShowDecision(const std::string& details) {
  FOut << "Decision:\n";
  for (const std::string& line : SplitLines(details)) FOut << "  " << line << "\n";
  FOut.flush();
}

void TCorvantaService::ShowInvalidConfiguration(const TValidationFailure& failure) {
  const TCorvantaConfig* config = FSession.Config();
  const std::vector<TValidationFailure> failures =
      config ? config->ValidationProblems() : std::vector<TValidationFailure>{failure};
  for (const TValidationFailure& each : failures) FErr << InvalidConfigurationText(each) << "\n";
  const TFactoryObject* component = config ? config->ComponentOf(failure.Section) : nullptr;
  const TField* field = component ? component->FieldsList().Field(failure.FieldName) : nullptr;
  // A key typed on the command line would stay in the shell's history.
  const std::string value =
      field && field->IsCredential() ? "- (the key is read from standard input)" : "...";
  FErr << "Set " << (failures.size() > 1 ? "each" : "it") << " with: corvantad config set "
       << failure.Section << "." << failure.FieldName << "=" << value << "\n";
}

void TCorvantaService::ShowWarning(const std::string& text) {
  FErr << "Warning: " << text << "\n";
  FErr.flush();
}

int RunCorvantaService(std::ostream& out, std::ostream& err) {
  // The service a signal should stop, once it runs; guarded so a signal never
  // reaches a service that is being destroyed.
  std::mutex runningLock;
  TCorvantaService* running = nullptr;
  bool stopRequested = false;
  // First, before any thread starts, so every thread leaves the signals to it.
  TSignalWatcher signals([&](int) {
    std::lock_guard lock(runningLock);
    stopRequested = true;
    if (running) running->Stop();
  });
  try {
    TCorvantaService service(out, err);
    try {
      if (!service.Start()) return ExitInvalidConfiguration;
      {
        std::lock_guard lock(runningLock);
        if (stopRequested) return ExitOK;
        running = &service;
      }
      service.Run();
    } catch (const EAlreadyRunning& e) {
      // Nothing was logged: the log belongs to the program that runs.
      err << "corvantad: " << e.Message() << "\n";
      return ExitAlreadyRunning;
    } catch (const std::exception& e) {
      // Here, while the service's log is still open.
      LogException(e, "corvantad");
      throw;
    }
    std::lock_guard lock(runningLock);
    running = nullptr;
  } catch (const std::exception& e) {
    err << "corvantad: " << e.what() << "\n";
    return ExitFailed;
  }
  return ExitOK;
}

}  // namespace corvanta
