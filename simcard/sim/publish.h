// Where the simulated card's interface memory lives: a named shared-memory
// object, or (PCI route, Linux) an anonymous memory file handed out by the
// device. A simulator holds the name (or the device folder) for as long as
// it serves, so that a second one refuses to start while the first lives.
// Linux: POSIX shared memory with an exclusive lock, a left-over object is
// replaced. Windows: a named file mapping backed by the paging file, which
// lives while a process holds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace qvr::simcard {

// Linux: the group whose members may open the card's memory and, on the PCI
// route, its devices, which it then owns with mode 0660: the one --group
// names (a name, or a number), else the card's group (card/card_interface.h)
// when the machine has it. Without one they stay the simulator's user's own.
struct MemoryGroup {
  std::optional<std::uint32_t> id;
  std::string shown;   // as messages name it
  bool named = false;  // by --group
};

struct PublishedMemory {
  std::uint8_t* base = nullptr;
  std::size_t size = 0;
  std::intptr_t object = -1;  // the memory object: a descriptor on Linux, the mapping's handle on Windows
  std::string objectName;     // Linux, named route: the shm object, else empty
  std::intptr_t lock = -1;    // what keeps a second simulator away: the lock file (Linux, PCI
                              // route), a named mutex (Windows); else -1
  std::string lockPath;       // Linux: the lock file
  MemoryGroup group;          // Linux: what the memory was given to
};

enum class PublishOutcome { Published, Busy, Failed };

struct PublishResult {
  PublishOutcome outcome = PublishOutcome::Failed;
  std::string message;  // why not, for the user
  std::string notice;   // published, but said on standard error: the card's group could not be given the memory
};

// Makes `size` bytes of zeros for the card: the named object `mappingName`,
// or with `pciRoute` the memory that QVZORVA-0 hands out (lock file in the
// device folder). Busy while a live simulator serves the same name or folder.
// `group` is --group's value: a group that does not exist, or that the
// memory cannot be given to, fails; the card's group that cannot be given
// it is a notice, and the memory stays the user's own. Windows has neither
// the PCI route nor groups: Failed, with the reason.
PublishResult PublishCardMemory(bool pciRoute, const std::string& mappingName, const std::optional<std::string>& group,
                                std::size_t size, PublishedMemory& memory);

#ifndef _WIN32
// Gives the device at `path`, served for `memory`, the memory's group with
// mode 0660 (nothing without a group), as PublishCardMemory gives the
// memory: Failed for a group that --group named, else a notice and no group
// from here on.
PublishResult ShareDevice(PublishedMemory& memory, const std::string& path);
#endif

// Unmaps and removes everything that PublishCardMemory made.
void Unpublish(PublishedMemory& memory);

}  // namespace qvr::simcard
