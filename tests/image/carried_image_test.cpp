/*
 * Checks ReadCarriedImage and ReadCarriedRecord, which find an image at the end of another file
 * through a 12-byte trailer of three little-endian words: magic, image length and record offset.
 * Each case writes a file into the ImageTest scratch folder, then compares the outcome, the
 * trailer fields and TheImage. A load copies the image to Data from offset 0 and sets LoadedLength
 * and CurrentRecord. A refusal leaves the buffer as ResetImage left it. Further cases cover
 * telling a program by its first bytes, paths that cannot be opened, and where a record's version
 * is read.
 */
#include "image/carried_image.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "image/firmware_image.h"
#include "tests/support/image_test_support.h"

namespace qvr {
namespace {

// Lays out the trailer as the readers take it: magic, length and record offset, each least
// significant byte first, so a length of 0x9000 becomes the bytes 00 90 00 00.
std::string Trailer(std::uint32_t magic, std::uint32_t length, std::uint32_t record) {
  std::string t;
  for (std::uint32_t v : {magic, length, record})
    for (int i = 0; i < 4; ++i) t += static_cast<char>(v >> (8 * i));
  return t;
}

// Image bytes whose content tells their offsets apart.
std::string ImageBytes(std::uint32_t length) {
  std::string image(length, '\0');
  // The low byte of i * 7 + (i >> 8) differs between neighbours and between offsets 256 apart:
  // offset 0 gives 0x00, offset 256 gives 1793, whose low byte is 0x01, so a copy from a wrong
  // offset shows.
  for (std::uint32_t i = 0; i < length; ++i) image[i] = static_cast<char>(i * 7 + (i >> 8));
  return image;
}

// `bytes` with an ImageRecord's magic (big-endian) at `at`.
std::string WithMagicAt(std::string bytes, std::uint32_t at) {
  // Most significant byte first; operator[] checks no bounds, so callers keep at + 4 within the
  // string.
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(ImageMagic >> (24 - 8 * i));
  return bytes;
}

// Put in front of the image as an executable's head, so the image never begins at file offset 0;
// the literal is split because "\x7F" directly followed by "E", a hex digit, would be read as one
// longer escape.
const std::string Program =
    "\x7F"
    "ELF program bytes, not an image";

struct CarriedCase {
  const char* name;
  std::string file;
  bool hasTrailer;
  std::optional<std::uint32_t> loaded;  // LoadedLength when the image is read; none: NoImage
  std::uint32_t record;
};

// Test names carry the case; values print as its name.
inline void PrintTo(const CarriedCase& c, std::ostream* os) { *os << c.name; }

// Boundaries, for the 0x40000-byte buffer the cases assume: a length of 0x40000 loads and 0x40001
// is refused; a record at 0x40000 - 48 still holds all 48 bytes, while 0x40000 - 47 does not; a
// length above the bytes before the trailer (0x101 for 0x100) is refused; 0xFFFFFFF8 plus the 12
// trailer bytes wraps to 4 in 32 bits and must still be refused. MagicBigEndian holds the magic in
// the other byte order and is not taken as a trailer.
const CarriedCase Cases[] = {
    {"Valid", Program + ImageBytes(0x9000) + Trailer(ImageMagic, 0x9000, 0x8000), true, 0x9000, 0x8000},
    {"WholeBufferWithoutProgram", ImageBytes(0x40000) + Trailer(ImageMagic, 0x40000, 0x8000), true, 0x40000, 0x8000},
    {"EmptyImage", Program + Trailer(ImageMagic, 0, 0x8000), true, 0, 0x8000},
    {"LastRecordPlace", WithMagicAt(ImageBytes(0x40000), 0x40000 - 48) + Trailer(ImageMagic, 0x40000, 0x40000 - 48),
     true, 0x40000, 0x40000 - 48},
    {"OtherRecordOffset", Program + WithMagicAt(ImageBytes(0x2000), 0x1000) + Trailer(ImageMagic, 0x2000, 0x1000), true,
     0x2000, 0x1000},
    {"NoTrailer", Program + ImageBytes(0x100), false, std::nullopt, 0},
    {"MagicBigEndian", Program + "\xAA\x8D\x4A\x8C" + std::string(8, '\0'), false, std::nullopt, 0},
    {"ShorterThanATrailer", Trailer(ImageMagic, 0, 0x8000).substr(0, 11), false, std::nullopt, 0},
    {"EmptyFile", "", false, std::nullopt, 0},
    {"TrailerOnly", Trailer(ImageMagic, 0, 0x8000), true, 0, 0x8000},
    {"LengthPastData", ImageBytes(0x40001) + Trailer(ImageMagic, 0x40001, 0x8000), true, std::nullopt, 0},
    {"LengthBeforeTheFileStart", ImageBytes(0x100) + Trailer(ImageMagic, 0x101, 0x8000), true, std::nullopt, 0},
    {"LengthWrapsWithTheTrailer", ImageBytes(0x100) + Trailer(ImageMagic, 0xFFFFFFF8, 0x8000), true, std::nullopt, 0},
    {"RecordPastData", Program + ImageBytes(0x100) + Trailer(ImageMagic, 0x100, 0x40000 - 47), true, std::nullopt, 0},
    {"RecordFarPastData", Program + ImageBytes(0x100) + Trailer(ImageMagic, 0x100, 0xFFFFFFF0), true, std::nullopt, 0},
};

class CarriedImage : public test::ImageTest, public testing::WithParamInterface<CarriedCase> {};

TEST_P(CarriedImage, ReadIntoTheBuffer) {
  const CarriedCase& c = GetParam();
  const std::string path = Write("program", c.file);
  // ResetImage leaves LoadedLength at 0, so a refusal that reset or partly loaded the buffer would
  // not keep this value.
  TheImage.LoadedLength = 0x5555;  // marks "not touched"
  const auto result = ReadCarriedImage(path);
  EXPECT_EQ(result.hasTrailer, c.hasTrailer);
  if (!c.loaded) {
    EXPECT_EQ(result.outcome, CarriedImageOutcome::NoImage);
    EXPECT_EQ(TheImage.LoadedLength, 0x5555u);
    EXPECT_FALSE(TheImage.CurrentRecord);
    EXPECT_TRUE(std::all_of(TheImage.Data.begin(), TheImage.Data.end(), [](std::uint8_t b) { return b == 0xFF; }));
    return;
  }
  ASSERT_EQ(result.outcome, CarriedImageOutcome::Loaded);
  EXPECT_EQ(result.trailer.length, *c.loaded);
  EXPECT_EQ(result.trailer.recordOffset, c.record);
  EXPECT_EQ(TheImage.LoadedLength, *c.loaded);
  EXPECT_EQ(TheImage.CurrentRecord, c.record);
  // The image is the loaded bytes right before the 12-byte trailer: for Valid the file holds
  // Program, 0x9000 bytes and the trailer, so the substring starts just after Program and must
  // match Data from offset 0.
  const std::string image = c.file.substr(c.file.size() - 12 - *c.loaded, *c.loaded);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), TheImage.Data.begin(),
                         [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
  EXPECT_TRUE(
      std::all_of(TheImage.Data.begin() + *c.loaded, TheImage.Data.end(), [](std::uint8_t b) { return b == 0xFF; }));
}

INSTANTIATE_TEST_SUITE_P(Image, CarriedImage, testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A record offset other than the application's that points at no record:
// the image is loaded, and refused with the offset named.
struct NoRecordCase {
  const char* name;
  std::string file;
  std::uint32_t record;
};

inline void PrintTo(const NoRecordCase& c, std::ostream* os) { *os << c.name; }

// NotOnAWordBoundary has the magic at 0x1001 and is still refused, so a matching magic alone is
// not enough; PastTheLoadedBytes points inside the buffer but past the 0x100 loaded bytes, where
// only 0xFF fill lies.
const NoRecordCase NoRecordCases[] = {
    {"NoMagicThere", Program + ImageBytes(0x8000) + Trailer(ImageMagic, 0x8000, 0x6800), 0x6800},
    {"OffsetZero", Program + ImageBytes(0x2000) + Trailer(ImageMagic, 0x2000, 0), 0},
    {"NotOnAWordBoundary", Program + WithMagicAt(ImageBytes(0x2000), 0x1001) + Trailer(ImageMagic, 0x2000, 0x1001),
     0x1001},
    {"PastTheLoadedBytes", Program + ImageBytes(0x100) + Trailer(ImageMagic, 0x100, 0x40000 - 48), 0x40000 - 48},
};

class CarriedImageWithoutRecord : public test::ImageTest, public testing::WithParamInterface<NoRecordCase> {};

TEST_P(CarriedImageWithoutRecord, IsRefused) {
  const NoRecordCase& c = GetParam();
  const auto result = ReadCarriedImage(Write("program", c.file));
  EXPECT_EQ(result.outcome, CarriedImageOutcome::NoRecord);
  char message[80];
  // Upper-case hex without padding and a final newline; 80 bytes holds the fixed text with up to
  // eight hex digits.
  std::snprintf(message, sizeof message, "No image record at the record offset 0x%X\n", c.record);
  EXPECT_EQ(result.message, message);
  EXPECT_EQ(TheImage.CurrentRecord, c.record);
}

INSTANTIATE_TEST_SUITE_P(Image, CarriedImageWithoutRecord, testing::ValuesIn(NoRecordCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct StartCase {
  const char* name;
  std::string file;
  bool isProgram;
};

inline void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class FileStart : public test::ImageTest, public testing::WithParamInterface<StartCase> {};

// A program without a trailer is told apart from a file of S-records, so
// that it is not read as one.
TEST_P(FileStart, TellsAProgram) {
  const auto result = ReadCarriedImage(Write("file", GetParam().file));
  EXPECT_EQ(result.isProgram, GetParam().isProgram);
  EXPECT_EQ(result.outcome, CarriedImageOutcome::NoImage);
}

// An ELF head needs all four bytes, so the same start cut to three is not a program; MZ marks a
// Windows program; an S-record line and an empty file are not programs.
INSTANTIATE_TEST_SUITE_P(Image, FileStart,
                         testing::Values(StartCase{"Elf", Program, true},
                                         StartCase{"Windows", "MZ\x90 a Windows program", true},
                                         StartCase{"ElfCutShort",
                                                   "\x7F"
                                                   "EL",
                                                   false},
                                         StartCase{"SRecords", "S00600004844521B\n", false},
                                         StartCase{"Empty", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

using CarriedFile = test::ImageTest;

// What is not a regular file (a FIFO that nothing writes to) counts as a
// file that cannot be opened, at once.
TEST_F(CarriedFile, ThatCannotBeOpened) {
  // A missing file, an empty path, the scratch folder itself and a FIFO; each goes through both
  // readers, and each must be reported as not opened.
  for (const std::string& path : {PathOf("missing"), std::string(), dir_.Path().string(), NotARegularFile("fifo")}) {
    SCOPED_TRACE(path);
    CarriedImageResult image;
    CarriedRecord record;
    record.opened = true;
    // The reads run on another thread; if they block on the FIFO past the bound, a writer is
    // opened so they return and the ASSERT fails instead of hanging the suite.
    ASSERT_TRUE(test::EndsWithoutAWriter(path, [&] {
      image = ReadCarriedImage(path);
      record = ReadCarriedRecord(path);
    }));
    EXPECT_EQ(image.outcome, CarriedImageOutcome::CannotOpen);
    EXPECT_FALSE(record.opened);
  }
}

// An image with a record whose version bytes are 3, 2, 1, 0 at `at`.
std::string ImageWithRecord(std::uint32_t length, std::uint32_t at) {
  // Fills with 0x11 and writes the version bytes 12 bytes into the record only when all 48 bytes
  // fit: ImageWithRecord(0x100, 0xD0) puts them at 0xDC to 0xDF, while any later offset leaves the
  // plain fill.
  std::string image(length, '\x11');
  if (at + 48 <= length) image.replace(at + 12, 4, "\x03\x02\x01\x00", 4);
  return image;
}

struct RecordCase {
  const char* name;
  std::string file;
  bool hasTrailer;
  std::optional<RecordVersion> version;
};

// Test names carry the case; values print as its name.
inline void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

const RecordVersion Version3210{3, 2, 1, 0};

// With 0x100 image bytes and offset 0x100 - 36, the record starts 48 bytes before the file end and
// ends exactly at it, so the fill is read; 0x100 - 35 reaches one byte past. A length of 0x200
// with only 0x10C bytes in the file would put the image before the file start.
const RecordCase RecordCases[] = {
    {"Valid", Program + ImageWithRecord(0x9000, 0x8000) + Trailer(ImageMagic, 0x9000, 0x8000), true, Version3210},
    {"RecordAtTheImageEnd", Program + ImageWithRecord(0x100, 0x100 - 48) + Trailer(ImageMagic, 0x100, 0x100 - 48), true,
     Version3210},
    // The record is read wherever R - L - 12 from the end points, also
    // before the image, as long as all 48 bytes are in the file.
    {"RecordInTheProgramBytes", ImageWithRecord(0x200, 0x10) + Trailer(ImageMagic, 0x100, 0), true,
     RecordVersion{0x11, 0x11, 0x11, 0x11}},
    {"NoTrailer", Program + ImageWithRecord(0x9000, 0x8000), false, std::nullopt},
    {"ShortFile", "\x8C\x4A\x8D", false, std::nullopt},
    {"RecordReachingTheFileEnd", Program + ImageWithRecord(0x100, 0) + Trailer(ImageMagic, 0x100, 0x100 - 36), true,
     RecordVersion{0x11, 0x11, 0x11, 0x11}},
    {"RecordOneBytePastTheEnd", Program + ImageWithRecord(0x100, 0) + Trailer(ImageMagic, 0x100, 0x100 - 35), true,
     std::nullopt},
    {"RecordOverTheTrailerPastTheEnd", Program + ImageWithRecord(0x100, 0) + Trailer(ImageMagic, 0x100, 0x100), true,
     std::nullopt},
    {"RecordBeforeTheFileStart", ImageWithRecord(0x100, 0) + Trailer(ImageMagic, 0x200, 0), true, std::nullopt},
    {"LengthHuge", ImageWithRecord(0x100, 0) + Trailer(ImageMagic, 0xFFFFFFFF, 0x8000), true, std::nullopt},
    {"RecordOffsetHuge", ImageWithRecord(0x100, 0) + Trailer(ImageMagic, 0x100, 0xFFFFFFFF), true, std::nullopt},
};

class CarriedRecordRead : public test::ImageTest, public testing::WithParamInterface<RecordCase> {};

TEST_P(CarriedRecordRead, VersionOnlyFromBytesRead) {
  const RecordCase& c = GetParam();
  const auto result = ReadCarriedRecord(Write("program", c.file));
  EXPECT_TRUE(result.opened);
  EXPECT_EQ(result.hasTrailer, c.hasTrailer);
  EXPECT_EQ(result.version, c.version);
  // Reading only the record never loads anything into TheImage.
  EXPECT_TRUE(std::all_of(TheImage.Data.begin(), TheImage.Data.end(), [](std::uint8_t b) { return b == 0xFF; }));
}

INSTANTIATE_TEST_SUITE_P(Image, CarriedRecordRead, testing::ValuesIn(RecordCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvr
