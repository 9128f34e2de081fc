// qvr-card status end to end: what it says of the card, its run marker and
// its lock, as text and as JSON.
#include <gtest/gtest.h>

#include "tests/app/cli/card_command.h"

namespace qvr::card_test {
namespace {

// Each case prepares the card (Before), runs `status` and checks the exit code plus either text
// fragments or JSON fields. Without a card the command exits with 3, and its JSON gives route and
// firmware as null. A killed run leaves the run marker set while the lock is free. A run still
// under way shows both the marker and locked_elsewhere. Flash says how the card's flash is checked
// afterwards, and status itself is expected to leave it untouched on a plain card.
const CommandCase StatusCases[] = {
    {.name = "Status",
     .before = Before::Card,
     .args = {"status"},
     .exitCode = 0,
     .out = {"card: present, by the ", "firmware: Full Release 1.0.0\n", "card state: 0x00000001", "run marker: none\n",
             "lock: free\n"},
     .flash = Flash::Untouched},
    {.name = "StatusJson",
     .before = Before::Card,
     .args = {"status"},
     .json = true,
     .exitCode = 0,
     .fields = {{"command", "\"status\""},
                {"card", "true"},
                {"firmware", Older},
                {"card_state", "1"},
                {"run_marker", "false"},
                {"locked_elsewhere", "false"}},
     .flash = Flash::Untouched},
    {.name = "StatusNoCard",
     .before = Before::NoCard,
     .args = {"status"},
     .exitCode = 3,
     .out = {"card: none"},
     .flash = Flash::Untouched},
    {.name = "StatusNoCardJson",
     .before = Before::NoCard,
     .args = {"status"},
     .json = true,
     .exitCode = 3,
     .fields = {{"card", "false"}, {"route", "null"}, {"firmware", "null"}},
     .flash = Flash::Untouched},
    {.name = "StatusRunMarker",
     .before = Before::KilledRun,
     .args = {"status"},
     .json = true,
     .exitCode = 0,
     .fields = {{"run_marker", "true"}, {"locked_elsewhere", "false"}},
     .flash = Flash::NotChecked},
    {.name = "StatusAnotherRunsLock",
     .before = Before::RunUnderWay,
     .args = {"status"},
     .json = true,
     .exitCode = 0,
     .fields = {{"run_marker", "true"}, {"locked_elsewhere", "true"}},
     .flash = Flash::Image},
};

// CommandCasesOnEveryRoute builds the parameters from the table, and CommandCaseName turns each
// one into the test's name.
INSTANTIATE_TEST_SUITE_P(Status, CardCommand, CommandCasesOnEveryRoute(StatusCases), CommandCaseName);

}  // namespace
}  // namespace qvr::card_test
