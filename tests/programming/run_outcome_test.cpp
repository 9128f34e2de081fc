// The one table of how runs end: each outcome's word, text, exit codes and
// whether it is a success, as scripts, the history and the window rely on.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "programming/run_outcome.h"

namespace qvr {
namespace {

struct ExpectedOutcome {
  RunOutcome outcome;
  const char* word;
  const char* text;
  int commandExit;
  int loaderExit;
  bool success;
};

const ExpectedOutcome Expected[] = {
    {RunOutcome::Programmed, "programmed", "Card Programmed", 0, 0, true},
    {RunOutcome::BlockRefused, "block_refused", "Programming Failed", 1, 1, false},
    {RunOutcome::NoAnswer, "no_answer", "Programming Failed", 1, 1, false},
    {RunOutcome::WrongFirmware, "wrong_firmware", "Programming Failed", 1, 1, false},
    {RunOutcome::NoRestart, "no_restart", "Card did not restart", 1, 1, false},
    {RunOutcome::Stopped, "stopped", "Programming Stopped", 1, 1, false},
    {RunOutcome::StoppedProgramming, "stopped", "Programming Stopped while the card was being programmed", 1, 1, false},
    {RunOutcome::StoppedRestarting, "stopped", "Programming Stopped while the card was still restarting", 1, 1, false},
    {RunOutcome::CardBusy, "card_busy", "Another programming run still holds the card", 4, 1, false},
    {RunOutcome::NoInterfaceLibrary, "no_interface_library", "The card's interface library cannot be loaded: ", 1, 1,
     false},
    {RunOutcome::Interrupted, "interrupted", "The loader ended before its run did", 1, 1, false},
    {RunOutcome::SignatureRefused, "signature_refused", "Refused by the signature policy: ", 1, 1, false},
    {RunOutcome::UpToDate, "up_to_date", "The card runs ", 0, 0, true},
    {RunOutcome::WouldProgram, "would_program", "Would program the card: ", 0, 0, true},
    {RunOutcome::UnreadableImage, "unreadable_image", "", 2, 1, false},
    {RunOutcome::InvalidImage, "invalid_image", "", 2, 1, false},
    {RunOutcome::NoCard, "no_card", "No PCI Card present", 3, 0, false},
};

TEST(RunOutcomes, EachHasItsWordTextExitCodesAndSuccess) {
  ASSERT_EQ(OutcomeTable().size(), std::size(Expected));
  for (const auto& e : Expected) {
    const OutcomeRow& row = OutcomeOf(e.outcome);
    SCOPED_TRACE(e.word);
    EXPECT_EQ(row.outcome, e.outcome);
    EXPECT_STREQ(row.word, e.word);
    EXPECT_STREQ(row.text, e.text);
    EXPECT_EQ(row.commandExitCode, e.commandExit);
    EXPECT_EQ(row.loaderExitCode, e.loaderExit);
    EXPECT_EQ(row.success, e.success);
    // Success and exit code 0 go together, for both programs but the
    // loader's quiet end without a card.
    EXPECT_EQ(row.commandExitCode == 0, row.success);
  }
}

// Each word is explained once, in the help and the documents made from it.
TEST(RunOutcomes, EveryWordHasOneMeaning) {
  std::set<std::string> words, meant;
  for (const auto& row : OutcomeTable()) {
    words.insert(row.word);
    if (row.meaning == nullptr) continue;
    EXPECT_TRUE(meant.insert(row.word).second) << row.word << " is explained twice";
  }
  EXPECT_EQ(meant, words);
}

TEST(RunOutcomes, DetailFollowsTheText) {
  EXPECT_EQ(OutcomeText(RunOutcome::NoInterfaceLibrary, "libqvrzorva.so: not found"),
            "The card's interface library cannot be loaded: libqvrzorva.so: not found");
  EXPECT_EQ(OutcomeText(RunOutcome::Programmed), "Card Programmed");
}

}  // namespace
}  // namespace qvr
