/*
 * Keeps one constant table with a row per run outcome: its word, its comment-line text, qvr-card's
 * and qvrload's exit codes, whether it counts as success, and its help text. A compile-time check
 * proves that row i holds the outcome whose value is i, so OutcomeOf reaches a row by indexing
 * with the enumeration's value instead of searching. OutcomeTable hands out the whole table in
 * that order, and OutcomeText starts from a row's text and appends a detail.
 */
#include "programming/run_outcome.h"

#include <array>

namespace qvr {

namespace {

using enum RunOutcome;

// qvr-card: 0 success, 1 a run that did not program the card, 2 usage or
// image, 3 no card, 4 card busy. qvrload: 0 or 1, and 0 where the design
// ends quietly (no card).
constexpr std::array Table{
    OutcomeRow{Programmed, "programmed", "Card Programmed", 0, 0, true,
               "the card came back running the image, with CardState 1"},
    OutcomeRow{BlockRefused, "block_refused", "Programming Failed", 1, 1, false, "the card refused a block"},
    OutcomeRow{NoAnswer, "no_answer", "Programming Failed", 1, 1, false,
               "the card did not answer a command within the answer limit"},
    OutcomeRow{WrongFirmware, "wrong_firmware", "Programming Failed", 1, 1, false,
               "the card came back with other firmware, or with a CardState other than 1"},
    OutcomeRow{NoRestart, "no_restart", "Card did not restart", 1, 1, false,
               "the card was not back within the restart limit"},
    OutcomeRow{Stopped, "stopped", "Programming Stopped", 1, 1, false,
               "stopped by the user; the text says whether the card had restarted"},
    OutcomeRow{StoppedProgramming, "stopped", "Programming Stopped while the card was being programmed", 1, 1, false,
               nullptr},
    OutcomeRow{StoppedRestarting, "stopped", "Programming Stopped while the card was still restarting", 1, 1, false,
               nullptr},
    OutcomeRow{CardBusy, "card_busy", "Another programming run still holds the card", 4, 1, false,
               "another run held the card past the wait limit"},
    OutcomeRow{NoInterfaceLibrary, "no_interface_library", "The card's interface library cannot be loaded: ", 1, 1,
               false, "the card's interface library could not be loaded"},
    OutcomeRow{Interrupted, "interrupted", "The loader ended before its run did", 1, 1, false,
               "the loader ended during its run; the next loader to reach the card recorded it"},
    OutcomeRow{SignatureRefused, "signature_refused", "Refused by the signature policy: ", 1, 1, false,
               "the image has no good signature by a trusted key, and the machine's policy refuses it"},
    OutcomeRow{UpToDate, "up_to_date", "The card runs ", 0, 0, true, "the card already runs the image"},
    OutcomeRow{WouldProgram, "would_program", "Would program the card: ", 0, 0, true,
               "a dry run: the card would be programmed (nothing was written to it)"},
    OutcomeRow{UnreadableImage, "unreadable_image", "", 2, 1, false, "the file holds no image that can be used"},
    OutcomeRow{InvalidImage, "invalid_image", "", 2, 1, false, "the image fails validation, or is empty"},
    OutcomeRow{NoCard, "no_card", "No PCI Card present", 3, 0, false, "no card can be reached"},
};

// Compares each row's outcome value with its position: row 8 must hold CardBusy, whose value is 8.
// A row moved or inserted out of order makes this false, and the static_assert below then stops
// the build instead of letting OutcomeOf return a neighbour's row.
constexpr bool InEnumerationOrder() {
  for (std::size_t i = 0; i < Table.size(); ++i)
    if (static_cast<std::size_t>(Table[i].outcome) != i) return false;
  return true;
}
static_assert(InEnumerationOrder(), "OutcomeOf indexes the table by the enumeration");

}  // namespace

// The span covers the constant table itself, so it stays valid for the whole program.
std::span<const OutcomeRow> OutcomeTable() { return Table; }

// The outcome must be one of the enumerators, since the index is not checked against the table's
// size.
const OutcomeRow& OutcomeOf(RunOutcome outcome) { return Table[static_cast<std::size_t>(outcome)]; }

// Rows whose text ends in ": " take the detail straight after it. UnreadableImage and InvalidImage
// have an empty text, so for them the line is the detail alone. With the default empty detail, a
// row such as Programmed gives its text unchanged.
std::string OutcomeText(RunOutcome outcome, std::string_view detail) {
  std::string text = OutcomeOf(outcome).text;
  text += detail;
  return text;
}

}  // namespace qvr
