// JSON text for the run history and the command line's reports: values and
// objects written as text, and a strict reader of one object, for records
// read back from a file that anyone may have written to.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qvr {

// A quoted JSON string. Control characters, '"' and '\' are escaped; bytes
// that do not form UTF-8 become U+FFFD, so the result is always valid.
std::string JsonString(std::string_view text);
std::string JsonNumber(std::int64_t value);
std::string JsonBool(bool value);
inline constexpr const char* JsonNull = "null";
// "key":value, with `value` already JSON text.
std::string JsonMember(std::string_view key, std::string_view value);
// {member,member,...}
std::string JsonObject(std::initializer_list<std::string> members);
// A member whose value may be missing: null then.
std::string JsonOptional(const std::optional<std::string>& value);

struct JsonValue {
  enum class Kind { Null, Bool, Number, String, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string text;                                        // a String's text, unescaped (UTF-8)
  std::vector<std::pair<std::string, JsonValue>> members;  // an Object's members, in order
};

// Reads `text` as one JSON object with nothing but white space around it.
// Arrays are refused (no record holds one), and so is nesting deeper than
// 8 objects. None for anything else.
std::optional<JsonValue> ParseJsonObject(std::string_view text);

// The first member `key` of an object, or none.
const JsonValue* JsonMemberOf(const JsonValue& object, std::string_view key);

}  // namespace qvr
