#include "platform/printable_text.h"

#include <cstdint>
#include <cstdio>

namespace qvr::platform {
namespace {

void AppendEscape(std::string& out, const char* format, unsigned value) {
  char escape[8];
  std::snprintf(escape, sizeof escape, format, value);
  out += escape;
}

// The length of the UTF-8 sequence at the start of `text` (2 to 4 bytes,
// shortest form, no surrogates, at most U+10FFFF) and its code point; 0
// when it is not one.
std::size_t Utf8Sequence(std::string_view text, std::uint32_t& point) {
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length;
  std::uint32_t least;
  if (lead >= 0xC2 && lead <= 0xDF) {
    // Starts from the lead byte's payload bits, and each continuation byte adds 6 more; for
    // example, C3 A9 gives (0x03<<6)|0x29 = 0xE9.
    length = 2, least = 0x80, point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, least = 0x800, point = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, least = 0x10000, point = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as invalid.
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return 0;
    point = (point << 6) | (next & 0x3F);
  }
  // Overlong forms (below least), values past U+10FFFF and surrogates are rejected.
  if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string PrintableText(std::string_view text, bool keepLineFeeds) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      if ((byte < 0x20 && !(byte == '\n' && keepLineFeeds)) || byte == 0x7F)
        AppendEscape(out, "\\x%02X", byte);
      else
        out += static_cast<char>(byte);
      ++at;
      continue;
    }
    std::uint32_t point = 0;
    const std::size_t length = Utf8Sequence(text.substr(at), point);
    if (length == 0) {
      AppendEscape(out, "\\x%02X", byte);
      ++at;
    } else {
      // Code points up to 0x9F that reach here are the C1 controls, since two-byte sequences start
      // at U+0080.
      if (point <= 0x9F)
        AppendEscape(out, "\\u%04X", point);
      else
        out.append(text.substr(at, length));
      at += length;
    }
  }
  return out;
}

}  // namespace qvr::platform
