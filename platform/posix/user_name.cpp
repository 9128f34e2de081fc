/*
 * Looks up the real user's name in the password database, falling back to the numeric user id as
 * text when there is no usable entry.
 */
#include "platform/user_name.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace qvr::platform {

std::string UserName() {
  const uid_t user = getuid();
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr && found->pw_name[0] != '\0')
    return found->pw_name;
  return std::to_string(user);
}

}  // namespace qvr::platform
