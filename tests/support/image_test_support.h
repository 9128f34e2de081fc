// Small helpers shared by the image tests: a scratch folder and file I/O.
#pragma once

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "image/firmware_image.h"
#include "platform/byte_order.h"
#include "tests/support/temp_dir.h"

namespace qvr::test {

// A fresh folder for one test, removed afterwards; TheImage starts reset.
class ImageTest : public testing::Test {
 protected:
  void SetUp() override { ResetImage(); }

  std::string PathOf(const std::string& name) const { return dir_ / name; }

  std::string Write(const std::string& name, const std::string& content) const {
    const std::string path = PathOf(name);
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  std::string Write(const std::string& name, const std::vector<std::uint8_t>& content) const {
    return Write(name, std::string(content.begin(), content.end()));
  }

  // Something that is not a regular file and that nothing writes to: a FIFO
  // `name` in the folder on Linux, the null device on Windows.
  std::string NotARegularFile(const std::string& name) const {
#ifdef _WIN32
    static_cast<void>(name);
    return "NUL";
#else
    const std::string path = PathOf(name);
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    return path;
#endif
  }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  TempDir dir_{"qvr-image-test"};
};

// Runs `action`, which is handed `path` (NotARegularFile or any other),
// and tells whether it ended by itself within a generous bound. An action
// that still waits for a writer of a FIFO then gets one that writes nothing,
// so that the test fails instead of hanging. (Opening the null device does
// not wait.)
inline bool EndsWithoutAWriter([[maybe_unused]] const std::string& path, const std::function<void()>& action) {
  auto done = std::async(std::launch::async, action);
  if (done.wait_for(std::chrono::seconds(60)) == std::future_status::ready) {
    done.get();
    return true;
  }
#ifndef _WIN32
  const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (writer >= 0) ::close(writer);
#endif
  done.get();
  return false;
}

// Puts `image` into TheImage as the start-up does with a carried image:
// plain 0xFF fill, the bytes from offset 0, LoadedLength = their count.
inline void PlaceImage(const std::vector<std::uint8_t>& image) {
  ResetImage();
  std::copy(image.begin(), image.end(), TheImage.Data.begin());
  TheImage.LoadedLength = static_cast<std::uint32_t>(image.size());
  TheImage.CurrentRecord = ApplicationRecordOffset;
}

inline void PutBigEndian32(std::uint32_t at, std::uint32_t value) {
  platform::WriteBigEndian32(TheImage.Data.data() + at, value);
}

}  // namespace qvr::test
