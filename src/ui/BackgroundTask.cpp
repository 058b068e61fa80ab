#include "ui/BackgroundTask.h"

namespace corvanta {

TBackgroundTask::~TBackgroundTask() {
  // No result reaches an owner that is going.
  FLifetime.Invalidate();
  if (FThread.joinable()) FThread.join();
}

void TBackgroundTask::Start(std::function<void()> work) {
  if (FThread.joinable()) FThread.join();
  FThread = std::thread(std::move(work));
}

}  // namespace corvanta
