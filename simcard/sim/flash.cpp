/*
 * Keeps the simulated card's flash as one byte array and gives every operation on it: erasing to
 * 0xFF, writing a bare firmware record, loading an S-record image through the loader's shared
 * image buffer, reading the version word back, storing 128-byte blocks and saving the whole flash
 * to a file. The writer and the reader of the record both work at ApplicationRecordOffset, so a
 * record laid down by WriteFirmwareRecord is exactly what FirmwareVersionOf reads.
 */
#include "simcard/sim/flash.h"

#include <algorithm>

#include "image/srecord.h"
#include "platform/output_file.h"

namespace qvr::simcard {

void EraseFlash(Flash& flash) { flash.bytes.fill(0xFF); }

void WriteFirmwareRecord(Flash& flash, std::uint8_t status, VersionNumbers version) {
  EraseFlash(flash);
  std::uint8_t* record = flash.bytes.data() + ApplicationRecordOffset;
  // The magic goes in big-endian: byte i takes bits 24-8i of ImageMagic, so i = 0 gets the top
  // byte and i = 3 the lowest.
  for (int i = 0; i < 4; ++i) record[ImageRecord::Magic + i] = static_cast<std::uint8_t>(ImageMagic >> (24 - 8 * i));
  record[ImageRecord::Status] = status;
  record[ImageRecord::Major] = version.major;
  record[ImageRecord::Minor] = version.minor;
  record[ImageRecord::Patch] = version.patch;
}

std::optional<std::string> LoadFlashImage(Flash& flash, const std::string& path) {
  // Clearing first means the bytes the file leaves uncovered hold the cleared buffer's values, not
  // those of an earlier load.
  ClearImage();
  if (auto message = LoadSRecordFile(path)) return message;
  // The whole image buffer is copied, covered or not, so the flash ends up matching the buffer
  // byte for byte.
  std::copy(TheImage.Data.begin(), TheImage.Data.end(), flash.bytes.begin());
  return std::nullopt;
}

std::uint32_t FirmwareVersionOf(const Flash& flash) {
  return platform::ReadBigEndian32(flash.bytes.data() + ApplicationRecordOffset + ImageRecord::StatusVersion);
}

void StoreBlock(Flash& flash, std::uint32_t address, const std::uint8_t* data) {
  // A misaligned or out-of-range address is dropped without a word: 0x80 is stored, 0x81 and
  // FlashSize are not.
  if (address % FlashBlockSize != 0 || address >= FlashSize) return;
  std::copy_n(data, FlashBlockSize, flash.bytes.begin() + address);
}

std::optional<std::string> WriteFlashFile(const Flash& flash, const std::string& path) {
  platform::OutputFile out(path, 0644);
  // Success needs all three steps, Finish included. A failure at any of them yields the file name
  // and the output file's problem.
  if (out.IsOpen() && out.Write(flash.bytes.data(), flash.bytes.size()) && out.Finish()) return std::nullopt;
  return path + ": " + out.Problem();
}

}  // namespace qvr::simcard
