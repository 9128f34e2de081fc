// The loader's start-up: reaches the card, reads and validates the image that
// the own executable carries, compares it with the card's firmware, and
// either ends (with a message box or silently) or chooses the run mode and
// hands over to the window.
#pragma once

#include <string>

#include "programming/program_card.h"
#include "programming/run_engine.h"

namespace qvr {

// Written to standard error when the full window is asked for with no display.
inline constexpr const char* NoDisplayText = "qvrload: no display: the full window needs a person\n";

// Written to standard error while another loader's run holds the card, and
// when it still holds it after both limits.
inline constexpr const char* WaitingForCardText = "Waiting for another programming run\n";
inline constexpr const char* CardBusyStartupText = "qvrload: another programming run still holds the card\n";

enum class StartupOutcome {
  NoCard,             // "No PCI Card present" shown (and TheCard.Refusal on standard error); exit code 0
  CardBusy,           // another loader's run held the card past both limits; exit code 1
  CannotOpenOwnFile,  // "Can't re-open own file" shown; exit code 1
  InvalidImage,       // the validation message shown; exit code 1
  UpToDate,           // started with a parameter on an up-to-date card; exit code 0
  SignatureRefused,   // the card needs the image, and the signature policy refuses its signature; exit code 1
  Window,             // ProgramNow and AutoClose are set; the window comes next
};

struct StartupDecision {
  StartupOutcome outcome = StartupOutcome::Window;
  int exitCode = 0;
};

// Everything before the window: connects TheCard (by MappingNameFromEnvironment()),
// takes the card lock (waiting while another loader's run holds it, for as
// long as a run with `limits` may take), fills TheImage from `executablePath`, validates, sets
// CarriesImage, ProgramNow and AutoClose, and shows the message box of an
// outcome that ends the program. `parameterCount` counts the parameters
// after the program name. The lock stays held only for a window that starts
// a run at once (ProgramNow); the run releases it when it ends.
// A card that shows the run marker instead of its magic was left in the
// middle of a run by a loader that ended: it counts as needing programming.
// Before a window that programs the card at once, the signature beside the
// executable is held to the machine's policy (a start with a parameter is
// one that nobody watches); a refusal is shown, recorded in the history, and
// the card is left alone. TheImageSignature holds the verdict for a window;
// an up-to-date card that ends silently never has its signature checked.
StartupDecision DecideStartup(const std::string& executablePath, int parameterCount, const RunLimits& limits);

// The program: DecideStartup on the own executable, with the limits that the
// environment asks for (app/run_limits.h), then the window from the window
// module (opened only now), whose runs talk to `library` (none: the card's
// own, opened by name when a run begins) with those limits. Returns the exit
// code.
int RunStartup(int argc, char** argv, const InterfaceLibrary& library);

}  // namespace qvr
