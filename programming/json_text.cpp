#include "programming/json_text.h"

#include <charconv>
#include <cstdio>

namespace qvr {
namespace {

// Length of the well-formed UTF-8 sequence at the start of `text`, or 0.
std::size_t Utf8Length(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  // ASCII is one byte. For other bytes, the lead byte decides both the length and the range
  // allowed for the second byte.
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  // C0 and C1 are not accepted as lead bytes, since they could only encode overlong forms of
  // ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // After E0, the second byte must be A0 or more, which refuses overlong three-byte forms such
    // as E0 80 80.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // F0 90 is the lowest four-byte start (U+10000) and F4 8F the highest (U+10FFFF), so code
    // points beyond Unicode are refused.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the text is malformed; the size check comes first, so
  // byte(1) is never read past the end.
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  return length;
}

// Encodes one code point as UTF-8. Callers pass at most 0x10FFFF and never a surrogate. Example:
// 0xE9 gives C3 A9.
void AppendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The outermost object counts as depth 1, so at most 8 nested objects are accepted.
constexpr int MaxDepth = 8;

// Each method either consumes what it matched and advances `at`, or reports failure. On failure
// `at` may be left partway, which does no harm because any failure ends the whole parse.
struct Reader {
  std::string_view text;
  std::size_t at = 0;

  bool AtEnd() const { return at >= text.size(); }
  // Returns '\0' at the end, so lookahead never indexes past the view.
  char Peek() const { return AtEnd() ? '\0' : text[at]; }
  void SkipSpace() {
    while (!AtEnd() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
  }
  bool Take(char c) {
    // The AtEnd test keeps Take('\0') from matching the end-of-text sentinel that Peek returns.
    if (Peek() != c || AtEnd()) return false;
    ++at;
    return true;
  }
  bool Word(std::string_view word) {
    // substr clips at the end of the text, so a word cut short compares unequal instead of being
    // read past the end.
    if (text.substr(at, word.size()) != word) return false;
    at += word.size();
    return true;
  }

  std::optional<std::uint32_t> Hex4() {
    // Exactly four hex digits are needed; from_chars stops at the first non-hex character, and the
    // end check then refuses fewer than four.
    if (text.size() - at < 4) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + at + 4, value, 16);
    if (error != std::errc{} || end != text.data() + at + 4) return std::nullopt;
    at += 4;
    return value;
  }

