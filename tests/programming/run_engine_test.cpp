// The run engine in process, without a window: a scripted interface library
// plays the card's answers and the test plays the card's interface memory,
// step by step, as a front end would step a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "card/interface_header.h"
#include "image/firmware_image.h"
#include "platform/file_lock.h"
#include "programming/run_engine.h"
#include "tests/programming/scripted_library.h"
#include "tests/programming/shared_card.h"
#include "tests/support/box_recorder.h"
#include "tools/image_maker.h"

namespace qvr {
namespace {

using test::BoxRecorder;
using test::ScriptedLibrary;
using test::SharedCard;

constexpr std::uint32_t Marker = InterfaceHeader::MagicWhileProgramming;
constexpr std::uint32_t ImageVersion = 0x04030201;  // the image's record: Full Release 3.2.1
constexpr std::uint32_t NoFirmware = 0xFFFFFFFF;
constexpr std::uint32_t Untouched = 0xDEADBEEF;

std::size_t Commands(const ScriptedLibrary& library, std::uint32_t command) {
  auto writes = library.Writes();
  return std::count_if(writes.begin(), writes.end(),
                       [&](auto& w) { return ScriptedLibrary::Command(w.block) == command; });
}

class RunEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tool::ImageSpec spec;
    spec.status = 4;
    spec.major = 3;
    spec.minor = 2;
    spec.patch = 1;
    spec.size = ApplicationRecordOffset + 8 * 128;
    const auto image = tool::MakeImage(spec);
    ASSERT_FALSE(image.empty());
    tool::HoldImage(image);
    settings_.library = library_.Functions();
    settings_.limits.answer = std::chrono::milliseconds(200);
    settings_.limits.restart = std::chrono::seconds(30);
    card_.SetRunWord(Untouched);
  }
  void TearDown() override {
    TheRun = ProgrammingRun{};
    ResetImage();
  }

  // Steps until the worker has ended and the card is seen resetting.
  RunReport StepUntilResetting() {
    RunReport report;
    for (int step = 0; step < 20000; ++step) {
      report = StepRun();
      if (report.state != RunState::Running) return report;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "the worker did not end";
    return report;
  }

  // The card back from its restart with this header.
  void CardBack(std::uint32_t version, std::uint32_t state) {
    card_.SetWord(InterfaceHeader::FirmwareVersion, version);
    card_.SetWord(InterfaceHeader::CardState, state);
    card_.SetWord(InterfaceHeader::Magic, ImageMagic);
  }

  SharedCard card_{0x03010000};
  ScriptedLibrary library_;
  RunSettings settings_;  // what each run is given
};

// How a run ends, by the card's answers and what it shows once it is back.

struct EndingCase {
  const char* name;
  std::int32_t dataAnswer;  // to every data command; 0 for never
  bool back;                // the magic comes back
  std::uint32_t version;
  std::uint32_t state;  // CardState, 0x201 asks for another run
  RunState ending;
  RunOutcome outcome;
  const char* comment;
  int endPayload;
  std::uint32_t runWordAfter;  // area B + 8 once the run is over
};

class RunEnding : public RunEngineTest, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(RunEnding, ReportsTheTruth) {
  const EndingCase& c = GetParam();
  BoxRecorder boxes;
  library_.SetScript([&](const std::vector<std::uint8_t>& block, int) {
    return ScriptedLibrary::Command(block) == InterfaceBlock::CommandData ? c.dataAnswer : 1;
  });
  settings_.limits.restart = std::chrono::milliseconds(c.back ? 30000 : 50);

  const RunReport begun = BeginRun(settings_);
  EXPECT_EQ(begun.state, RunState::Running);
  EXPECT_EQ(begun.comment, "Programming");
  EXPECT_TRUE(begun.newWorker);
  EXPECT_EQ(begun.totalBlocks, 16);
  EXPECT_EQ(card_.Word(InterfaceHeader::Magic), Marker);
  EXPECT_EQ(card_.RunWord(), 1u);
  EXPECT_TRUE(RunUnderWay());

