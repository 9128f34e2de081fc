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
#include "programming/json_text.h"
#include "programming/run_engine.h"
#include "programming/run_history.h"

namespace qvr::cli {

int StatusCommand(const Options& options) {
  if (!ConnectCard()) {
    const std::string& reason = TheCard.Refusal;
    if (options.json) {
      std::printf("%s\n", JsonObject({JsonMember("command", JsonString("status")), JsonMember("card", JsonBool(false)),
                                      JsonMember("reason", reason.empty() ? JsonNull : JsonString(reason)),
                                      JsonMember("route", JsonNull), JsonMember("firmware", JsonNull),
                                      JsonMember("card_state", JsonNull), JsonMember("run_marker", JsonNull),
                                      JsonMember("locked_elsewhere", JsonNull),
                                      JsonMember("exit_code", JsonNumber(ExitNoCard))})
                              .c_str());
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
    std::printf(
        "%s\n",
        JsonObject({JsonMember("command", JsonString("status")), JsonMember("card", JsonBool(true)),
                    JsonMember("reason", JsonNull), JsonMember("route", JsonString(CardRoute())),
                    JsonMember("firmware", FirmwareJson(firmware)), JsonMember("card_state", JsonNumber(cardState)),
                    JsonMember("run_marker", JsonBool(marker)), JsonMember("locked_elsewhere", JsonBool(locked)),
                    JsonMember("exit_code", JsonNumber(ExitSuccess))})
            .c_str());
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
