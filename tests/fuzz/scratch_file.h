// The fuzz input as a file, for the readers that take a path: one file per
// process in TMPDIR (or /tmp), rewritten for each input and removed when the
// process ends.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace qvr::fuzz {

// Writes the input into the process's scratch file and returns its path.
inline const std::string& WriteScratchFile(const std::uint8_t* data, std::size_t size) {
  struct Scratch {
    std::string path;
    Scratch() {
      std::string name = (std::filesystem::temp_directory_path() / "qvr-fuzz-XXXXXX").string();
      const int fd = ::mkstemp(name.data());
      if (fd < 0) std::abort();
      ::close(fd);
      path = name;
    }
    ~Scratch() { ::unlink(path.c_str()); }
  };
  static const Scratch scratch;
  FILE* file = std::fopen(scratch.path.c_str(), "wb");
  if (!file) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  if (std::fclose(file) != 0) std::abort();
  return scratch.path;
}

}  // namespace qvr::fuzz
