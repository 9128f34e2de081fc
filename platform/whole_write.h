// Files of records, written by one system call each, so that records that
// processes append side by side never mix, and a process killed at any
// moment leaves a record whole or not at all.
//
// Such a file lives where others may have put something else in its place:
// the path must hold a regular file or nothing. Anything else (a symbolic
// link, a FIFO, a device, a folder) is refused with a reason, and opening
// never waits. A file that is made gets exactly `permissions` (Linux: the
// umask does not apply, so that the group of a shared folder can go on
// writing what one of its members made; Windows has no such bits).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qvr::platform {

// Appends `line`, which ends with a line feed, in one write. When the file
// does not end with a line feed (its last record was cut short by a full
// disk, or someone left text there), one goes first, in the same write, so
// that the record starts a line of its own. Nothing, or the text of what
// went wrong.
std::optional<std::string> AppendLine(const std::string& path, std::string_view line, unsigned permissions);

// Replaces the content of `path` with `bytes`, written in one write.
std::optional<std::string> ReplaceWhole(const std::string& path, std::string_view bytes, unsigned permissions);

}  // namespace qvr::platform