  card_.SetRunWord(0);
  RunReport report = StepUntilResetting();
  EXPECT_EQ(report.state, RunState::CardResetting);
  EXPECT_EQ(report.comment, "Card Resetting");
  EXPECT_TRUE(report.closeAllowed);
  const auto writes = library_.Writes();
  ASSERT_FALSE(writes.empty());
  ASSERT_EQ(ScriptedLibrary::Command(writes.back().block), InterfaceBlock::CommandEnd);
  EXPECT_EQ(writes.back().block[8], c.endPayload);

  if (c.back) CardBack(c.version, c.state);
  for (int step = 0; step < 2000 && !report.ended; ++step) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    report = StepRun();
  }
  EXPECT_TRUE(report.ended);
  EXPECT_EQ(report.state, c.ending);
  EXPECT_EQ(report.outcome, c.outcome);
  EXPECT_EQ(report.comment, c.comment);
  EXPECT_FALSE(RunUnderWay());
  EXPECT_FALSE(TheRun.worker);
  EXPECT_EQ(Commands(library_, InterfaceBlock::CommandStart), 1u) << "a run cut short is never repeated";
  EXPECT_EQ(card_.RunWord(), c.runWordAfter);

  // Over: a further step changes nothing.
  const RunReport after = StepRun();
  EXPECT_FALSE(after.ended);
  EXPECT_TRUE(after.comment.empty());
}

INSTANTIATE_TEST_SUITE_P(
    RunEngine, RunEnding,
    ::testing::Values(EndingCase{"RunsTheImage", 1, true, ImageVersion, 1, RunState::Programmed, RunOutcome::Programmed,
                                 "Card Programmed", 1, 1},
                      EndingCase{"OtherVersion", 1, true, 0x04030200, 1, RunState::Failed, RunOutcome::WrongFirmware,
                                 "Programming Failed", 1, 1},
                      EndingCase{"OtherStatus", 1, true, 0x03030201, 1, RunState::Failed, RunOutcome::WrongFirmware,
                                 "Programming Failed", 1, 1},
                      EndingCase{"ImageVersionInAnotherState", 1, true, ImageVersion, 3, RunState::Failed,
                                 RunOutcome::WrongFirmware, "Programming Failed", 1, 1},
                      EndingCase{"FirmwareFailedItsCheck", 1, true, NoFirmware, 0, RunState::Failed,
                                 RunOutcome::WrongFirmware, "Programming Failed", 1, 1},
                      EndingCase{"RefusedBlockOnACardThatClaimsTheImage", -1, true, ImageVersion, 1, RunState::Failed,
                                 RunOutcome::BlockRefused, "Programming Failed", 0, 1},
                      EndingCase{"RefusedBlockAndTheCardAsksAgain", -1, true, ImageVersion, 0x201, RunState::Failed,
                                 RunOutcome::BlockRefused, "Programming Failed", 0, 1},
                      EndingCase{"NoAnswer", 0, true, NoFirmware, 0, RunState::Failed, RunOutcome::NoAnswer,
                                 "Programming Failed", 0, 1},
                      EndingCase{"NoAnswerAndNeverBack", 0, false, 0, 0, RunState::Failed, RunOutcome::NoAnswer,
                                 "Programming Failed", 0, 0},
                      EndingCase{"NeverBack", 1, false, 0, 0, RunState::Failed, RunOutcome::NoRestart,
                                 "Card did not restart", 1, 0}),
    [](const auto& info) { return info.param.name; });

