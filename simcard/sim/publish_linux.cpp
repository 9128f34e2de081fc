/*
 * Makes the card's interface memory on Linux and publishes it. ChooseGroup runs first, since
 * GiveToGroup and ShareDevice read memory.group. The named route creates a POSIX shared-memory
 * object and takes an flock on the object itself. The PCI route takes an flock on a lock file in
 * the device folder, then makes an anonymous memory file. After locking, both routes re-open the
 * name and compare device and inode, so a lock on a file that was unlinked and replaced meanwhile
 * is not kept. Unpublish undoes only the fields that are set, so every failure path uses it for
 * clean-up.
 */
#include "simcard/sim/publish.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>
#include <vector>

#include "card/card_interface.h"
#include "platform/device_io.h"
#include "platform/shared_memory.h"
#include "platform/unique_fd.h"
#include "simcard/memory_layout.h"
#include "simcard/shared_words.h"

namespace qvr::simcard {

namespace {

// Bounds the retries while the name or lock file is being replaced between open and lock; after
// five, publishing fails with "keeps changing under the simulator".
constexpr int Attempts = 5;

// Reads errno, so it must run before any other call that may overwrite it.
std::string Describe(const std::string& what) { return what + ": " + std::strerror(errno); }

// Two files are the same exactly when device and inode match; a failed fstat counts as different.
bool SameFile(int fd, const struct stat& other) {
  struct stat mine {};
  return fstat(fd, &mine) == 0 && mine.st_dev == other.st_dev && mine.st_ino == other.st_ino;
}

// The pid that a live simulator left in its record, when the object is big enough to hold one.
std::string OwnerOf(int fd) {
  struct stat info {};
  // An object too small to hold the record gives an empty string, and the refusal then names no
  // pid.
  if (fstat(fd, &info) != 0 || info.st_size < static_cast<off_t>(RecordStart + Record::Size)) return {};
  void* view = mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) return {};
  auto* base = static_cast<std::uint8_t*>(view);
  std::string owner;
  if (LoadWord(base, RecordStart + Record::Magic) == Record::RecordMagic)
    owner = " (pid " + std::to_string(LoadWord(base, RecordStart + Record::OwnerPid)) + ")";
  munmap(view, static_cast<std::size_t>(info.st_size));
  return owner;
}

constexpr mode_t GroupMode = 0660;

// --group's group (a number is taken as it is), else the card's group when
// the machine has it. The reason when a named group does not exist.
std::optional<std::string> ChooseGroup(const std::optional<std::string>& option, MemoryGroup& chosen) {
  // Starts from an empty choice, so a lookup that finds nothing leaves no id behind.
  chosen = {};
  chosen.named = option.has_value();
  const std::string wanted = option.value_or(CardGroupName);
  chosen.shown = wanted;
  // An all-digit value is used as the gid without a lookup, e.g. "1001" gives id 1001. An empty
  // value goes to getgrnam_r instead.
  if (!wanted.empty() && std::all_of(wanted.begin(), wanted.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    std::uint32_t id = 0;
    // from_chars reports overflow, e.g. for "4294967296", and that becomes "no group".
    const auto [end, error] = std::from_chars(wanted.data(), wanted.data() + wanted.size(), id);
    // (gid_t) -1 means "leave the group alone" to chown.
    if (error != std::errc{} || end != wanted.data() + wanted.size() || id == static_cast<std::uint32_t>(-1))
      return "no group " + wanted;
    chosen.id = id;
    return std::nullopt;
  }
  std::vector<char> buffer(16384);
  struct group entry {};
  struct group* found = nullptr;
  if (getgrnam_r(wanted.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    chosen.id = found->gr_gid;
    return std::nullopt;
  }
  // A group named by --group that is missing fails. The card's group being absent only leaves the
  // memory to the user.
  if (chosen.named) return "no group " + wanted;
  chosen = {};
  return std::nullopt;
}

// Gives what `share` names to the memory's group (with mode 0660). For the
// card's group, a failure is a notice and the group is dropped; for one
// that --group named, it fails.
PublishResult GiveToGroup(PublishedMemory& memory, const std::string& what, const std::function<bool(gid_t)>& share) {
  PublishResult result;
  result.outcome = PublishOutcome::Published;
  // With no group there is nothing to give: Published. share returns false with errno still set
  // for Describe.
  if (!memory.group.id || share(*memory.group.id)) return result;
  const std::string problem = Describe("cannot give " + what + " to the group " + memory.group.shown);
  if (memory.group.named) {
    result.outcome = PublishOutcome::Failed;
    result.message = problem;
  } else {
    // The group is dropped, so later ShareDevice calls return Published at once and give nothing.
    result.notice = problem + "; it stays this user's own";
    memory.group = {};
  }
  return result;
}

bool MapMemory(PublishedMemory& memory, std::size_t size, PublishResult& result) {
  // Sizes the new object, whose bytes start as zeros. On failure memory.object stays set, and the
  // caller's Unpublish closes it.
  if (ftruncate(static_cast<int>(memory.object), static_cast<off_t>(size)) != 0) {
    result.message = Describe("cannot size the card memory");
    return false;
  }
  void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, static_cast<int>(memory.object), 0);
  if (view == MAP_FAILED) {
    result.message = Describe("cannot map the card memory");
    return false;
  }
  memory.base = static_cast<std::uint8_t*>(view);
  memory.size = size;
  return true;
}

// Creates the named object `mappingName` and locks it; an unlocked one is
// unlinked and made anew.
PublishResult PublishNamedMemory(const std::string& mappingName, std::size_t size, PublishedMemory& memory) {
  PublishResult result;
  const std::string object = platform::SharedMemoryObjectName(mappingName);
  for (int attempt = 0; attempt < Attempts; ++attempt) {
    // O_EXCL tells a fresh object from a left-over one. Mode 0600 keeps it to the user until
    // GiveToGroup.
    platform::UniqueFd fd(shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600));
    const bool created = fd.IsOpen();
    if (!created) {
      if (errno != EEXIST) {
        result.message = Describe("cannot create \"" + mappingName + "\"");
        return result;
      }
      fd.Reset(shm_open(object.c_str(), O_RDWR, 0));
      if (!fd.IsOpen()) continue;  // gone meanwhile
    }
    // A held lock means a live simulator. flock is released when the holder's descriptors close,
    // even if it dies, so an unlockable left-over has no owner.
    if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
      result.outcome = PublishOutcome::Busy;
      result.message = "another simulator" + OwnerOf(fd.Get()) + " serves \"" + mappingName + "\"";
      return result;
    }
    // Locked; make sure the name still means this object.
    const platform::UniqueFd again(shm_open(object.c_str(), O_RDONLY, 0));
    struct stat named {};
    // Another process may have unlinked and re-created the name between the open and the flock; a
    // lock on the old object would guard nothing.
    if (!again.IsOpen() || fstat(again.Get(), &named) != 0 || !SameFile(fd.Get(), named)) continue;
    if (!created) {
      // Left behind by a simulator that is gone: start afresh.
      shm_unlink(object.c_str());
      continue;
    }
    // Ownership of the descriptor passes to memory, so Unpublish closes the object and unlinks its
    // name.
    memory.object = fd.Release();
    memory.objectName = object;
    if (!MapMemory(memory, size, result)) {
      Unpublish(memory);
      return result;
    }
    const int shared = static_cast<int>(memory.object);
    result = GiveToGroup(memory, "the card memory", [shared](gid_t id) {
      // A uid of -1 keeps the owner and changes only the group.
      return fchown(shared, static_cast<uid_t>(-1), id) == 0 && fchmod(shared, GroupMode) == 0;
    });
    if (result.outcome != PublishOutcome::Published) Unpublish(memory);
    return result;
  }
  result.message = "\"" + mappingName + "\" keeps changing under the simulator";
  return result;
}

