/*
 * Turns command-line text into numbers. ParseNumber reads base 16 after a "0x" or "0X" prefix and
 * base 10 otherwise, and ParseVersionText splits three dot-separated parts. Both go through
 * ParseDigits, which needs the whole text consumed and the value within a limit.
 */
#include "image/number_text.h"

#include <charconv>

namespace qvr {

namespace {

std::optional<std::uint32_t> ParseDigits(std::string_view digits, int base, std::uint32_t limit) {
  if (digits.empty()) return std::nullopt;
  // Parsed into 64 bits, so a value above `limit` but within 32 bits is compared with the limit,
  // not cut short.
  std::uint64_t value = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, value, base);
  if (error != std::errc() || stop != end || value > limit) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::optional<std::uint32_t> ParseNumber(std::string_view text, std::uint32_t limit) {
  // Needs more than two characters, so a bare "0x" takes the decimal path and fails at the 'x'
  // because from_chars stops before the end.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    return ParseDigits(text.substr(2), 16, limit);
  return ParseDigits(text, 10, limit);
}

std::optional<VersionNumbers> ParseVersionText(std::string_view text) {
  std::uint8_t parts[3] = {};
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = i < 2 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    const auto part = ParseDigits(text.substr(0, dot), 10, 255);
    if (!part) return std::nullopt;
    parts[i] = static_cast<std::uint8_t>(*part);
    text.remove_prefix(i < 2 ? dot + 1 : dot);
  }
  return VersionNumbers{parts[0], parts[1], parts[2]};
}

}  // namespace qvr
