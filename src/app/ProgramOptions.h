// The options every Corvanta program takes ahead of its command:
//
//   --dir DIR, --dir=DIR   the folder for Settings.ini, log.txt and Data
//   --dry-run              run and decide as usual, but write no register to
//                          the inverter (the program itself, not a command)
//
// Runs on the main thread, at start, before any other thread exists.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace corvanta {

// How the options show in a usage line: those of every command, and those
// of the program itself (no command).
constexpr const char* ProgramOptionsUsage = "[--dir DIR]";
constexpr const char* RunOptionsUsage = "[--dry-run]";

struct TProgramOptions {
  // The folder --dir names; empty when it was not given.
  std::string Folder;
  // --dry-run was given.
  bool DryRun = false;
};

// Takes the options off the front of `arguments`, in any order, leaving the
// command and its own arguments; nullopt when an option is incomplete (--dir without
// its folder, or with an empty one), which is a usage mistake.
std::optional<TProgramOptions> TakeProgramOptions(std::vector<std::string>& arguments);

// Makes `folder` (empty: the current directory) and makes it the program
// folder; false, with the reason on `err` after "<program>: ", when it
// cannot be made.
bool UseProgramFolder(const std::string& folder, const std::string& program, std::ostream& err);

}  // namespace corvanta
