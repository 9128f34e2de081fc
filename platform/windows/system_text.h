// The system's own words for a Windows error code, for messages.
#pragma once

#include <cstdint>
#include <string>

namespace qvr::platform {

// The system's message for `code` without its closing full stop and line
// break; "error N" when the system has none.
std::string SystemErrorText(std::uint32_t code);

}  // namespace qvr::platform
