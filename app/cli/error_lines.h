// qvr-card's lines on standard error and output. When the stream is the
// systemd journal (the boot-time unit), every line starts with its priority
// as the journal reads it, so that `journalctl -p err` finds a failed check; a
// person or a log file sees the lines as they are.
#pragma once

#include <string>

namespace qvr::cli {

// Syslog priorities.
enum class Priority { Error = 3, Notice = 5, Info = 6 };

// Writes `text` on standard error, a line feed added where it has none at
// its end, each of its lines with the priority's prefix ("<3>") when
// standard error is the journal.
void ErrorLines(Priority priority, const std::string& text);
// The same on standard output, with the prefix when standard output is the
// journal.
void OutputLines(Priority priority, const std::string& text);

}  // namespace qvr::cli
