/*
 * Checks the test image maker from spec to packed program. Each made image must load to the same
 * buffer from its S-records and from a packed program that carries it. It must then validate with
 * the record the spec asked for. Further tests cover seeding, the S-record types chosen by the
 * highest address, refused specs, and packing, which must replace a carried image, keep permission
 * bits and leave no stray files.
 */
#include "tools/image_maker.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "image/carried_image.h"
#include "image/firmware_image.h"
#include "image/srecord.h"
#include "image/validate.h"
#include "tests/support/image_test_support.h"

namespace qvr {
namespace {

using tool::ImageSpec;

// length is the size MakeImage must return; with a kernel copy it can exceed spec.size, as
// KernelCopy turns 0x10000 into 0x14000. diagnostics is ValidateImage's exact stdout.
struct MakeCase {
  const char* name;
  ImageSpec spec;
  std::uint32_t length;
  const char* diagnostics;
};

// Test names carry the case; values print as its name.
inline void PrintTo(const MakeCase& c, std::ostream* os) { *os << c.name; }

// 0x8030 and 0x40000 are the smallest and largest sizes accepted; RefusedSpec shows that one byte
// less or one byte more is refused.
const MakeCase Cases[] = {
    {"ApplicationOnly", {}, 0x10000, "Kernel Not Present\n"},
    {"ApplicationOnlySmallest", {.size = 0x8030}, 0x8030, "Kernel Not Present\n"},
    {"ApplicationOnlyOdd", {.size = 0x10001}, 0x10001, "Kernel Not Present\n"},
    {"ApplicationOnlyWhole", {.size = 0x40000}, 0x40000, "Kernel Not Present\n"},
    {"Kernel",
     {.status = 1, .major = 3, .minor = 4, .patch = 5, .kernel = true, .size = 0x9000},
     0x9000,
     "Kernel Present\nKernel Copy not found\n"},
    {"KernelOddLengths",
     {.kernel = true, .size = 0x20003, .kernelSize = 0x1031},
     0x20003,
     "Kernel Present\nKernel Copy not found\n"},
    {"KernelCopy", {.kernelCopy = true, .size = 0x10000}, 0x14000, "Kernel Present\nKernel Copy present\n"},
    {"KernelCopyOdd",
     {.kernelCopy = true, .size = 0xC001, .kernelSize = 0x7FFF},
     0x14000,
     "Kernel Present\nKernel Copy present\n"},
    {"KernelCopyWhole",
     {.kernelCopy = true, .size = 0x38000, .kernelSize = 0x8000},
     0x40000,
     "Kernel Present\nKernel Copy present\n"},
    {"LongestTexts",
     {.date = "Sep 30 2026 xyz", .time = "23:59:59.999999", .size = 0x9000},
     0x9000,
     "Kernel Not Present\n"},
};

class MadeImage : public test::ImageTest, public testing::WithParamInterface<MakeCase> {};

// The image loads to the same buffer by S-records and carried by a program,
// and that buffer is a valid image with the record asked for.
TEST_P(MadeImage, LoadsAlikeBothWaysAndValidates) {
  const MakeCase& c = GetParam();
  const auto image = tool::MakeImage(c.spec);
  ASSERT_EQ(image.size(), c.length);

  // Both the length and the buffer are reset so that this load alone sets what is checked below.
  TheImage.LoadedLength = 0;
  ClearImage();
  ASSERT_EQ(LoadSRecordFile(Write("image.q37", tool::ToSRecords(image))), std::nullopt);
  // The buffer is copied, since ResetImage and the carried load overwrite TheImage.
  const auto viaSRecords = TheImage.Data;
  EXPECT_EQ(TheImage.LoadedLength, c.length);

  ResetImage();
  ASSERT_EQ(tool::PackImage(Write("program", "#!/bin/true\n"), image, 0x8000, PathOf("packed")), std::nullopt);
  ASSERT_EQ(ReadCarriedImage(PathOf("packed")).outcome, CarriedImageOutcome::Loaded);
  EXPECT_EQ(TheImage.LoadedLength, c.length);
  // The whole buffer is compared, so both loaders must also leave the space beyond the image
  // alike.
  EXPECT_TRUE(TheImage.Data == viaSRecords);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), TheImage.Data.begin()));

  testing::internal::CaptureStdout();
  EXPECT_EQ(ValidateImage(), std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), c.diagnostics);
  // The application record sits at 0x8000; with a kernel, the record at 0x1000 must carry the same
  // version.
  EXPECT_EQ(RecordVersionAt(0x8000), (RecordVersion{c.spec.status, c.spec.major, c.spec.minor, c.spec.patch}));
  EXPECT_EQ(RecordDateText(0x8000), c.spec.date);
  EXPECT_EQ(RecordTimeText(0x8000), c.spec.time);
  if (c.spec.kernel || c.spec.kernelCopy) {
    EXPECT_EQ(RecordVersionAt(0x1000), RecordVersionAt(0x8000));
  }
}

