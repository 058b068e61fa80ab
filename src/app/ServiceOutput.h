// The service's standard output and error, line by line, each line with its
// priority. Under systemd, where the stream is the journal's, every line
// starts with the journal's priority prefix ("<4>"), so `journalctl -p
// warning` shows exactly the problems; on a terminal or a file the lines
// stand as they are.
//
//   TServiceOutput out(std::cout);       // prefixes when stdout is the journal
//   out.Line(TLinePriority::Warning, "Problem: no final price");
//   //  -> "<4>Problem: no final price" under systemd
//
// Main thread only.
#pragma once

#include <iosfwd>
#include <string>

namespace corvanta {

// The syslog levels the journal reads from a prefix.
enum class TLinePriority { Error = 3, Warning = 4, Notice = 5, Info = 6 };

class TServiceOutput {
 public:
  // Prefixes when `stream` is the process's standard output or error and
  // that is the stream systemd connected to the journal.
  explicit TServiceOutput(std::ostream& stream);
  TServiceOutput(std::ostream& stream, bool priorityPrefixes);

  // Each line of `text` (a text of several lines gives several), flushed.
  void Line(TLinePriority priority, const std::string& text);

 private:
  std::ostream& FStream;
  bool FPriorityPrefixes;
};

// Whether the file descriptor is the stream that systemd connected to the
// journal: JOURNAL_STREAM names its device and inode ("8:12345").
bool IsJournalStream(int fd);

}  // namespace corvanta
