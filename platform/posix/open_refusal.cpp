/*
 * Turns an errno from a failed open into an OpenRefusal carrying the system's error text. For
 * EACCES or EPERM on a path whose mode grants its group both read and write, it also carries the
 * name of that group, or the group's number when the lookup fails.
 */
#include "platform/open_refusal.h"

#include <grp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace qvr::platform {

namespace {

constexpr mode_t GroupReadWrite = S_IRGRP | S_IWGRP;

std::string GroupName(gid_t id) {
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  if (getgrgid_r(id, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->gr_name != nullptr && found->gr_name[0] != '\0')
    return found->gr_name;
  return std::to_string(id);
}

}  // namespace

OpenRefusal RefusalOf(int error, const std::string& path) {
  OpenRefusal refusal{std::strerror(error), {}};
  struct stat info {};
  if ((error == EACCES || error == EPERM) && stat(path.c_str(), &info) == 0 &&
      (info.st_mode & GroupReadWrite) == GroupReadWrite)
    refusal.group = GroupName(info.st_gid);
  return refusal;
}

}  // namespace qvr::platform