INSTANTIATE_TEST_SUITE_P(Image, MadeImage, testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ImageMaker, ContentFollowsTheSeed) {
  const auto a = tool::MakeImage({.seed = 1});
  EXPECT_EQ(tool::MakeImage({.seed = 1}), a);
  const auto b = tool::MakeImage({.seed = 2});
  ASSERT_EQ(a.size(), b.size());
  // Only bytes from 0x8030 on, the smallest image length, are required to differ between the
  // seeds.
  EXPECT_FALSE(std::equal(a.begin() + 0x8030, a.end(), b.begin() + 0x8030));
}

// 0x10000 bytes end at address 0xFFFF, which fits 16 bits, giving S1 data records and an S9 end
// record; one byte more needs 24-bit addresses, giving S2 and S8.
TEST(ImageMaker, RecordTypesFollowTheHighestAddress) {
  struct {
    std::uint32_t size;
    const char* data;
    const char* end;
  } cases[] = {{0x10000, "\nS1", "S9030000FC\n"}, {0x10001, "\nS2", "S804000000FB\n"}};
  for (const auto& c : cases) {
    const std::string text = tool::ToSRecords(tool::MakeImage({.size = c.size}));
    // rfind from position 0 can match only at the start, so this checks that the text opens with
    // an S0 header.
    EXPECT_EQ(text.rfind("S0", 0), 0u);
    EXPECT_NE(text.find(c.data), std::string::npos) << c.size;
    EXPECT_EQ(text.substr(text.size() - std::string(c.end).size()), c.end) << c.size;
  }
}

struct RefusedCase {
  const char* name;
  ImageSpec spec;
};

// Test names carry the case; values print as its name.
inline void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedSpec : public testing::TestWithParam<RefusedCase> {};

// CheckSpec returns a reason, which tests true, and MakeImage then returns an empty image.
TEST_P(RefusedSpec, GivesAReasonAndNoImage) {
  EXPECT_TRUE(tool::CheckSpec(GetParam().spec));
  EXPECT_TRUE(tool::MakeImage(GetParam().spec).empty());
}

// Most cases sit one past a value accepted above: sixteen-character texts against LongestTexts'
// fifteen, kernel sizes 0x102F and 0x8001 against the accepted 0x1031 and 0x8000, and 0x802F and
// 0x40001 against the accepted size range.
INSTANTIATE_TEST_SUITE_P(
    Image, RefusedSpec,
    testing::Values(RefusedCase{"TooSmall", {.size = 0x802F}}, RefusedCase{"TooLarge", {.size = 0x40001}},
                    RefusedCase{"DateTooLong", {.date = "0123456789abcdef"}},
                    RefusedCase{"TimeTooLong", {.time = "0123456789abcdef"}},
                    RefusedCase{"KernelTooSmall", {.kernel = true, .kernelSize = 0x102F}},
                    RefusedCase{"KernelIntoTheApplication", {.kernel = true, .kernelSize = 0x8001}},
                    RefusedCase{"CopyPastTheBuffer", {.kernelCopy = true, .size = 0x3C001}}),
    [](const auto& info) { return std::string(info.param.name); });

