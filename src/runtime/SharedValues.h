// Small values shared between threads: a flag that can be waited for, a
// counter, and a marker that catches the use of an object after it is gone.
// The I... names are the shared (reference-counted) handles, std::shared_ptr
// of the T... class.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "runtime/Logging.h"

namespace corvanta {

CORVANTA_DECLARE_EXCEPTION(EUseAfterFree, ECriticalError);

class TBooleanFlag {
 public:
  static std::shared_ptr<TBooleanFlag> Create(bool value = false) {
    return std::make_shared<TBooleanFlag>(value);
  }
  explicit TBooleanFlag(bool value = false) : FFlag(value) {}
  void SetFlag(bool value) { FFlag.store(value); }
  bool Value() const { return FFlag.load(); }
  bool WaitForFlag(int timeout, bool processMessages = false);

 private:
  std::atomic<bool> FFlag;
};
using IBooleanFlag = std::shared_ptr<TBooleanFlag>;

class TThreadSafeInteger {
 public:
  static std::shared_ptr<TThreadSafeInteger> Create() {
    return std::make_shared<TThreadSafeInteger>();
  }
  // Both return the new value.
  int Increment() { return ++FValue; }
  int Decrement() { return --FValue; }
  int Value() const { return FValue.load(); }

 private:
  std::atomic<int> FValue{0};
};
using IThreadSafeInteger = std::shared_ptr<TThreadSafeInteger>;

// A marker inside an object that a stale pointer to the object would find
// changed: Check raises EUseAfterFree (a critical error) once it is destroyed.
class TUseAfterFreeCheck {
 public:
  TUseAfterFreeCheck() = default;
  ~TUseAfterFreeCheck();
  TUseAfterFreeCheck(const TUseAfterFreeCheck&) = delete;
  TUseAfterFreeCheck& operator=(const TUseAfterFreeCheck&) = delete;
  void Check(const std::string& detailsToLog) const;

 private:
  static constexpr uint64_t AliveValue = 0x0A11FE0A11FE0A11;
  static constexpr uint64_t DeadValue = 0xDEADDEADDEADDEAD;
  // Atomic so the destructor's store is never optimised away.
  std::atomic<uint64_t> FValue{AliveValue};
};

}  // namespace corvanta
