// qvr-card status: whether a card is reachable and by which route, the
// firmware it runs, its card state, and whether a run marker or another
// loader's lock is on it; when the card's memory is there but cannot be
// opened, why. Only looks: nothing is written, no lock is taken.
#include <cstdio>
#include <string>

#include "app/cli/commands.h"
#include "app/cli/error_lines.h"
#include "card/card_interface.h"
#include "card/card_lock.h"
#include "card/interface_header.h"
#include "platform/printable_text.h"
#include "programming/json_document.h"
#include "programming/run_engine.h"
#include "programming/run_history.h"

namespace qvr::cli {

int StatusCommand(const Options& options) {
  if (!ConnectCard()) {
    const std::string& reason = TheCard.Refusal;
    if (options.json) {
      const Json report{{"command", "status"},
                        {"card", false},
                        {"reason", reason.empty() ? Json(nullptr) : Json(reason)},
                        {"route", nullptr},
                        {"firmware", nullptr},
                        {"card_state", nullptr},
                        {"run_marker", nullptr},
                        {"locked_elsewhere", nullptr},
                        {"exit_code", ExitNoCard}};
      std::printf("%s\n", JsonText(report).c_str());
      return ExitNoCard;
    }
    if (!options.quiet) std::printf("card: none (No PCI Card present)\n");
    // A card that is there but out of this user's reach is an error to fix.
    if (!reason.empty()) ErrorLines(Priority::Error, platform::PrintableText("qvr-card: " + reason, false));
    return ExitNoCard;
  }

  const std::uint32_t firmware = ReadInterfaceWord(InterfaceHeader::FirmwareVersion);
  const std::uint32_t cardState = ReadInterfaceWord(InterfaceHeader::CardState);
  const bool marker = ReadInterfaceWord(InterfaceHeader::Magic) == InterfaceHeader::MagicWhileProgramming;
  const bool locked = CardLockedElsewhere();
  if (options.json) {
    const Json report{{"command", "status"},
                      {"card", true},
                      {"reason", nullptr},
                      {"route", CardRoute()},
                      {"firmware", FirmwareJson(firmware)},
                      {"card_state", cardState},
                      {"run_marker", marker},
                      {"locked_elsewhere", locked},
                      {"exit_code", ExitSuccess}};
    std::printf("%s\n", JsonText(report).c_str());
  } else if (!options.quiet) {
    if (TheCard.MappingHandle != platform::NoSharedMemory) {
      std::printf("card: present, by the named mapping \"%s\"\n", TheCard.MappingName.c_str());
    } else {
      std::printf("card: present, by the PCI driver\n");
    }
    std::printf("firmware: %s\n", FirmwareText(firmware).c_str());
    std::printf("card state: 0x%08X%s\n", static_cast<unsigned>(cardState), cardState == 1 ? " (up to date)" : "");
    std::printf("run marker: %s\n", marker ? "present (a run is under way, or one was cut short)" : "none");
    std::printf("lock: %s\n", locked ? "held by another loader's run" : "free");
  }
  return ExitSuccess;
}

}  // namespace qvr::cli
