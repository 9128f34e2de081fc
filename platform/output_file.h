// Writing a file that a user names as a program's output.
//
// What is at the path decides how it is written:
// - nothing, or a regular file: the bytes go to a temporary file beside it,
//   which replaces it only once it is whole and on the disk, so that a reader
//   never sees half a file and a failed write leaves the old one;
// - a symbolic link: the file it points to is written as above (made when it
//   is missing), and the link stays;
// - a character device or a FIFO: written as it is, nothing replaced
//   (/dev/null discards what it is given);
// - a directory or anything else (a socket, a block device): refused.
// Windows: a device such as NUL or a pipe is written as it is; a link's
// target is replaced; a directory is refused.
#pragma once

#include <cstddef>
#include <string>

#include "platform/unique_fd.h"

namespace qvr::platform {

// The reason given for a path that holds neither a regular file, a
// character device nor a FIFO (directories get the system's own "Is a
// directory").
inline constexpr const char* NotWritableKindText = "neither a regular file nor a character device or FIFO";

class OutputFile {
 public:
  // Opens the output at `path`. A regular file, once finished, gets the
  // permission bits `permissions` (Linux; Windows has no such bits). Opening
  // a FIFO waits for its reader.
  OutputFile(const std::string& path, unsigned permissions);
  // Removes the temporary file of an output that was not finished.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool IsOpen() const { return fd_.IsOpen(); }

  // Why the output is not open or has failed: the system's error text (as
  // strerror gives it) or NotWritableKindText. Empty while all is well.
  const std::string& Problem() const { return problem_; }

  // Writes all of `count` bytes; false on an error (Problem tells which),
  // after which the output is abandoned.
  bool Write(const void* bytes, std::size_t count);

  // Ends the output: a regular file gets its permission bits, its bytes
  // reach the disk and it replaces the file at the path. False on an error,
  // and the old file stays.
  bool Finish();

 private:
  void Abandon(std::string problem);

  UniqueFd fd_;
  std::string target_;     // the file that is replaced (a link's target)
  std::string temporary_;  // empty when the output is written as it is
  unsigned permissions_;
  std::string problem_;
};

}  // namespace qvr::platform
