// Files written by one system call each, so that records that processes
// append side by side never mix, and a process killed at any moment leaves
// a record whole or not at all.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qvr::platform {

// Appends `bytes` to `path` (made with mode 0644 less the umask when
// missing) in one write. Nothing, or the text of what went wrong.
std::optional<std::string> AppendWhole(const std::string& path, std::string_view bytes);

// Replaces the content of `path` with `bytes`, written in one write.
std::optional<std::string> ReplaceWhole(const std::string& path, std::string_view bytes);

}  // namespace qvr::platform
