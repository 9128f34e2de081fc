// The flash file the simulator writes after a run (--flash-out), over every
// kind of thing that may be at its path.
#include <gtest/gtest.h>

#include <string>

#include "simcard/sim/flash.h"
#include "tests/support/output_kinds.h"
#include "tests/support/temp_dir.h"

namespace qvr::simcard {
namespace {

class FlashOut : public testing::TestWithParam<test::OutputCase> {};

TEST_P(FlashOut, ReplacesOnlyRegularFiles) {
  const test::OutputCase& c = GetParam();
  if (const auto reason = test::OutputTarget::CannotMake(c.kind)) GTEST_SKIP() << *reason;
  const test::TempDir dir("qvr-flash-out");
  test::OutputTarget target(dir.Path(), c.kind);
  Flash flash;
  WriteFirmwareRecord(flash, 4, {1, 2, 3});

  const auto error = WriteFlashFile(flash, target.Path());
  if (c.refusal == nullptr) {
    EXPECT_FALSE(error) << *error;
    target.ExpectWritten(std::string(flash.bytes.begin(), flash.bytes.end()));
  } else {
    EXPECT_EQ(error, target.Path() + ": " + c.refusal);
    target.ExpectUntouched();
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FlashOut, testing::ValuesIn(test::OutputCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvr::simcard
