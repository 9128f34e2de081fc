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
#include <string>

namespace qvr::simcard {

struct PublishedMemory {
  std::uint8_t* base = nullptr;
  std::size_t size = 0;
  std::intptr_t object = -1;  // the memory object: a descriptor on Linux, the mapping's handle on Windows
  std::string objectName;     // Linux, named route: the shm object, else empty
  std::intptr_t lock = -1;    // what keeps a second simulator away: the lock file (Linux, PCI
                              // route), a named mutex (Windows); else -1
  std::string lockPath;       // Linux: the lock file
};

enum class PublishOutcome { Published, Busy, Failed };

struct PublishResult {
  PublishOutcome outcome = PublishOutcome::Failed;
  std::string message;  // why not, for the user
};

// Makes `size` bytes of zeros for the card: the named object `mappingName`,
// or with `pciRoute` the memory that QVZORVA-0 hands out (lock file in the
// device folder). Busy while a live simulator serves the same name or folder.
// Windows has no PCI route: Failed, with the reason.
PublishResult PublishCardMemory(bool pciRoute, const std::string& mappingName, std::size_t size,
                                PublishedMemory& memory);

// Unmaps and removes everything that PublishCardMemory made.
void Unpublish(PublishedMemory& memory);

}  // namespace qvr::simcard
