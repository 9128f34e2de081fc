#include "simcard/sim/flash.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "image/srecord.h"

namespace qvr::simcard {

void EraseFlash(Flash& flash) { flash.bytes.fill(0xFF); }

void WriteFirmwareRecord(Flash& flash, std::uint8_t status, std::uint8_t major, std::uint8_t minor,
                         std::uint8_t patch) {
  EraseFlash(flash);
  std::uint8_t* record = flash.bytes.data() + ApplicationRecordOffset;
  for (int i = 0; i < 4; ++i) record[ImageRecord::Magic + i] = static_cast<std::uint8_t>(ImageMagic >> (24 - 8 * i));
  record[ImageRecord::Status] = status;
  record[ImageRecord::Major] = major;
  record[ImageRecord::Minor] = minor;
  record[ImageRecord::Patch] = patch;
}

std::optional<std::string> LoadFlashImage(Flash& flash, const std::string& path) {
  ClearImage();
  if (auto message = LoadSRecordFile(path)) return message;
  std::copy(TheImage.Data.begin(), TheImage.Data.end(), flash.bytes.begin());
  return std::nullopt;
}

std::uint32_t FirmwareVersionOf(const Flash& flash) {
  return platform::ReadBigEndian32(flash.bytes.data() + ApplicationRecordOffset + ImageRecord::Status);
}

void StoreBlock(Flash& flash, std::uint32_t address, const std::uint8_t* data) {
  if (address % FlashBlockSize != 0 || address >= FlashSize) return;
  std::copy_n(data, FlashBlockSize, flash.bytes.begin() + address);
}

bool WriteFlashFile(const Flash& flash, const std::string& path, std::string& error) {
  error.clear();
  const std::string temporary = path + ".part";
  std::error_code code;
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(flash.bytes.data()), static_cast<std::streamsize>(flash.bytes.size()));
    out.close();
    if (!out) {
      error = temporary + ": " + std::strerror(errno);
      std::filesystem::remove(temporary, code);
      return false;
    }
  }
  // Replaces `path` on Windows too.
  std::filesystem::rename(temporary, path, code);
  if (code) {
    error = path + ": " + code.message();
    std::filesystem::remove(temporary, code);
    return false;
  }
  return true;
}

}  // namespace qvr::simcard
