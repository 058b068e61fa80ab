/*
 * Writes text line by line to a stream, each line led by its journal priority when the flag set at
 * construction asks for it. Without an explicit flag, the constructor finds out whether the stream
 * is the journal's.
 */
#include "app/ServiceOutput.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "common/StrUtils.h"

namespace corvanta {

namespace {

bool GoesToJournal(const std::ostream& stream) {
  if (&stream == &std::cout) return IsJournalStream(STDOUT_FILENO);
  if (&stream == &std::cerr) return IsJournalStream(STDERR_FILENO);
  return false;
}

}  // namespace

TServiceOutput::TServiceOutput(std::ostream& stream)
    : TServiceOutput(stream, GoesToJournal(stream)) {}

TServiceOutput::TServiceOutput(std::ostream& stream, bool priorityPrefixes)
    : FStream(stream), FPriorityPrefixes(priorityPrefixes) {}

void TServiceOutput::Line(TLinePriority priority, const std::string& text) {
  for (const std::string& line : SplitLines(text)) {
    if (FPriorityPrefixes) FStream << '<' << static_cast<int>(priority) << '>';
    FStream << line << '\n';
  }
  FStream.flush();
}

bool IsJournalStream(int fd) {
  const char* journal = std::getenv("JOURNAL_STREAM");
  if (!journal) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  // The variable alone is not enough: it stays set when the output is redirected to a file, whose
  // device and inode then differ.
  return std::string(journal) == std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

}  // namespace corvanta
