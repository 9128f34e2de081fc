// A file or folder that the test cannot write while the scope lasts, also
// when the tests run as root.
#pragma once

#include <cstdint>
#include <string>

namespace qvr::test {

// Takes the write bits off `path` (a file becomes 0444, a folder 0555) and
// holds the calling thread to permission bits like any user: the
// capabilities that let root pass them are dropped from its effective set.
// Both come back at the end of the scope.
class ReadOnly {
 public:
  explicit ReadOnly(std::string path);
  ~ReadOnly();
  ReadOnly(const ReadOnly&) = delete;
  ReadOnly& operator=(const ReadOnly&) = delete;

 private:
  std::string path_;
  unsigned mode_ = 0;
  std::uint32_t effective_[2] = {0, 0};
};

}  // namespace qvr::test
