// qvr-card-sim: plays the card and the software that publishes its interface
// memory, until it is asked to stop (simcard/sim/system.h).
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "card/card_interface.h"
#include "platform/command_line.h"
#include "simcard/memory_layout.h"
#include "simcard/sim/card.h"
#include "simcard/sim/options.h"
#include "simcard/sim/publish.h"
#include "simcard/sim/status_report.h"
#include "simcard/sim/system.h"
#include "simcard/sim_control.h"

namespace qvr::simcard {
namespace {

// Exit status 2 is for a bad command line and 3 for memory that some other process already
// publishes.
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;
constexpr int ExitBusy = 3;

// Setup runs as flash, then published memory, then layout, then the card thread. Teardown runs in
// the reverse order.
int RunSimulator(const CardSettings& settings) {
  Card card;
  card.settings = settings;
  if (settings.flashFile) {
    if (const auto message = LoadFlashImage(card.flash, *settings.flashFile)) {
      std::fprintf(stderr, "qvr-card-sim: cannot load %s: %s", settings.flashFile->c_str(), message->c_str());
      return ExitFailed;
    }
  } else {
    // Without an image file, the flash holds only a record with the requested status and version.
    WriteFirmwareRecord(card.flash, settings.firmwareStatus, settings.firmwareVersion);
  }

  // Stop requests are held before anything is published. If they cannot be held, the program fails
  // with nothing to take down.
  if (!HoldStopRequests()) return ExitFailed;
  PublishedMemory memory;
  const PublishResult published =
      PublishCardMemory(settings.pciRoute, MappingNameFromEnvironment(), settings.group, MemorySize, memory);
  if (!published.notice.empty()) std::fprintf(stderr, "qvr-card-sim: %s\n", published.notice.c_str());
  if (published.outcome != PublishOutcome::Published) {
    std::fprintf(stderr, "qvr-card-sim: %s\n", published.message.c_str());
    return published.outcome == PublishOutcome::Busy ? ExitBusy : ExitFailed;
  }
  // The header's firmware version comes from the flash, so with --flash it is the version in the
  // image's own record.
  LayOutMemory(card, memory.base, FirmwareVersionOf(card.flash), OwnProcessId());

  std::atomic<bool> stop{false};
  // ServeCard runs on its own thread. ServeRoute serves the chosen route on this one, and both
  // watch the same stop flag.
  std::thread cardThread(ServeCard, std::ref(card), std::cref(stop));
  const bool serving = ServeRoute(memory, settings.pciRoute, stop);
  if (serving) {
    // The ready line appears only once serving has begun, so a host waiting for it finds the
    // memory already laid out.
    std::printf("%s\n", ReadyLine);
    std::fflush(stdout);
    AwaitStopRequest();
  }
  // The flag is set and the route ended before the join, which lets the card loop finish. The
  // memory is withdrawn before it is unpublished.
  stop = true;
  EndRoute();
  cardThread.join();
  TakeDownMemory(card);
  Unpublish(memory);
  return serving ? 0 : ExitFailed;
}

}  // namespace
}  // namespace qvr::simcard

int main(int argc, char** argv) {
  using namespace qvr::simcard;
  // The parser is given the arguments without the program name.
  const ParsedOptions parsed = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (parsed.error) {
    std::fprintf(stderr, "qvr-card-sim: %s\n", parsed.error->c_str());
    if (parsed.meant) std::fprintf(stderr, "%s\n", qvr::platform::DidYouMean(*parsed.meant).c_str());
    std::fprintf(stderr, "Try 'qvr-card-sim --help'.\n");
    return ExitUsage;
  }
  if (parsed.help) {
    std::fputs(UsageText().c_str(), stdout);
    return 0;
  }
  if (parsed.showVersion) {
    std::printf("qvr-card-sim %s\n", QVR_VERSION);
    return 0;
  }
  if (parsed.statusCommand) return RunStatusCommand();
  return RunSimulator(parsed.settings);
}
