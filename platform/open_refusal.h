// Why an object that exists could not be opened: the card's interface
// memory or a device that the caller found and was refused, as opposed to
// one that is not there at all.
#pragma once

#include <string>

namespace qvr::platform {

struct OpenRefusal {
  std::string reason;  // the system's words, such as "Permission denied"
  // Linux: the object's group when its permissions let that group read and
  // write it and this process was refused for want of permission (its name,
  // or its number when it has none); empty otherwise, and always on Windows.
  std::string group;
};

#ifndef _WIN32
// The refusal of the object at `path` that failed to open with `error`
// (an errno value).
OpenRefusal RefusalOf(int error, const std::string& path);
#endif

}  // namespace qvr::platform
