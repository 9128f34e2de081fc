// What qvr-image make -o and pack -o do with whatever is at their output
// path: a regular file is replaced, a link's target is replaced and the link
// kept, a FIFO or device is written as it is, anything else is refused.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "image/firmware_image.h"
#include "platform/byte_order.h"
#include "tests/support/image_test_support.h"
#include "tests/support/output_kinds.h"
#include "tests/support/process.h"
#include "tools/image_maker.h"

namespace qvr {
namespace {

struct Command {
  const char* name;
  std::vector<std::string> args;  // "-o OUT" follows
};

const Command Commands[] = {
    {"Make", {"make"}},
    {"Pack", {"pack", "--image", "image.q37", "--onto", "program"}},
};

class OutputPath : public test::ImageTest, public testing::WithParamInterface<std::tuple<Command, test::OutputCase>> {};

// What the command writes: make the default image's S-records, pack the
// program followed by that image and its trailer.
std::string Expected(const Command& command, const std::string& program) {
  const std::vector<std::uint8_t> image = tool::MakeImage({});
  if (std::string(command.name) == "Make") return tool::ToSRecords(image);
  std::uint8_t trailer[ImageTrailerSize];
  platform::WriteLittleEndian32(trailer, ImageMagic);
  platform::WriteLittleEndian32(trailer + 4, static_cast<std::uint32_t>(image.size()));
  platform::WriteLittleEndian32(trailer + 8, ApplicationRecordOffset);
  return program + std::string(image.begin(), image.end()) + std::string(trailer, trailer + sizeof trailer);
}

TEST_P(OutputPath, ReplacesOnlyRegularFiles) {
  const auto& [command, c] = GetParam();
  if (const auto reason = test::OutputTarget::CannotMake(c.kind)) GTEST_SKIP() << *reason;
  const std::string program = "#!/bin/sh\nexit 0\n";
  Write("program", program);
  std::filesystem::permissions(PathOf("program"), std::filesystem::perms(0755));
  std::filesystem::create_directory(PathOf("output"));
  Write("image.q37", tool::ToSRecords(tool::MakeImage({})));

  test::OutputTarget target(dir_.Path() / "output", c.kind);
  std::vector<std::string> args = command.args;
  args.insert(args.end(), {"-o", target.Path()});
  const test::ProgramRun run = test::RunProgram(
      QVR_IMAGE_TOOL, args,
      {.workingDirectory = dir_.Path().string(), .separateStandardError = true, .limit = std::chrono::seconds(60)});
  if (c.refusal == nullptr) {
    EXPECT_EQ(run.exitCode, 0) << run.standardError;
    target.ExpectWritten(Expected(command, program));
  } else {
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.standardError, "qvr-image: cannot write <" + target.Path() + ">: " + c.refusal + "\n");
    target.ExpectUntouched();
  }
}

INSTANTIATE_TEST_SUITE_P(Image, OutputPath,
                         testing::Combine(testing::ValuesIn(Commands), testing::ValuesIn(test::OutputCases)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace qvr
