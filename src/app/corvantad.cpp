// corvantad: the battery manager as a service without a window.
//
//   corvantad [--dir DIR]                      run until SIGINT or SIGTERM
//   corvantad [--dir DIR] config show|validate|set SECTION.KEY=VALUE...
//
// Settings.ini, log.txt and the Data folder live in DIR (default: the
// current directory).
#include <iostream>
#include <string>
#include <vector>

#include "app/ConfigCommand.h"
#include "app/CorvantaService.h"
#include "common/FileUtils.h"
#include "common/ProgramFolders.h"

namespace {

constexpr const char* Usage =
    "Usage: corvantad [--dir DIR]\n"
    "       corvantad [--dir DIR] config show | validate | set SECTION.KEY=VALUE...\n";

}  // namespace

int main(int argc, char* argv[]) {
  using namespace corvanta;
  std::vector<std::string> arguments(argv + 1, argv + argc);
  std::string folder;
  if (!arguments.empty() && arguments[0].rfind("--dir", 0) == 0) {
    if (arguments[0] == "--dir" && arguments.size() >= 2) {
      folder = arguments[1];
      arguments.erase(arguments.begin(), arguments.begin() + 2);
    } else if (arguments[0].rfind("--dir=", 0) == 0) {
      folder = arguments[0].substr(6);
      arguments.erase(arguments.begin());
    } else {
      std::cerr << Usage;
      return 2;
    }
  }
  if (!arguments.empty() && (arguments[0] == "--help" || arguments[0] == "-h")) {
    std::cout << Usage;
    return 0;
  }
  try {
    if (!folder.empty()) ForceDirectories(folder);
  } catch (const std::exception& e) {
    std::cerr << "corvantad: " << e.what() << "\n";
    return 1;
  }
  SetProgramFolder(folder);

  if (!arguments.empty() && arguments[0] == "config") {
    return RunConfigCommand({arguments.begin() + 1, arguments.end()}, std::cin, std::cout,
                            std::cerr);
  }
  if (!arguments.empty()) {
    std::cerr << Usage;
    return 2;
  }
  return RunCorvantaService(std::cout, std::cerr);
}
