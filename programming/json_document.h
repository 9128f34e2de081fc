// JSON for the run history and the command line's reports, through
// nlohmann-json. Objects keep their keys in the order they were set.
// Writing never throws: bytes that do not form UTF-8 become U+FFFD, so the
// text is always valid JSON. Reading is strict and never throws either: for
// records read back from a file that anyone may have written to.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace qvr {

using Json = nlohmann::ordered_json;

// `value` as JSON text on one line, without a line feed.
std::string JsonText(const Json& value);

// `text` as one JSON object with nothing but white space around it; none
// for anything else (other values, text that is not JSON or not UTF-8).
std::optional<Json> ParseJsonObject(std::string_view text);

}  // namespace qvr