// Takes the lock file `lockPath` and makes an anonymous memory file.
PublishResult PublishDeviceMemory(const std::string& lockPath, std::size_t size, PublishedMemory& memory) {
  PublishResult result;
  for (int attempt = 0; attempt < Attempts && memory.lock < 0; ++attempt) {
    // O_NOFOLLOW refuses a lock path that is a symbolic link. The loop stops once memory.lock is
    // set.
    platform::UniqueFd fd(open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.IsOpen()) {
      result.message = Describe("cannot create " + lockPath);
      return result;
    }
    if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
      // The holder's pid is read from the file, at most 31 bytes; an empty file leaves the pid
      // out. The folder shown is lockPath up to its last slash.
      char pid[32] = {};
      const ssize_t n = pread(fd.Get(), pid, sizeof pid - 1, 0);
      result.outcome = PublishOutcome::Busy;
      result.message = "another simulator" +
                       (n > 0 ? " (pid " + std::string(pid, static_cast<std::size_t>(n)) + ")" : std::string()) +
                       " serves the devices of " + lockPath.substr(0, lockPath.rfind('/'));
      return result;
    }
    struct stat named {};
    // This catches a lock file that an ending simulator unlinked while this one was opening it.
    if (stat(lockPath.c_str(), &named) != 0 || !SameFile(fd.Get(), named)) continue;
    // The pid only names the owner in another simulator's refusal.
    const std::string pid = std::to_string(getpid());
    // Failure is ignored, because the pid only feeds messages.
    [[maybe_unused]] const bool noted =
        ftruncate(fd.Get(), 0) == 0 && pwrite(fd.Get(), pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size());
    memory.lock = fd.Release();
    memory.lockPath = lockPath;
  }
  if (memory.lock < 0) {
    result.message = lockPath + " keeps changing under the simulator";
    return result;
  }
  // The memory has no name to collide on; exclusivity rests on the lock file alone.
  memory.object = memfd_create("qvr-card-memory", MFD_CLOEXEC);
  if (memory.object < 0) {
    result.message = Describe("cannot make the card memory");
    Unpublish(memory);
    return result;
  }
  if (!MapMemory(memory, size, result)) {
    Unpublish(memory);
    return result;
  }
  result.outcome = PublishOutcome::Published;
  return result;
}

}  // namespace

