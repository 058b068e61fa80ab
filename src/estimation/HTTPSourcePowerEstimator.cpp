/*
 * Turns polls into GET requests and keeps the validity time in step with the answers. A poll first
 * asks the backoff for leave; a 200 answer then either extends the validity, when it repeats the
 * previous one, or is saved, parsed and made valid. Failures leave the validity untouched, so
 * later polls try again once the backoff allows. FCurrentDataProcessed links these paths: it is
 * false during a parse and stays false if the parse throws.
 */
#include "estimation/HTTPSourcePowerEstimator.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "common/FileUtils.h"
#include "runtime/Logging.h"
#include "runtime/TimeSources.h"
#include "web/ResponseArchive.h"

namespace corvanta {

namespace {

// The file's last-write time in local time; nullopt when it cannot be read.
std::optional<TDateTime> FileLastWriteTime(const std::string& path) {
  std::error_code error;
  const auto written = std::filesystem::last_write_time(path, error);
  if (error) return std::nullopt;
  const auto since1970 = std::chrono::file_clock::to_sys(written).time_since_epoch();
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(since1970).count();
  // File times count from 1970, so the day offset moves them to the TDateTime epoch before the
  // change to local time.
  return UTCToLocal(MillisecondsToDateTime(ms + static_cast<int64_t>(UnixDateDelta) * MSecsPerDay));
}

// Taken as unsigned, bytes from 0x80 up (UTF-8 letters) are not mistaken for control characters.
bool ForbiddenInFileName(unsigned char c) {
  return c < 0x20 || c == 0x7F ||
         std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

CORVANTA_DEFINE_CLASS(THTTPSourcePowerEstimator)

THTTPSourcePowerEstimator::THTTPSourcePowerEstimator()
    : FHTTPClient(std::make_unique<TMyNativeHTTPClient>()) {}

// A running poll uses the members of this class, which are gone by the time the base destructor
// runs.
THTTPSourcePowerEstimator::~THTTPSourcePowerEstimator() { StopPolling(); }

std::string THTTPSourcePowerEstimator::FileNamePart() const {
  std::string name = SourceName();
  for (char& c : name) {
    // "A/B:C" becomes "A_B_C"; names that differ only in such characters share one file.
    if (ForbiddenInFileName(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

std::string THTTPSourcePowerEstimator::LatestDataFileName() const {
  return LatestResponseFileName(FileNamePart());
}

void THTTPSourcePowerEstimator::InternalInitialise() {
  FHTTPClient->SetURL(URL());
  AddHeaders();
  ReadSavedData();
}

void THTTPSourcePowerEstimator::ReadSavedData() {
  const std::string fileName = LatestDataFileName();
  if (!FileExists(fileName)) return;
  TTextEncoding encoding;
  std::optional<std::string> text = ReadTextFile(fileName, encoding);
  const std::optional<TDateTime> written = FileLastWriteTime(fileName);
  if (!text || !written) {
    LogWarning("Could not read the saved answer " + fileName + "; fetching a new one");
    return;
  }
  FCurrentData = std::move(*text);
  FCurrentDataProcessed = false;
  // If this throws, the flag stays false, so the same text fetched later counts as a failure, not
  // as confirmed data.
  ProcessResponse();
  FCurrentDataProcessed = true;
  UpdateDataValidTo(*written);
}

void THTTPSourcePowerEstimator::UpdateDataValidTo(TDateTime currentDataDateTime) {
  // A TDateTime counts days, so a period of 6 hours adds 0.25.
  SetCurrentDataValidTo(currentDataDateTime + DataValidPeriod() / HoursPerDay);
}

void THTTPSourcePowerEstimator::InternalFetchData() {
  // Returning leaves the validity expired, so the next poll asks again.
  if (!FBackoff.MayRequest(MonotonicNow())) return;
  const int code = FHTTPClient->Get();
  if (code != 200) {
    DebugMsg("Got HTTP Response of " + std::to_string(code) + " for " + SourceName());
    RecordFailure(ServerRetryTime(FHTTPClient->ResponseHeaders(), UTCNow()));
    return;
  }
  // Only a 200 answer gets here, so a failed request leaves the last good text in place for the
  // next comparison.
  FPreviousData = std::move(FCurrentData);
  FCurrentData = FHTTPClient->Response();
  if (FCurrentData == FPreviousData) {
    AcceptUnchangedData();
  } else {
    ProcessNewData();
  }
}

void THTTPSourcePowerEstimator::AcceptUnchangedData() {
  if (!FCurrentDataProcessed) {
    DebugMsg(SourceName() + " sent the same unusable answer again");
    // The profile does not hold this answer, so extending the validity would present older data as
    // confirmed.
    RecordFailure(std::nullopt);
    return;
  }
  FBackoff.RecordSuccess();
  // The latest copy's age tells the next start when the forecast was last
  // confirmed.
  try {
    WriteFileAtomically(LatestDataFileName(), FCurrentData);
  } catch (const EFileError& e) {
    LogWarning("Could not refresh " + LatestDataFileName() + ": " + e.Message());
  }
  UpdateDataValidTo(LocalNow());
}

void THTTPSourcePowerEstimator::ProcessNewData() {
  // Saved before parsing, so an answer that does not parse is on disk too.
  KeepCopies();
  FCurrentDataProcessed = false;
  try {
    ProcessResponse();
  } catch (...) {
    RecordFailure(std::nullopt);
    // The failure is recorded first, so the wait applies however the caller handles the exception.
    throw;
  }
  FCurrentDataProcessed = true;
  FBackoff.RecordSuccess();
  UpdateDataValidTo(LocalNow());
}

void THTTPSourcePowerEstimator::KeepCopies() {
  // Stays empty if archiving throws, which clears the previous answer's name below; if only the
  // latest copy fails, the archive name is still recorded.
  std::string file;
  try {
    file = ArchiveResponse(FileNamePart(), FCurrentData);
    WriteFileAtomically(LatestDataFileName(), FCurrentData);
  } catch (const EFileError& e) {
    LogWarning("Could not keep a copy of the " + SourceName() + " answer: " + e.Message());
  }
  // Taken after the disk writes, so a reader waits only for the assignment.
  const std::lock_guard lock(FAnswerFileLock);
  FAnswerFile = file;
}

std::vector<std::string> THTTPSourcePowerEstimator::AnswerFiles() const {
  const std::lock_guard lock(FAnswerFileLock);
  if (FAnswerFile.empty()) return {};
  return {FAnswerFile};
}

void THTTPSourcePowerEstimator::RecordFailure(std::optional<TDateTime> serverRetryTime) {
  std::optional<TMonotonicTime> retryAt;
  // The server's time is a clock time, while the backoff counts on the monotonic clock.
  if (serverRetryTime) retryAt = MonotonicAt(*serverRetryTime);
  if (FBackoff.RecordFailure(MonotonicNow(), retryAt)) {
    LogWarning(
        "Requests to " + SourceName() + " keep failing; trying again every " +
        std::to_string(std::chrono::duration_cast<std::chrono::hours>(MaxRetryWait).count()) +
        " hours");
  }
  if (const auto message = FBackoff.TakeCappedServerWaitMessage(SourceName())) {
    LogWarning(*message);
  }
}

}  // namespace corvanta