  std::optional<std::string> String() {
    if (!Take('"')) return std::nullopt;
    std::string out;
    for (;;) {
      if (AtEnd()) return std::nullopt;
      const char c = text[at];
      if (c == '"') {
        ++at;
        return out;
      }
      // Raw control characters are not allowed inside JSON strings, so they are refused.
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c != '\\') {
        // Unescaped bytes are copied one whole UTF-8 sequence at a time, so invalid UTF-8 fails
        // the parse.
        const std::size_t length = Utf8Length(text.substr(at));
        if (length == 0) return std::nullopt;
        out.append(text.substr(at, length));
        at += length;
        continue;
      }
      ++at;
      // A backslash as the last character yields '\0' here, which falls to the default case.
      const char escape = Peek();
      ++at;
      switch (escape) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          auto code = Hex4();
          // A low surrogate cannot come first.
          if (!code || (*code >= 0xDC00 && *code <= 0xDFFF)) return std::nullopt;
          if (*code >= 0xD800 && *code <= 0xDBFF) {
            if (!Word("\\u")) return std::nullopt;
            const auto low = Hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
            code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
          }
          AppendUtf8(out, *code);
          break;
        }
        default:
          return std::nullopt;
      }
    }
  }

  bool Digits() {
    const std::size_t start = at;
    while (!AtEnd() && text[at] >= '0' && text[at] <= '9') ++at;
    return at > start;
  }

  // Checks the JSON number grammar before converting, since from_chars would also accept forms
  // that JSON forbids.
  std::optional<double> Number() {
    const std::size_t start = at;
    Take('-');
    // A leading zero stands alone: in "01" only the 0 is read, and the 1 that follows then fails
    // in the enclosing object.
    if (Peek() == '0') {
      ++at;
    } else if (!Digits()) {
      return std::nullopt;
    }
    // A decimal point needs at least one digit after it, so "1." is refused.
    if (Take('.') && !Digits()) return std::nullopt;
    if (Peek() == 'e' || Peek() == 'E') {
      ++at;
      if (!Take('+')) Take('-');
      if (!Digits()) return std::nullopt;
    }
    double value = 0;
    // Converts only the span checked above; an out-of-range value such as 1e999 gives an error,
    // and the parse fails.
    const auto [end, error] = std::from_chars(text.data() + start, text.data() + at, value);
    if (error != std::errc{} || end != text.data() + at) return std::nullopt;
    return value;
  }

  std::optional<JsonValue> Value(int depth) {
    SkipSpace();
    JsonValue value;
    // The first character chooses the kind. Anything else, '[' included, goes to Number and fails
    // there.
    switch (Peek()) {
      case '{':
        return Object(depth + 1);
      case '"': {
        auto text = String();
        if (!text) return std::nullopt;
        value.kind = JsonValue::Kind::String;
        value.text = std::move(*text);
        return value;
      }
      case 't':
      case 'f':
        value.kind = JsonValue::Kind::Bool;
        // Matching the whole word refuses prefixes such as "tru"; "trueX" fails later, in the
        // enclosing object.
        value.boolean = Peek() == 't';
        if (!Word(value.boolean ? "true" : "false")) return std::nullopt;
        return value;
      case 'n':
        if (!Word("null")) return std::nullopt;
        // Returns the default value, whose kind is Null.
        return value;
      default: {
        const auto number = Number();
        if (!number) return std::nullopt;
        value.kind = JsonValue::Kind::Number;
        value.number = *number;
        return value;
      }
    }
  }

  std::optional<JsonValue> Object(int depth) {
    // Depth is checked on entry, so the ninth nested object fails before anything inside it is
    // read.
    if (depth > MaxDepth || !Take('{')) return std::nullopt;
    JsonValue object;
    object.kind = JsonValue::Kind::Object;
    SkipSpace();
    // An empty object is accepted. A trailing comma is not, because a key string must follow every
    // ','.
    if (Take('}')) return object;
    for (;;) {
      SkipSpace();
      auto key = String();
      if (!key) return std::nullopt;
      SkipSpace();
      if (!Take(':')) return std::nullopt;
      auto value = Value(depth);
      if (!value) return std::nullopt;
      // Duplicate keys are all kept in order; JsonMemberOf finds the first.
      object.members.emplace_back(std::move(*key), std::move(*value));
      SkipSpace();
      if (Take('}')) return object;
      if (!Take(',')) return std::nullopt;
    }
  }
};

}  // namespace

// Handles one byte at a time, except that a multi-byte sequence is copied whole. That branch
// therefore skips by the sequence's length and continues, instead of reaching the one-byte advance
// at the bottom of the loop.
std::string JsonString(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const char c = text.front();
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(byte));
      out += escaped;
    } else if (byte >= 0x80) {
      const std::size_t length = Utf8Length(text);
      if (length == 0) {
        out += "\\ufffd";
        text.remove_prefix(1);
      } else {
        out.append(text.substr(0, length));
        text.remove_prefix(length);
      }
      continue;
    } else {
      out += c;
    }
    text.remove_prefix(1);
  }
  return out + '"';
}

std::string JsonNumber(std::int64_t value) { return std::to_string(value); }

std::string JsonBool(bool value) { return value ? "true" : "false"; }

std::string JsonMember(std::string_view key, std::string_view value) {
  std::string member = JsonString(key);
  member += ':';
  member.append(value);
  return member;
}

// out.size() > 1 means a member has already been written after the opening brace.
std::string JsonObject(std::initializer_list<std::string> members) {
  std::string out = "{";
  for (const auto& member : members) {
    if (out.size() > 1) out += ',';
    out += member;
  }
  return out + '}';
}

// The value is already JSON text; a missing value becomes null.
std::string JsonOptional(const std::optional<std::string>& value) { return value ? *value : std::string(JsonNull); }

std::optional<JsonValue> ParseJsonObject(std::string_view text) {
  Reader reader{text};
  reader.SkipSpace();
  // The top level must be an object at depth 1, and anything after it other than white space fails
  // the parse.
  auto object = reader.Object(1);
  if (!object) return std::nullopt;
  reader.SkipSpace();
  if (!reader.AtEnd()) return std::nullopt;
  return object;
}

// The pointer points into object.members, so it is valid only while that object lives and its
// members are not changed.
const JsonValue* JsonMemberOf(const JsonValue& object, std::string_view key) {
  for (const auto& [name, value] : object.members)
    if (name == key) return &value;
  return nullptr;
}

}  // namespace qvr
