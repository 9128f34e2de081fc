// How a run (or a command that meant to run) ended: one table that gives
// every outcome its comment-line text, the one word that JSON and the run
// history use, the exit codes, and whether it counts as success. The window,
// qvr-card, the history and the documentation take all of these from here.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qvr {

enum class RunOutcome : std::uint8_t {
  // The ends of a programming run.
  Programmed,          // the card is back and runs the image with CardState 1
  BlockRefused,        // the card refused a block
  NoAnswer,            // the card did not answer within the answer limit
  WrongFirmware,       // the card came back with other firmware or another state
  NoRestart,           // the card's magic was not back within the restart limit
  Stopped,             // stopped by the user; the card restarted (or was never touched)
  StoppedProgramming,  // left at once by the user while blocks were being sent
  StoppedRestarting,   // left at once by the user while the card restarted
  CardBusy,            // another run held the card past the wait limit
  NoInterfaceLibrary,  // the card's interface library could not be loaded
  Interrupted,         // the loader ended before its run did (filed by the next run)
  SignatureRefused,    // the machine's policy refused the image's signature; the card was not touched
  // The ends of a command that did not run.
  UpToDate,         // the card already runs the image: nothing to do
  WouldProgram,     // a dry run: everything up to the run went well, and the card would be programmed
  UnreadableImage,  // the file holds no image that can be used
  InvalidImage,     // the image fails validation, or is empty
  NoCard,           // no card reachable
};

struct OutcomeRow {
  RunOutcome outcome;
  const char* word;     // in JSON and in the run history
  const char* text;     // the comment line; some are followed by a detail
  int commandExitCode;  // qvr-card's exit code
  int loaderExitCode;   // qvrload's exit code when the run ends the process
  bool success;
  const char* meaning;  // for the help; none where another row of the word says it
};

// Every outcome, in the enumeration's order.
std::span<const OutcomeRow> OutcomeTable();
const OutcomeRow& OutcomeOf(RunOutcome outcome);
// The comment line of an outcome: its text, with `detail` after it when
// there is one (the reason an interface library cannot be loaded, the text
// of a file that holds no image).
std::string OutcomeText(RunOutcome outcome, std::string_view detail = {});

}  // namespace qvr
