// Named re-entrant locks for the components' own state, which log a slow
// acquisition and raise a critical error on one that never comes.
//
// A component's own lock (named after its class), held for short work only:
//
//   ICriticalSectionEx<> FCriticalSection =
//       TCriticalSectionEx<>::Create("TMyClass.CriticalSection");
//   {
//     auto guard = FCriticalSection->StartAutoCriticalSection();
//     ...                                   // released at the end of the scope
//   }
//
// A lock that records which operation holds it (T declared with CORVANTA_ENUM):
//
//   ICriticalSectionEx<TConnectionAcquirerID> FLock =
//       TCriticalSectionEx<TConnectionAcquirerID>::Create("TConnection.CriticalSection");
//   if (auto guard = FLock->StartAutoCriticalSection(caidRead, [this] { return FClosing; })) ...
//
// The I... names are the shared (reference-counted) handles, std::shared_ptr
// of the T... class. Time-outs are milliseconds.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "common/EnumUtils.h"
#include "runtime/Logging.h"
#include "runtime/Waits.h"

namespace corvanta {

CORVANTA_DECLARE_EXCEPTION(ECriticalSectionException, ECriticalError);
CORVANTA_DECLARE_EXCEPTION(ECriticalSectionAcquisitionTookTooLong, ECriticalSectionException);
CORVANTA_DECLARE_EXCEPTION(ECriticalSectionNotHeld, ECriticalSectionException);
CORVANTA_DECLARE_EXCEPTION(ECriticalSectionHoldCountGoneNegative, ECriticalSectionException);

// The condition of a flag-gated acquisition.
CORVANTA_ENUM(TFlagValue, uint8_t, fvSet, fvNotSet, fvDontCare);

constexpr int DefaultLogDelayedAcquisitionAfter = 1000;
constexpr int DefaultCriticalErrorAfterDelayedBy = 10000;

template <class TAcquirerID = void>
class TCriticalSectionEx;
template <class TAcquirerID = void>
using ICriticalSectionEx = std::shared_ptr<TCriticalSectionEx<TAcquirerID>>;

// Holds one acquisition of a section and releases it when destroyed.
class TAutoCriticalSection {
 public:
  // Takes over an acquisition the calling thread already made.
  explicit TAutoCriticalSection(ICriticalSectionEx<> acquired) : FSection(std::move(acquired)) {}
  ~TAutoCriticalSection();
  TAutoCriticalSection(const TAutoCriticalSection&) = delete;
  TAutoCriticalSection& operator=(const TAutoCriticalSection&) = delete;

 private:
  ICriticalSectionEx<> FSection;
};
using IAutoCriticalSection = std::shared_ptr<TAutoCriticalSection>;

// A named, re-entrant lock that records its holder. A wait for it logs one
// warning after LogDelayedAcquisitionAfter ms and raises
// ECriticalSectionAcquisitionTookTooLong after CriticalErrorAfterDelayedBy ms
// (the waiter then does not hold it); 0 or less turns either off.
template <>
class TCriticalSectionEx<void> : public std::enable_shared_from_this<TCriticalSectionEx<void>> {
 protected:
  struct TPassKey {};

 public:
  static ICriticalSectionEx<> Create(std::string name);
  TCriticalSectionEx(TPassKey, std::string name);
  virtual ~TCriticalSectionEx() = default;
  TCriticalSectionEx(const TCriticalSectionEx&) = delete;
  TCriticalSectionEx& operator=(const TCriticalSectionEx&) = delete;

  const std::string& CriticalSectionName() const { return FCriticalSectionName; }
  // Name + " (" + the object's address in hex + ")", as diagnostics show it.
  std::string NameWithPointer() const;
  bool LogAcquisition() const { return FLogAcquisition; }
  void SetLogAcquisition(bool value) { FLogAcquisition = value; }
  int LogDelayedAcquisitionAfter() const { return FLogDelayedAcquisitionAfter; }
  void SetLogDelayedAcquisitionAfter(int ms) { FLogDelayedAcquisitionAfter = ms; }
  int CriticalErrorAfterDelayedBy() const { return FCriticalErrorAfterDelayedBy; }
  void SetCriticalErrorAfterDelayedBy(int ms) { FCriticalErrorAfterDelayedBy = ms; }

  // Waits as long as needed (within the delay limits above).
  void Acquire();
  // One attempt without waiting.
  bool TryAcquire();
  // Undoes one acquisition. A release by a thread that does not hold the
  // section raises ECriticalSectionNotHeld; one release more than there were
  // acquisitions raises ECriticalSectionHoldCountGoneNegative.
  void Release();

  // A flag kept with the lock, false at creation; a waiter whose condition on
  // it stops holding gives up at once.
  void SetFlag(bool value);
  bool GetFlag() const { return FFlag; }
  // True holding the lock if the flag has `flagValue` once the lock is taken;
  // false, without the lock, as soon as the flag does not have it.
  bool AcquireIfFlagHasValue(TFlagValue flagValue);
  bool AcquireIfFlagSet() { return AcquireIfFlagHasValue(fvSet); }
  bool AcquireIfFlagNotSet() { return AcquireIfFlagHasValue(fvNotSet); }

  // Acquires (waiting); the guard releases.
  IAutoCriticalSection StartAutoCriticalSection();
  // One attempt: true and a guard that holds the lock, or false and no guard.
  bool TryToStartAutoCriticalSection(IAutoCriticalSection& guard);

