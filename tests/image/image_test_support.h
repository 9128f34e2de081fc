// Small helpers shared by the image tests: a scratch folder and file I/O.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

  // A FIFO that nothing writes to.
  std::string Fifo(const std::string& name) const {
    const std::string path = PathOf(name);
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    return path;
  }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  TempDir dir_{"qvr-image-test"};
};

// Runs `action`, which is handed the FIFO `fifo`, and tells whether it ended
// by itself within a generous bound. An action that still waits for a writer
// then gets one that writes nothing, so that the test fails instead of hanging.
inline bool EndsWithoutAWriter(const std::string& fifo, const std::function<void()>& action) {
  auto done = std::async(std::launch::async, action);
  if (done.wait_for(std::chrono::seconds(60)) == std::future_status::ready) {
    done.get();
    return true;
  }
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (writer >= 0) ::close(writer);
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
