// Text that came from a file (or from anyone else) made safe to show on a
// terminal or in a log: its control characters can no longer move the
// cursor, clear the screen, change colours or forge lines.
#pragma once

#include <string>
#include <string_view>

namespace qvr::platform {

// `text` with every control character written out: C0 controls and DEL as
// \xHH (\t, \r and so on included), C1 controls (U+0080..U+009F in UTF-8)
// as \u00HH, and bytes that are not UTF-8 as \xHH. Other characters, UTF-8
// ones included, stay as they are. Line feeds stay when `keepLineFeeds`
// (text of several lines), and are written out as \x0A otherwise.
std::string PrintableText(std::string_view text, bool keepLineFeeds = true);

}  // namespace qvr::platform
