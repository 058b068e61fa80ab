// A program that a test runs as a process of its own: the service program,
// or a peer that speaks on its standard input and output.
//
//   TChildProcess program({.Arguments = {path, "--dir", folder.Path()},
//                          .Environment = {"TZ=UTC"},
//                          .OutputFile = folder.File("stdout.txt")});
//   program.WaitForOutputLine([](const std::string& line) { return line == "ready"; }, 10s);
//   program.Signal(SIGTERM);
//   EXPECT_EQ(program.WaitForExit(20s), 0);
//
// Its standard output (and standard error, when asked) go to files, so a
// chatty program never blocks on a full pipe while the test is busy. It
// never outlives the test: it gets SIGTERM when the test process dies, and
// the destructor ends it and waits for it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvanta::test {

class TChildProcess {
 public:
  struct TOptions {
    // Arguments[0] is the program's path.
    std::vector<std::string> Arguments;
    // "NAME=value", added to the test's own environment (replacing a
    // variable of the same name).
    std::vector<std::string> Environment{};
    std::string OutputFile;
    // Empty: the test's own standard error.
    std::string ErrorFile{};
  };

  // Starts the program; std::runtime_error when it cannot.
  explicit TChildProcess(const TOptions& options);
  // Closes the input, asks the program to stop, and kills it if it has not
  // within a few seconds.
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  pid_t Pid() const { return FPid; }

  void WriteInput(const std::string& text);
  // End of input: how the peers know to stop.
  void CloseInput();
  void Signal(int signal);

  // The exit code, or 128 + the signal that ended it; nullopt when the
  // program still runs after `timeout`.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout);

  // Everything written to standard output so far.
  std::string Output() const;
  // The next complete line of standard output after those already taken
  // (without its line end); nullopt when none comes within `timeout`.
  std::optional<std::string> NextOutputLine(std::chrono::milliseconds timeout);
  // Takes lines until one satisfies `wanted` and returns it; nullopt when
  // none does within `timeout`.
  std::optional<std::string> WaitForOutputLine(
      const std::function<bool(const std::string&)>& wanted, std::chrono::milliseconds timeout);

 private:
  void Stop();

  std::string FOutputFile;
  pid_t FPid = -1;
  int FInput = -1;
  std::optional<int> FExitCode;
  // How much of the output file has been taken as lines.
  size_t FOutputTaken = 0;
};

}  // namespace corvanta::test
