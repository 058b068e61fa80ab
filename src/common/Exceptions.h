// The root of Corvanta's exception hierarchy. Every exception knows its own
// class name, so messages such as "Exception EUnsupportedMode: ..." and the
// log's "Caught Exception: ..." lines can name it without RTTI tricks.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace corvanta {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : FMessage(std::move(message)) {}
  const char* what() const noexcept override { return FMessage.c_str(); }
  const std::string& Message() const { return FMessage; }
  virtual const char* ClassName() const { return "Exception"; }

 private:
  std::string FMessage;
};

// Declares an exception class `Name` derived from `Base` that reports its own name.
#define CORVANTA_DECLARE_EXCEPTION(Name, Base)               \
  class Name : public Base {                                 \
   public:                                                   \
    using Base::Base;                                        \
    const char* ClassName() const override { return #Name; } \
  }

// A broken precondition: a programming error that must fail loudly.
CORVANTA_DECLARE_EXCEPTION(EAssertionFailed, Exception);
// Text that does not convert to the requested type.
CORVANTA_DECLARE_EXCEPTION(EConvertError, Exception);
// A file that could not be read or written.
CORVANTA_DECLARE_EXCEPTION(EFileError, Exception);
// An integer result that does not fit its type.
CORVANTA_DECLARE_EXCEPTION(EOverflow, Exception);

// Throws EAssertionFailed with `message` when `condition` is false.
inline void Assert(bool condition, std::string_view message) {
  if (!condition) throw EAssertionFailed(std::string(message));
}

// The class name of any exception: ours report it themselves, others are
// demangled from their type.
std::string ExceptionClassName(const std::exception& e);

// A reference to an exception class that can be passed around as a value and
// raised later (the critical-error path names the class it wants raised).
struct TExceptionClass {
  std::string_view Name;
  // Always throws.
  void (*Raise)(const std::string& message);
};
using TExceptionClassRef = const TExceptionClass*;

template <class E>
TExceptionClassRef ExceptionClassOf() {
  static const TExceptionClass info{E("").ClassName(),
                                    [](const std::string& message) { throw E(message); }};
  return &info;
}

}  // namespace corvanta
