/*
 * Finds an exception's class name by asking the exception itself or by demangling its type.
 */
#include "common/Exceptions.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace corvanta {

std::string ExceptionClassName(const std::exception& e) {
  if (auto* ours = dynamic_cast<const Exception*>(&e)) return ours->ClassName();
  int status = 0;
  // __cxa_demangle allocates with malloc, hence std::free; on failure the raw type name is
  // returned.
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && demangled ? demangled.get() : typeid(e).name();
}

}  // namespace corvanta
