// Numbers and firmware versions as people write them on a command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qvr {

// Decimal, or hexadecimal after "0x" or "0X": the whole text (no sign, no
// blanks), at most `limit`.
std::optional<std::uint32_t> ParseNumber(std::string_view text, std::uint32_t limit);

// "MAJOR.MINOR.PATCH" as VersionText writes it: three decimal numbers, each
// from 0 to 255.
struct VersionNumbers {
  std::uint8_t major = 0, minor = 0, patch = 0;
};
std::optional<VersionNumbers> ParseVersionText(std::string_view text);

}  // namespace qvr
