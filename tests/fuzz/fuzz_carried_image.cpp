// Reads arbitrary bytes as an executable that may carry an image, both as
// the start-up does and as the startup-check display does.
#include <cstdint>
#include <cstdlib>

#include "image/carried_image.h"
#include "image/firmware_image.h"
#include "tests/fuzz/scratch_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = qvr::fuzz::WriteScratchFile(data, size);

  qvr::ResetImage();
  const auto image = qvr::ReadCarriedImage(path);
  if (image.outcome == qvr::CarriedImageOutcome::Loaded) {
    if (qvr::TheImage.LoadedLength > qvr::ImageSize || qvr::TheImage.LoadedLength + 12 > size) std::abort();
    if (!qvr::TheImage.CurrentRecord || *qvr::TheImage.CurrentRecord > qvr::ImageSize - qvr::ImageRecordSize)
      std::abort();
    (void)qvr::RecordDateText(*qvr::TheImage.CurrentRecord);
  }
  const auto record = qvr::ReadCarriedRecord(path);
  if (record.version && (size < 12 + 48 || !record.hasTrailer)) std::abort();
  return 0;
}
