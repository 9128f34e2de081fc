#include "app/image_file.h"

#include "image/carried_image.h"
#include "image/srecord.h"

namespace qvr {
ImageFileResult ReadImageFile(const std::string& path) {
  ImageFileResult result;
  ResetImage();
  const CarriedImageResult carried = ReadCarriedImage(path);
  result.opened = carried.outcome != CarriedImageOutcome::CannotOpen;
  if (carried.hasTrailer) {
    result.source = ImageFileSource::CarriedImage;
    result.trailer = carried.trailer;
    switch (carried.outcome) {
      case CarriedImageOutcome::Loaded:
        result.outcome = ImageFileOutcome::Loaded;
        break;
      case CarriedImageOutcome::NoRecord:
        result.outcome = ImageFileOutcome::NoRecord;
        result.message = carried.message;
        break;
      case CarriedImageOutcome::CannotOpen:
      case CarriedImageOutcome::NoImage:
        result.outcome = ImageFileOutcome::TrailerDoesNotFit;
        break;
    }
    return result;
  }
  // A program is no S-record file: its bytes would only make a line of junk.
  if (carried.isProgram) {
    result.source = ImageFileSource::CarriedImage;
    result.outcome = ImageFileOutcome::NoImageCarried;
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
