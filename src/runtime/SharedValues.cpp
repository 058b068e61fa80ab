/*
 * Waits on a flag by polling its value through WaitForFunction, and checks an object's marker,
 * which its destructor overwrites.
 */
#include "runtime/SharedValues.h"

#include "common/StrUtils.h"
#include "runtime/Waits.h"

namespace corvanta {

bool TBooleanFlag::WaitForFlag(int timeout, bool processMessages) {
  return WaitForFunction([this] { return Value(); }, timeout, processMessages);
}

TUseAfterFreeCheck::~TUseAfterFreeCheck() {
  try {
    Check("TUseAfterFreeCheck.Destroy");
  } catch (const ECriticalError&) {
    // Already logged and reported as a critical error; a destructor must not throw.
  }
  // Stored after the check, which needs the old value.
  FValue.store(DeadValue);
}

void TUseAfterFreeCheck::Check(const std::string& detailsToLog) const {
  const uint64_t value = FValue.load();
  // Anything but AliveValue fails, so overwritten memory is caught as well as DeadValue.
  if (value == AliveValue) return;
  CriticalError<EUseAfterFree>(detailsToLog + " Use After Free! " + AddressText(this) + " " +
                               IntToHex(value, 16) + " " + std::string(53, '@'));
}

}  // namespace corvanta