using Packing = test::ImageTest;

// Windows files have no permission bits to keep.
TEST_F(Packing, ReplacesACarriedImageAndKeepsThePermissions) {
  // The explicit length 16 keeps the embedded NUL and the bytes after it, so the program is
  // compared byte for byte.
  const std::string program = Write("program", std::string("program bytes\0\x01\x02", 16));
  for ([[maybe_unused]] unsigned mode : {0755u, 0640u}) {
#ifndef _WIN32
    ::chmod(program.c_str(), mode);
#endif
    const auto first = tool::MakeImage({.size = 0x9000, .seed = 1});
    const auto second = tool::MakeImage({.kernelCopy = true, .size = 0xA000, .seed = 2});
    ASSERT_EQ(tool::PackImage(program, first, 0x8000, PathOf("once")), std::nullopt);
    // Packing onto a packed file must drop its carried image and trailer, so twice holds the bare
    // program, second and a single trailer.
    ASSERT_EQ(tool::PackImage(PathOf("once"), second, 0x1000, PathOf("twice")), std::nullopt);
    // Packing in place works too: the program is read before OUT is replaced.
    ASSERT_EQ(tool::PackImage(PathOf("twice"), second, 0x1000, PathOf("twice")), std::nullopt);

    // The trailer is four magic bytes, then second's length 0xE000 and the record offset 0x1000,
    // both little-endian; the kernel copy makes second 0xE000 bytes long although 0xA000 was asked
    // for.
    const std::string expected = Read(program) + std::string(second.begin(), second.end()) +
                                 std::string("\x8C\x4A\x8D\xAA\x00\xE0\x00\x00\x00\x10\x00\x00", 12);
    EXPECT_EQ(Read(PathOf("twice")), expected);
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(::stat(PathOf("twice").c_str(), &st), 0);
    // st_mode also holds the file type, so only the permission bits are compared.
    EXPECT_EQ(st.st_mode & 07777, mode);
#endif
  }
  // Nothing but the files written is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.Path()), {}), 3);
}

TEST_F(Packing, FailsWithoutWritingWhenTheProgramCannotBeRead) {
  std::optional<std::string> error = tool::PackImage(PathOf("missing"), tool::MakeImage({}), 0x8000, PathOf("out"));
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("missing"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(PathOf("out")));
  // An oversized image and a record offset of 0x40000 - 47 are refused as well, and out is still
  // not written.
  EXPECT_TRUE(tool::PackImage(Write("program", "x"), std::vector<std::uint8_t>(0x40001), 0x8000, PathOf("out")));
  EXPECT_TRUE(tool::PackImage(PathOf("program"), {}, 0x40000 - 47, PathOf("out")));
  EXPECT_FALSE(std::filesystem::exists(PathOf("out")));
  EXPECT_TRUE(tool::PackImage(PathOf("program"), {}, 0x8000, PathOf("no-such-folder/out")));
  error = tool::PackImage(dir_.Path().string(), {}, 0x8000, PathOf("out"));
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("Is a directory"), std::string::npos) << *error;
  // A FIFO that nothing writes to is refused at once.
  const std::string fifo = NotARegularFile("fifo");
  // error is cleared first so that the directory case's message cannot satisfy the check below.
  error.reset();
  ASSERT_TRUE(test::EndsWithoutAWriter(fifo, [&] { error = tool::PackImage(fifo, {}, 0x8000, PathOf("out")); }));
  EXPECT_EQ(error, "cannot read <" + fifo + ">: Not a regular file");
  // Only the program and the FIFO are there.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.Path()), {}),
            std::filesystem::exists(PathOf("fifo")) ? 2 : 1);
}

}  // namespace
}  // namespace qvr
