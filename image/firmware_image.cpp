/*
 * Holds the process's one firmware image, with the readers and text forms built on it. A static
 * object resets TheImage before main, so Data starts all 0xFF. The record readers take a record
 * offset, refuse any offset that would run past Data through RecordFits, and read the bytes fresh
 * from Data on each call. The text helpers turn a status byte and a version into the strings shown
 * to the user.
 */
#include "image/firmware_image.h"

#include <cstdio>
#include <cstring>

namespace qvr {

FirmwareImage TheImage;

namespace {

// Gives TheImage its program-start state before main runs.
struct InitialImage {
  // TheImage is defined earlier in this file, so it is already constructed when this runs.
  InitialImage() { ResetImage(); }
} const initialImage;

// Example: 0x3FFD0 fits, with its record ending exactly at 0x40000. Written as a subtraction, the
// test cannot wrap.
bool RecordFits(std::uint32_t recordOffset) { return recordOffset <= ImageSize - ImageRecordSize; }

std::string TextField(std::uint32_t recordOffset, std::uint32_t field) {
  if (!RecordFits(recordOffset)) return {};
  const auto* begin = reinterpret_cast<const char*>(TheImage.Data.data() + recordOffset + field);
  // A field without a zero byte ends with the field: never past the record.
  const void* zero = std::memchr(begin, 0, ImageRecord::TextFieldSize);
  const auto* end = zero ? static_cast<const char*>(zero) : begin + ImageRecord::TextFieldSize;
  return std::string(begin, end);
}

}  // namespace

void ResetImage() {
  TheImage.Data.fill(0xFF);
  TheImage.LoadedLength = 0;
  TheImage.CurrentRecord.reset();
}

void ClearImage() {
  TheImage.Data.fill(0xFF);
  // This writes eight zero bytes, at 0x0000 through 0x7000. The one at 0 also makes IsImageEmpty
  // false after a clear.
  for (std::uint32_t page = 0; page < ApplicationRecordOffset; page += 0x1000) TheImage.Data[page] = 0;
}

bool IsImageEmpty() {
  return TheImage.Data[0] == 0xFF && TheImage.Data[1] == 0xFF && TheImage.Data[2] == 0xFF && TheImage.Data[3] == 0xFF;
}

const char* StatusName(std::uint32_t value) {
  switch (value) {
    case 0:
      return "Special";
    case 1:
      return "Development";
    case 2:
      return "Alpha Test";
    case 3:
      return "Beta Test";
    case 4:
      return "Full Release";
    default:
      return "Unknown";
  }
}

RecordVersion RecordVersionAt(std::uint32_t recordOffset) {
  // An offset that does not fit gives all four fields as 0.
  if (!RecordFits(recordOffset)) return {};
  const std::uint8_t* r = TheImage.Data.data() + recordOffset;
  return {r[ImageRecord::Status], r[ImageRecord::Major], r[ImageRecord::Minor], r[ImageRecord::Patch]};
}

std::string RecordDateText(std::uint32_t recordOffset) { return TextField(recordOffset, ImageRecord::Date); }

std::string RecordTimeText(std::uint32_t recordOffset) { return TextField(recordOffset, ImageRecord::Time); }

std::string VersionText(std::uint32_t major, std::uint32_t minor, std::uint32_t patch) {
  char text[48];
  std::snprintf(text, sizeof text, "%d.%d.%d", static_cast<int>(major), static_cast<int>(minor),
                static_cast<int>(patch));
  return text;
}

std::string FirmwareWordText(std::uint32_t word) {
  const RecordVersion v = VersionOfWord(word);
  // Example: 0x04020100 gives Full Release 2.1.0.
  return std::string(StatusName(v.status)) + " " + VersionText(v.major, v.minor, v.patch);
}

std::string BuildText(const std::string& date, const std::string& time) {
  return "on  " + date + "  at  " + time + "\n";
}

std::string RegisteredImageText(const RecordVersion& v) {
  return std::string(StatusName(v.status)) + " - version " + VersionText(v.major, v.minor, v.patch);
}

}  // namespace qvr
