#include <windows.h>

#include "platform/user_name.h"

namespace qvr::platform {

std::string UserName() {
  char name[257];  // the longest user name and its terminating zero
  DWORD size = sizeof name;
  if (GetUserNameA(name, &size) == FALSE) return {};
  return name;
}

}  // namespace qvr::platform
