#include "app/image_file.h"

#include <cstring>
#include <fstream>

#include "image/carried_image.h"
#include "image/srecord.h"

namespace qvr {
namespace {

// True when the first bytes of `path` hold a zero byte, as no S-record text does.
bool LooksBinary(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char head[4096];
  in.read(head, sizeof head);
  return std::memchr(head, 0, static_cast<std::size_t>(in.gcount())) != nullptr;
}

}  // namespace

ImageFileResult ReadImageFile(const std::string& path) {
  ImageFileResult result;
  ResetImage();
  const CarriedImageResult carried = ReadCarriedImage(path);
  result.opened = carried.outcome != CarriedImageOutcome::CannotOpen;
  if (carried.hasTrailer) {
    result.source = ImageFileSource::CarriedImage;
    result.trailer = carried.trailer;
    result.outcome =
        carried.outcome == CarriedImageOutcome::Loaded ? ImageFileOutcome::Loaded : ImageFileOutcome::TrailerDoesNotFit;
    return result;
  }
  if (result.opened && LooksBinary(path)) {
    result.outcome = ImageFileOutcome::NotAnImage;
    return result;
  }
  // A file that cannot be opened gets the S-record loader's own message.
  TheImage.LoadedLength = 0;
  ClearImage();
  if (auto message = LoadSRecordFile(path)) {
    result.message = *message;
    return result;
  }
  TheImage.CurrentRecord = ApplicationRecordOffset;
  result.outcome = ImageFileOutcome::Loaded;
  return result;
}

}  // namespace qvr