PublishResult PublishCardMemory(bool pciRoute, const std::string& mappingName, const std::optional<std::string>& group,
                                std::size_t size, PublishedMemory& memory) {
  // A bad --group fails before anything is created; the result's outcome stays Failed by default.
  if (const auto problem = ChooseGroup(group, memory.group)) {
    PublishResult result;
    result.message = *problem;
    return result;
  }
  return pciRoute ? PublishDeviceMemory(platform::DeviceDirectory() + "/.qvr-card-sim.lock", size, memory)
                  : PublishNamedMemory(mappingName, size, memory);
}

PublishResult ShareDevice(PublishedMemory& memory, const std::string& path) {
  // The path is captured by reference, which works because share is called before GiveToGroup
  // returns.
  return GiveToGroup(memory, path, [&path](gid_t id) {
    return lchown(path.c_str(), static_cast<uid_t>(-1), id) == 0 && chmod(path.c_str(), GroupMode) == 0;
  });
}

void Unpublish(PublishedMemory& memory) {
  // Each field is checked on its own, so a partly built memory is also undone.
  if (memory.base != nullptr) munmap(memory.base, memory.size);
  if (!memory.objectName.empty()) shm_unlink(memory.objectName.c_str());
  if (memory.object >= 0) close(static_cast<int>(memory.object));
  if (memory.lock >= 0) {
    // The lock file is unlinked before its lock is released. A newcomer that opened it earlier
    // then fails its stat comparison and retries.
    unlink(memory.lockPath.c_str());
    close(static_cast<int>(memory.lock));
  }
  // After the reset, a second call does nothing.
  memory = PublishedMemory{};
}

}  // namespace qvr::simcard
