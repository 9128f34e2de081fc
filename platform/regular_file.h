// Reading a file that a user or a stored setting names. Opening never waits
// (a FIFO without a writer, a device that is slow to answer), and only a
// regular file stays open: anything else is refused with a reason.
// Windows: the run-time library's descriptors, binary mode; reading at an
// offset moves the file's position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/unique_fd.h"

namespace qvr::platform {

// The reason given for a file that exists but is neither a regular file nor
// a directory (directories get the system's own "Is a directory").
inline constexpr const char* NotRegularFileText = "Not a regular file";

class RegularFile {
 public:
  explicit RegularFile(const std::string& path);

  bool IsOpen() const { return fd_.IsOpen(); }

  // Why the file is not open: the system's error text (as strerror gives
  // it), or NotRegularFileText. Empty when it is open.
  const std::string& Problem() const { return problem_; }

  // The file's length and its permission bits (07777) when it was opened.
  std::uint64_t Size() const { return size_; }
  unsigned Permissions() const { return permissions_; }

  // Reads up to `count` bytes from the current position: the number read, 0
  // at the end of the file, -1 on an error (errno tells which).
  std::int64_t Read(void* into, std::size_t count) const;

  // Reads up to `count` bytes at `offset`: the number read, fewer at the end
  // of the file or on an error. Linux leaves the position where it was.
  std::size_t ReadAt(std::uint64_t offset, void* into, std::size_t count) const;

 private:
  UniqueFd fd_;
  std::uint64_t size_ = 0;
  unsigned permissions_ = 0;
  std::string problem_;
};

}  // namespace qvr::platform
