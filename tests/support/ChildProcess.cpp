/*
 * Starts a program with fork and execve, feeds it through a pipe and follows it by polling its
 * exit status and its output file. Lines are taken from a remembered offset in that file, so each
 * is handed out once and in order. Once WaitForExit has stored an exit code, the child has been
 * reaped and its pid may be reused, so later calls neither signal it nor wait for it again.
 * Nothing here takes a lock: calls on one object must not overlap between threads.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

#include "TestSupport.h"

extern char** environ;

namespace corvanta::test {

namespace {

constexpr auto PollInterval = std::chrono::milliseconds(10);
// A sanitizer build on a busy machine takes its time to shut down.
constexpr auto StopTimeout = std::chrono::seconds(20);

// An inherited variable is dropped when its name, the text before '=', matches an override; the
// overrides are then appended. With TZ=CET inherited and TZ=UTC given, only TZ=UTC is left.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& overrides) {
  const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> merged;
  for (char** entry = environ; *entry; ++entry) {
    const std::string variable = *entry;
    bool replaced = false;
    for (const std::string& override : overrides) replaced |= nameOf(override) == nameOf(variable);
    if (!replaced) merged.push_back(variable);
  }
  merged.insert(merged.end(), overrides.begin(), overrides.end());
  return merged;
}

// The result points into the strings, so `texts` must outlive it and stay unchanged. The null at
// the end marks the end of the list for execve.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

int OpenForOutput(const std::string& path) {
  // O_CLOEXEC closes this descriptor in the started program; the copies that dup2 makes lack the
  // flag and stay open.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("Cannot create " + path);
  return fd;
}

}  // namespace

TChildProcess::TChildProcess(const TOptions& options) : FOutputFile(options.OutputFile) {
  // Everything the child needs is made before the fork: after it, in a
  // program with threads, the child may only make async-signal-safe calls.
  std::vector<std::string> arguments = options.Arguments;
  std::vector<std::string> environment = MergedEnvironment(options.Environment);
  std::vector<char*> argv = Pointers(arguments);
  std::vector<char*> envp = Pointers(environment);
  const int output = OpenForOutput(options.OutputFile);
  const int error = options.ErrorFile.empty() ? -1 : OpenForOutput(options.ErrorFile);
  int input[2];
  if (::pipe2(input, O_CLOEXEC) != 0) {
    ::close(output);
    if (error >= 0) ::close(error);
    throw std::runtime_error("pipe2 failed");
  }
  const pid_t parent = ::getpid();

  FPid = ::fork();
  // The child leaves this branch only by execve or _exit, so it never runs on into the test's
  // code. A program that cannot be executed therefore shows as exit code 127, not as an exception
  // here.
  if (FPid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The test died between fork and prctl: nobody would ever stop us.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(input[0], STDIN_FILENO);
    ::dup2(output, STDOUT_FILENO);
    if (error >= 0) ::dup2(error, STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(input[0]);
  ::close(output);
  if (error >= 0) ::close(error);
  FInput = input[1];
  // The destructor does not run when a constructor throws, so the write end has to be closed here.
  if (FPid < 0) {
    ::close(FInput);
    FInput = -1;
    throw std::runtime_error("Cannot start " + options.Arguments.at(0));
  }
}

TChildProcess::~TChildProcess() { Stop(); }

// Goes from mild to harsh: end of input, SIGTERM, then SIGKILL once StopTimeout has passed. The
// last waitpid may block because SIGKILL cannot be ignored, and it reaps the child so that no
// zombie is left.
void TChildProcess::Stop() {
  CloseInput();
  if (FPid <= 0 || FExitCode) return;
  Signal(SIGTERM);
  if (WaitForExit(StopTimeout)) return;
  Signal(SIGKILL);
  int status = 0;
  while (::waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
  }
}

void TChildProcess::WriteInput(const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    // A pipe may take only part of the text, so each round goes on from what has been written so
    // far.
    const ssize_t count = ::write(FInput, text.data() + written, text.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) throw std::runtime_error("The program no longer reads its input");
    written += static_cast<size_t>(count);
  }
}

void TChildProcess::CloseInput() {
  if (FInput >= 0) ::close(FInput);
  FInput = -1;
}

void TChildProcess::Signal(int signal) {
  if (FPid > 0 && !FExitCode) ::kill(FPid, signal);
}

// The status is polled before the clock is read, so a timeout of 0 still checks once. A stored
// exit code is returned at once.
std::optional<int> TChildProcess::WaitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!FExitCode) {
    int status = 0;
    const pid_t ended = ::waitpid(FPid, &status, WNOHANG);
    if (ended == FPid) {
      // A program ended by SIGTERM, signal 15, gives 128 + 15 = 143.
      FExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else if (ended < 0 && errno != EINTR) {
      throw std::runtime_error("waitpid failed");
    } else if (std::chrono::steady_clock::now() >= deadline) {
      break;
    } else {
      std::this_thread::sleep_for(PollInterval);
    }
  }
  return FExitCode;
}

std::string TChildProcess::Output() const { return ReadWholeFile(FOutputFile); }

std::optional<std::string> TChildProcess::NextOutputLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const std::string output = Output();
    // A line counts only once its '\n' is there. With "a\nbc" in the file, the first call returns
    // "a" and moves the offset to 2; the next leaves "bc" alone until its line end arrives.
    const size_t end = output.find('\n', FOutputTaken);
    if (end != std::string::npos) {
      std::string line = output.substr(FOutputTaken, end - FOutputTaken);
      FOutputTaken = end + 1;
      return line;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(PollInterval);
  }
}

std::optional<std::string> TChildProcess::WaitForOutputLine(
    const std::function<bool(const std::string&)>& wanted, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // One deadline covers all lines, so each call gets only the time left. Clamping at 0 still
    // lets lines already in the file be looked through after the deadline. Lines that are not
    // wanted are used up.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    std::optional<std::string> line = NextOutputLine(std::max(left, std::chrono::milliseconds(0)));
    if (!line) return std::nullopt;
    if (wanted(*line)) return line;
  }
}

}  // namespace corvanta::test
