/*
 * Finds an image carried at the end of a file and either loads it into TheImage or reads only its
 * version record. Both readers start from ReadTrailer. ReadCarriedImage checks the trailer with
 * TrailerFits, copies the L image bytes into TheImage.Data, sets LoadedLength and CurrentRecord,
 * and only then asks RecordOffsetProblem about the record. ReadCarriedRecord finds the 48-byte
 * record inside the file itself and leaves TheImage untouched.
 */
#include "image/carried_image.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "platform/regular_file.h"

namespace qvr {

namespace {

using platform::RegularFile;

// Reads the trailer at the end of `file`; none when the file is shorter than
// a trailer, the read falls short, or the magic does not match.
std::optional<ImageTrailer> ReadTrailer(const RegularFile& file, std::uint64_t size) {
  // This also keeps size - 12 below from wrapping.
  if (size < ImageTrailerSize) return std::nullopt;
  std::uint8_t bytes[ImageTrailerSize];
  if (file.ReadAt(size - ImageTrailerSize, bytes, sizeof bytes) != sizeof bytes) return std::nullopt;
  const ImageTrailer trailer{platform::ReadLittleEndian32(bytes), platform::ReadLittleEndian32(bytes + 4),
                             platform::ReadLittleEndian32(bytes + 8)};
  if (trailer.magic != ImageMagic) return std::nullopt;
  return trailer;
}

// The first bytes of an ELF file, and of a Windows executable.
constexpr std::uint8_t ElfStart[] = {0x7F, 'E', 'L', 'F'};
constexpr std::uint8_t WindowsStart[] = {'M', 'Z'};

bool BeginsAsProgram(const RegularFile& file) {
  // Zeroed so that bytes a short read leaves unfilled match neither signature; a two-byte file
  // holding MZ still counts as a program.
  std::uint8_t start[sizeof ElfStart] = {};
  const std::size_t got = file.ReadAt(0, start, sizeof start);
  return (got >= sizeof ElfStart && std::equal(std::begin(ElfStart), std::end(ElfStart), start)) ||
         (got >= sizeof WindowsStart && std::equal(std::begin(WindowsStart), std::end(WindowsStart), start));
}

}  // namespace

bool TrailerFits(const ImageTrailer& trailer, std::uint64_t fileSize) {
  // L + 12 is summed in 64 bits so it cannot wrap. The last test means R + 48 <= 0x40000, so R =
  // 0x3FFD0 is the highest offset accepted.
  return trailer.length <= ImageSize && std::uint64_t{trailer.length} + ImageTrailerSize <= fileSize &&
         trailer.recordOffset <= ImageSize - ImageRecordSize;
}

CarriedImageResult ReadCarriedImage(const std::string& path) {
  CarriedImageResult result;
  const RegularFile file(path);
  if (!file.IsOpen()) {
    result.outcome = CarriedImageOutcome::CannotOpen;
    return result;
  }
  const std::uint64_t size = file.Size();
  result.isProgram = BeginsAsProgram(file);
  const auto trailer = ReadTrailer(file, size);
  if (!trailer) return result;
  result.hasTrailer = true;
  result.trailer = *trailer;
  if (!TrailerFits(*trailer, size)) return result;

  // The image bytes sit just before the trailer. With a 0x50000-byte file and L = 0x40000 they
  // start at 0x50000 - 12 - 0x40000 = 0xFFF4.
  file.ReadAt(size - ImageTrailerSize - trailer->length, TheImage.Data.data(), trailer->length);
  TheImage.LoadedLength = trailer->length;
  TheImage.CurrentRecord = trailer->recordOffset;
  // Checked after CurrentRecord is set, so a NoRecord result still leaves the image loaded.
  if (auto problem = RecordOffsetProblem()) {
    result.outcome = CarriedImageOutcome::NoRecord;
    result.message = *problem;
    return result;
  }
  result.outcome = CarriedImageOutcome::Loaded;
  return result;
}

std::optional<std::string> RecordOffsetProblem() {
  if (!TheImage.CurrentRecord) return std::nullopt;
  const std::uint32_t at = *TheImage.CurrentRecord;
  if (at == ApplicationRecordOffset) return std::nullopt;
  // Example: R = 0x1002 fails the alignment test, and the message names 0x1002.
  if (at % 4 == 0 && at <= ImageSize - ImageRecordSize &&
      platform::ReadBigEndian32(TheImage.Data.data() + at + ImageRecord::Magic) == ImageMagic)
    return std::nullopt;
  char text[96];
  std::snprintf(text, sizeof text, "No image record at the record offset 0x%X\n", at);
  return text;
}

CarriedRecord ReadCarriedRecord(const std::string& path) {
  CarriedRecord result;
  const RegularFile file(path);
  if (!file.IsOpen()) return result;
  result.opened = true;
  const auto trailer = ReadTrailer(file, file.Size());
  if (!trailer) return result;
  result.hasTrailer = true;

  // The record lies R - L - 12 bytes from the end; it counts only when all
  // 48 bytes are there to read. A file's length fits a signed 64-bit number.
  const auto size = static_cast<std::int64_t>(file.Size());
  // Example: a 0x50000-byte file with L = 0x40000 and R = 0x8000 puts the record at 0x17FF4.
  // Signed arithmetic lets a position before the file's start come out negative instead of
  // wrapping.
  const std::int64_t position =
      size + std::int64_t{trailer->recordOffset} - std::int64_t{trailer->length} - ImageTrailerSize;
  if (position < 0 || position > size - ImageRecordSize) return result;
  std::uint8_t record[ImageRecordSize];
  if (file.ReadAt(static_cast<std::uint64_t>(position), record, sizeof record) != sizeof record) return result;
  result.version = RecordVersion{record[ImageRecord::Status], record[ImageRecord::Major], record[ImageRecord::Minor],
                                 record[ImageRecord::Patch]};
  return result;
}

}  // namespace qvr