// A card that asks again after a complete run gets a fresh run at once.
// The answer limit is for each answer: a run whose every block is answered
// well within it may take longer than it in all.
TEST_F(RunEngineTest, AnswerLimitHoldsForEachBlockNotForTheRun) {
  BoxRecorder boxes;
  library_.SetScript([](const std::vector<std::uint8_t>&, int reads) { return reads >= 20 ? 1 : 0; });
  const auto started = std::chrono::steady_clock::now();
  BeginRun(settings_);
  const RunReport report = StepUntilResetting();
  ASSERT_EQ(report.state, RunState::CardResetting);
  ASSERT_GT(std::chrono::steady_clock::now() - started, settings_.limits.answer) << "the run was not long enough";
  CardBack(ImageVersion, 1);
  EXPECT_EQ(StepRun().outcome, RunOutcome::Programmed);
  EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(RunEngineTest, CardAskingAgainGetsAFreshRun) {
  BeginRun(settings_);
  StepUntilResetting();
  CardBack(ImageVersion, 0x201);
  const RunReport again = StepRun();
  EXPECT_EQ(again.state, RunState::Running);
  EXPECT_EQ(again.comment, "Re-programming");
  EXPECT_TRUE(again.newWorker);
  EXPECT_EQ(card_.Word(InterfaceHeader::Magic), Marker);

  StepUntilResetting();
  CardBack(ImageVersion, 1);
  const RunReport done = StepRun();
  EXPECT_EQ(done.state, RunState::Programmed);
  EXPECT_EQ(Commands(library_, InterfaceBlock::CommandStart), 2u);
}

// Another loader holds the card: this run waits without touching it, starts
// when the card is free, and holds the card until it is over.
TEST_F(RunEngineTest, WaitsWhileAnotherLoaderHoldsTheCard) {
  const platform::LockHandle other = card_.OtherLoaderHandle();
  ASSERT_EQ(platform::TryLockExclusive(other), platform::LockAttempt::Taken);

  RunReport report = BeginRun(settings_);
  EXPECT_EQ(report.state, RunState::Waiting);
  EXPECT_EQ(report.comment, "Waiting for another programming run");
  EXPECT_TRUE(RunUnderWay());
  report = StepRun();
  EXPECT_EQ(report.state, RunState::Waiting);
  EXPECT_TRUE(library_.Calls().empty());
  EXPECT_EQ(card_.Word(InterfaceHeader::Magic), ImageMagic);
  EXPECT_EQ(card_.RunWord(), Untouched);

  platform::ReleaseLock(other);
  report = StepRun();
  EXPECT_EQ(report.state, RunState::Running);
  EXPECT_EQ(report.comment, "Programming");
  EXPECT_TRUE(report.newWorker);
  EXPECT_EQ(platform::TryLockExclusive(other), platform::LockAttempt::Busy) << "the run does not hold the card";

  StepUntilResetting();
  CardBack(ImageVersion, 1);
  EXPECT_EQ(StepRun().state, RunState::Programmed);
  EXPECT_EQ(platform::TryLockExclusive(other), platform::LockAttempt::Taken) << "the run kept the card";
  platform::CloseLockHandle(other);
}

// A card held past the wait limit: the run fails and has touched nothing.
TEST_F(RunEngineTest, CardHeldPastTheWaitLimit) {
  settings_.limits.answer = std::chrono::milliseconds(20);
  settings_.limits.restart = std::chrono::milliseconds(30);
  const platform::LockHandle other = card_.OtherLoaderHandle();
  ASSERT_EQ(platform::TryLockExclusive(other), platform::LockAttempt::Taken);

  RunReport report = BeginRun(settings_);
  for (int step = 0; step < 1000 && !report.ended; ++step) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    report = StepRun();
  }
  EXPECT_EQ(report.state, RunState::Failed);
  EXPECT_EQ(report.comment, "Another programming run still holds the card");
  EXPECT_TRUE(library_.Calls().empty());
  EXPECT_EQ(card_.RunWord(), Untouched);
  platform::CloseLockHandle(other);
}

// No interface library where this program looks for one (this test program
// has none in its run path, and links none on Windows): the run fails at
// once, saying why, and the card is not touched.
TEST_F(RunEngineTest, MissingInterfaceLibraryFailsTheRunBeforeTheCardIsTouched) {
  settings_.library = InterfaceLibrary{};
  const RunReport report = BeginRun(settings_);
  EXPECT_TRUE(report.ended);
  EXPECT_EQ(report.state, RunState::Failed);
  EXPECT_EQ(report.comment.rfind("The card's interface library cannot be loaded: ", 0), 0u) << report.comment;
  EXPECT_NE(report.comment.find(InterfaceLibraryFileName), std::string::npos) << report.comment;
  EXPECT_EQ(card_.Word(InterfaceHeader::Magic), ImageMagic);
  EXPECT_EQ(card_.RunWord(), Untouched);
  EXPECT_FALSE(RunUnderWay());
}

}  // namespace
}  // namespace qvr
