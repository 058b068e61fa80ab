// Where the program keeps Settings.ini, log.txt and the Data folder: all three
// live together in the program folder. It is the current directory unless the
// program is told otherwise (corvantad --dir, the desktop program's per-user
// folder, a test's scratch folder). Set it before any worker thread starts.
#pragma once

#include <string>

namespace corvanta {

// The program folder with a trailing '/', or "" for the current directory.
std::string ProgramFolder();
void SetProgramFolder(const std::string& folder);
// The program folder as a user recognises it in a message: absolute, without
// the trailing '/'.
std::string ProgramFolderName();
// A file in the program folder, for example ProgramFile("Settings.ini").
std::string ProgramFile(const std::string& name);
// The folder for copies of service responses: ProgramFile("Data").
std::string DataFolder();
// A file in the Data folder, for example DataFile("Amber-20240131-142503.txt").
std::string DataFile(const std::string& name);

}  // namespace corvanta
