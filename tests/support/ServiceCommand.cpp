/*
 * Runs the command line in this process on string streams, so the caller gets its output as text
 * and a read of its input meets the end at once.
 */
#include "ServiceCommand.h"

#include <sstream>

#include "app/ServiceCommandLine.h"

namespace corvanta::test {

TCommandRun RunServiceCommand(const std::string& folder, const std::vector<std::string>& words) {
  std::vector<std::string> arguments = {"--dir", folder};
  arguments.insert(arguments.end(), words.begin(), words.end());
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  const int exitCode = ServiceCommandLine().Run(arguments, in, out, err);
  return {exitCode, out.str(), err.str()};
}

}  // namespace corvanta::test