  // The calling thread holds the section.
  bool AlreadyAcquired() const;
  // Critical error ECriticalSectionNotHeld when the caller does not hold it.
  void CheckAlreadyAcquired(const std::string& methodName) const;
  // "Thread: " + the holder's id (the variant puts its operation first).
  std::string CurrentlyAcquiredBy() const;

 protected:
  // One attempt; `acquirerID` is recorded by the outermost acquisition.
  bool TryEnter(int64_t acquirerID);
  // The wait loop shared by every acquisition; false when the flag condition
  // fails or `abortAcquire` returns true.
  bool AcquireCore(TFlagValue flagValue, int64_t acquirerID, const std::string& acquirerText,
                   const TBooleanFunction& abortAcquire);
  IAutoCriticalSection AdoptIntoGuard();
  int64_t CurrentAcquirerID() const;
  virtual std::string ClassName() const { return "TCriticalSectionEx"; }
  virtual std::string DescribeHolder(uint32_t threadID, int64_t acquirerID) const;

 private:
  bool FlagMatches(TFlagValue flagValue) const;
  void Leave();
  std::string UnableToAcquireText(const std::string& acquirerText) const;

  const std::string FCriticalSectionName;
  mutable std::mutex FStateLock;
  std::condition_variable FStateChanged;
  // Guarded by FStateLock.
  uint32_t FHeldByThreadID = 0;
  int FHoldCount = 0;
  int64_t FAcquirerID = 0;
  TDateTime FLastAcquisitionTime = 0;

  std::atomic<bool> FFlag{false};
  std::atomic<bool> FLogAcquisition{false};
  std::atomic<int> FLogDelayedAcquisitionAfter{DefaultLogDelayedAcquisitionAfter};
  std::atomic<int> FCriticalErrorAfterDelayedBy{DefaultCriticalErrorAfterDelayedBy};
};

// The acquirer-ID variant: each acquisition names the operation taking the
// lock, which diagnostics then show; waits may be given an abort function.
template <class TAcquirerID>
class TCriticalSectionEx : public TCriticalSectionEx<void> {
  static_assert(std::is_enum_v<TAcquirerID>, "TCriticalSectionEx<T> requires an Enumerated Type!");

 public:
  static ICriticalSectionEx<TAcquirerID> Create(std::string name) {
    return std::make_shared<TCriticalSectionEx>(TPassKey{}, std::move(name));
  }
  using TCriticalSectionEx<void>::TCriticalSectionEx;
  using TCriticalSectionEx<void>::Acquire;
  using TCriticalSectionEx<void>::TryAcquire;
  using TCriticalSectionEx<void>::AcquireIfFlagHasValue;
  using TCriticalSectionEx<void>::AcquireIfFlagSet;
  using TCriticalSectionEx<void>::AcquireIfFlagNotSet;
  using TCriticalSectionEx<void>::StartAutoCriticalSection;
  using TCriticalSectionEx<void>::TryToStartAutoCriticalSection;

  // False when `abortAcquire` returned true before the lock came free.
  bool Acquire(TAcquirerID id, const TBooleanFunction& abortAcquire = nullptr) {
    return AcquireIfFlagHasValue(fvDontCare, id, abortAcquire);
  }
  bool TryAcquire(TAcquirerID id) { return TryEnter(id); }
  bool AcquireIfFlagHasValue(TFlagValue flagValue, TAcquirerID id,
                             const TBooleanFunction& abortAcquire = nullptr) {
    return AcquireCore(flagValue, id, TEnumUtils<TAcquirerID>::EnumValueToID(id), abortAcquire);
  }
  bool AcquireIfFlagSet(TAcquirerID id) { return AcquireIfFlagHasValue(fvSet, id); }
  bool AcquireIfFlagNotSet(TAcquirerID id) { return AcquireIfFlagHasValue(fvNotSet, id); }

  // A guard holding the lock, or null when the acquisition was aborted.
  IAutoCriticalSection StartAutoCriticalSection(TAcquirerID id,
                                                const TBooleanFunction& abortAcquire = nullptr) {
    return Acquire(id, abortAcquire) ? AdoptIntoGuard() : nullptr;
  }
  bool StartAutoCriticalSectionIfFlagNotSet(TAcquirerID id, IAutoCriticalSection& guard) {
    guard = AcquireIfFlagNotSet(id) ? AdoptIntoGuard() : nullptr;
    return guard != nullptr;
  }
  bool TryToStartAutoCriticalSection(IAutoCriticalSection& guard, TAcquirerID id) {
    guard = TryAcquire(id) ? AdoptIntoGuard() : nullptr;
    return guard != nullptr;
  }

  // The outermost holder's operation; T's first value when free.
  TAcquirerID CurrentlyAcquiredByID() const {
    return static_cast<TAcquirerID>(CurrentAcquirerID());
  }

 protected:
  std::string ClassName() const override {
    return "TCriticalSectionEx<" + TEnumUtils<TAcquirerID>::Names().TypeName() + ">";
  }
  std::string DescribeHolder(uint32_t threadID, int64_t acquirerID) const override {
    return TEnumUtils<TAcquirerID>::EnumValueToID(acquirerID) + " (" +
           TCriticalSectionEx<void>::DescribeHolder(threadID, acquirerID) + ")";
  }
};

}  // namespace corvanta
