// Loads arbitrary bytes as an S-record file into a cleared buffer.
#include <cstdint>
#include <cstdlib>

#include "image/firmware_image.h"
#include "image/srecord.h"
#include "tests/fuzz/scratch_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = qvr::fuzz::WriteScratchFile(data, size);

  qvr::ClearImage();
  const auto message = qvr::LoadSRecordFile(path);
  if (qvr::TheImage.LoadedLength > qvr::ImageSize) std::abort();
  if (message && (message->empty() || message->back() != '\n')) std::abort();
  return 0;
}
