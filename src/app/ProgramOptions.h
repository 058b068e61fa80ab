// The options every Corvanta program takes ahead of its command:
//
//   --dir DIR, --dir=DIR   the folder for Settings.ini, log.txt and Data
//
// Runs on the main thread, at start, before any other thread exists.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace corvanta {

// How the options show in a usage line.
constexpr const char* ProgramOptionsUsage = "[--dir DIR]";

struct TProgramOptions {
  // The folder --dir names; empty when it was not given.
  std::string Folder;
};

// Takes the options off the front of `arguments`, leaving the command and
// its own arguments; nullopt when an option is incomplete (--dir without
// its folder, or with an empty one), which is a usage mistake.
std::optional<TProgramOptions> TakeProgramOptions(std::vector<std::string>& arguments);

// Makes `folder` (empty: the current directory) and makes it the program
// folder; false, with the reason on `err` after "<program>: ", when it
// cannot be made.
bool UseProgramFolder(const std::string& folder, const std::string& program, std::ostream& err);

}  // namespace corvanta
