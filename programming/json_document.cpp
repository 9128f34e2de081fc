/*
 * Writes and reads JSON through nlohmann-json without exceptions.
 */
#include "programming/json_document.h"

namespace qvr {

std::string JsonText(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::optional<Json> ParseJsonObject(std::string_view text) {
  // Because allow_exceptions is false, bad input gives a discarded value, which is_object rejects.
  Json value = Json::parse(text.begin(), text.end(), nullptr, false);
  if (!value.is_object()) return std::nullopt;
  return value;
}

}  // namespace qvr
