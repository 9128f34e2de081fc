// Reading the image in a file that a user names: an executable that carries
// one (as the start-up reads its own), or else an S-record file (as the
// window loads one).
#pragma once

#include <string>

#include "image/firmware_image.h"

namespace qvr {

enum class ImageFileSource { CarriedImage, SRecordFile };

enum class ImageFileOutcome {
  Loaded,             // TheImage holds the file's image, CurrentRecord is set
  TrailerDoesNotFit,  // a trailer whose length or record offset do not fit
  NoRecord,           // a carried image whose record offset points at no record (message says so)
  NoImageCarried,     // a program (ELF or Windows executable) without a trailer
  LoadFailed,         // the S-record loader's message (also: cannot be opened)
};

struct ImageFileResult {
  ImageFileOutcome outcome = ImageFileOutcome::LoadFailed;
  ImageFileSource source = ImageFileSource::SRecordFile;
  bool opened = false;   // the file could be opened
  ImageTrailer trailer;  // for a carried image, as read
  std::string message;   // LoadFailed: the S-record loader's message as it gives it, line feeds and all;
                         // NoRecord: why (image/carried_image.h)
};

// A file whose last 12 bytes begin with the trailer magic is read as a
// carried image (plain 0xFF fill, record at the trailer's offset); a program
// without one carries no image. Any other file is loaded as S-records into a cleared buffer with the record at
// 0x8000, exactly as the window loads it. Nothing is validated here.
ImageFileResult ReadImageFile(const std::string& path);

}  // namespace qvr
