// Who runs the program, as records of what it did name them.
#pragma once

#include <string>

namespace qvr::platform {

// Linux: the name of the process's real user in the password database, or
// the user id as a number when it has none there. Windows: the log-on name
// of the process's user, or empty when the system gives none.
std::string UserName();

}  // namespace qvr::platform
