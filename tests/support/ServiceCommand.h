// corvantad's command line run inside the test process, as a shell runs it
// on a folder: its exit code and what it wrote.
//
//   const TCommandRun run = RunServiceCommand(folder.Path(), {"history", "--csv"});
//   EXPECT_EQ(run.ExitCode, ExitOK) << run.Err;
#pragma once

#include <string>
#include <vector>

namespace corvanta::test {

struct TCommandRun {
  int ExitCode;
  std::string Out;
  std::string Err;
};

// "corvantad --dir FOLDER WORDS...", with nothing on standard input.
TCommandRun RunServiceCommand(const std::string& folder, const std::vector<std::string>& words);

}  // namespace corvanta::test
