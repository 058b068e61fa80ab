#include "app/StatusWatcher.h"

#include <memory>
#include <optional>
#include <utility>

#include "common/Exceptions.h"
#include "runtime/LocalSocket.h"

namespace corvanta {

namespace {
constexpr const char* WatchRequest = R"({"request":"watch"})";
}  // namespace

TStatusWatcher::TStatusWatcher(std::string socketPath, TAnswerHandler onAnswer,
                               TStatusHandler onStatus, std::chrono::milliseconds retryInterval)
    : FSocketPath(std::move(socketPath)),
      FOnAnswer(std::move(onAnswer)),
      FOnStatus(std::move(onStatus)),
      FRetryInterval(retryInterval),
      FThread([this] { Run(); }) {}

TStatusWatcher::~TStatusWatcher() {
  {
    std::lock_guard lock(FLock);
    FStopping = true;
    if (FClient) FClient->Interrupt();
  }
  FWake.notify_all();
  // What it queued and was not run yet goes with FLifetime.
  FThread.join();
}

void TStatusWatcher::Run() {
  for (;;) {
    Follow();
    std::unique_lock lock(FLock);
    if (FWake.wait_for(lock, FRetryInterval, [this] { return FStopping; })) return;
  }
}

void TStatusWatcher::Follow() {
  TLocalSocketClient client;
  switch (client.Connect(FSocketPath)) {
    case TLocalConnectResult::Connected:
      break;
    case TLocalConnectResult::NotListening:
      Tell({TWatchState::NotRunning, ""});
      return;
    case TLocalConnectResult::PermissionDenied:
      Tell({TWatchState::Refused, TLocalSocketClient::FolderGroupName(FSocketPath)});
      return;
    case TLocalConnectResult::Failed:
      Tell({TWatchState::Failed, client.LastError()});
      return;
  }
  {
    std::lock_guard lock(FLock);
    if (FStopping) return;
    FClient = &client;
  }
  // An answer that is not a status ends the connection with why; anything
  // else that ends it means the program has gone. A program that refuses
  // the connection (too many clients) may have closed it before the
  // request went out, with its reason already on the way: it is read all
  // the same.
  std::optional<TWatchStatus> failure;
  client.SendLine(WatchRequest);
  while (const std::optional<std::string> line = client.ReadLine(std::nullopt)) {
    try {
      auto answer = std::make_shared<const TStatusAnswer>(ParseStatusAnswer(*line));
      Tell({TWatchState::Connected, ""});
      QueueForMainThread([this, answer] { FOnAnswer(*answer); }, FLifetime);
    } catch (const EConvertError& e) {
      failure = TWatchStatus{TWatchState::Failed, e.Message()};
      break;
    }
  }
  {
    std::lock_guard lock(FLock);
    FClient = nullptr;
    if (FStopping) return;
  }
  Tell(failure.value_or(TWatchStatus{TWatchState::NotRunning, ""}));
}

void TStatusWatcher::Tell(const TWatchStatus& status) {
  if (FToldAny && status == FLastTold) return;
  FToldAny = true;
  FLastTold = status;
  QueueForMainThread([this, status] { FOnStatus(status); }, FLifetime);
}

}  // namespace corvanta
