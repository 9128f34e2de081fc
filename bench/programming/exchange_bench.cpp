// qvr-zorva-exchange [RUNS]: starts a simulator of its own and streams RUNS
// full runs (start, 2048 data blocks, end) through the interface library,
// polling as the programming worker does. Prints the time per run, blocks
// per second, and how often the first read after a write found the answer.
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "image/number_text.h"
#include "platform/byte_order.h"
#include "platform/command_line.h"
#include "simcard/interface_library/qvrzorva.h"
#include "tests/support/process.h"

namespace {

using Clock = std::chrono::steady_clock;
// Blocks of 128 bytes: 2048 of them cover 256 KB, one full run's data.
constexpr int Blocks = 2048;
constexpr std::uint32_t DefaultRuns = 5, MaxRuns = 10000;

constexpr const char* UsageText = "usage: qvr-zorva-exchange [RUNS]\n";
constexpr const char* HelpText =
    "Starts a simulated card of its own and streams RUNS full runs (default 5)\n"
    "through the interface library, polling as the programming worker does.\n"
    "Prints the time per run and blocks per second. Exit status 1 when the card\n"
    "refused a block or could not be started, 2 for bad arguments.\n";

// One block's outcome: the card's answer, which counts as a refusal when negative, and whether it
// came without waiting.
struct Exchange {
  std::int8_t answer = 0;
  bool firstRead = false;  // the first read already had it
};

// Writes the block, then reads; a read of 0 means no answer yet, so it polls every millisecond
// until a non-zero answer comes. It notes whether the very first read already had one.
Exchange ExchangeBlock(const std::uint8_t* block, std::int32_t count) {
  std::array<std::uint8_t, 128> reply{};
  WriteInterfaceBlock(-1, block, count);
  Exchange result;
  result.answer = static_cast<std::int8_t>(ReadInterfaceBlock(-1, reply.data(), 128));
  result.firstRead = result.answer != 0;
  while (result.answer == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    result.answer = static_cast<std::int8_t>(ReadInterfaceBlock(-1, reply.data(), 128));
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr qvr::platform::CommandLineOption Options[] = {{"help", 'h'}, {"version"}};
  const qvr::platform::ParsedCommandLine line =
      qvr::platform::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), Options);
  // With no operand the bench makes 5 runs; an operand goes to ParseNumber with MaxRuns as its
  // bound.
  const std::optional<std::uint32_t> given =
      line.operands.empty() ? DefaultRuns : qvr::ParseNumber(line.operands.front(), MaxRuns);
  std::optional<std::string> problem = line.error;
  if (!problem && line.operands.size() > 1) problem = "unexpected argument " + line.operands[1];
  // value_or(0) puts an operand that yields no number on the same message as an explicit "0".
  if (!problem && given.value_or(0) == 0) problem = "RUNS is a number from 1 to " + std::to_string(MaxRuns);
  if (problem) {
    std::fprintf(stderr, "qvr-zorva-exchange: %s\n%s", problem->c_str(), UsageText);
    return 2;
  }
  // Option index 1 is "version" in Options, and only the first item is looked at; any other first
  // option prints the help.
  if (!line.items.empty() && line.items.front().option == 1) {
    std::printf("qvr-zorva-exchange %s\n", QVR_VERSION);
    return 0;
  }
  if (!line.items.empty()) {
    std::printf("%s%s", UsageText, HelpText);
    return 0;
  }
  const int runs = static_cast<int>(*given);
  // A mapping name with the process id gives this bench a simulator of its own. It is set in the
  // environment before the simulator starts, so the child sees it too.
  const std::string name = "qvr-zorva-exchange-" + std::to_string(getpid());
  setenv("QVR_MAPPING_NAME", name.c_str(), 1);
  const qvr::test::SimulatorStart started = qvr::test::StartSimulator(QVR_CARD_SIM_PROGRAM, {"--restart-ms", "0"});
  if (started.error) {
    std::fprintf(stderr, "%s\n", started.error->c_str());
    return 1;
  }
  qvr::test::SimProcess sim = started.process;

  // The data block holds a 24-bit big-endian address at bytes 8 to 10 and 128 data bytes from byte
  // 11, 139 bytes in all.
  std::array<std::uint8_t, 9> command{1, 0, 0, 0, 1, 0, 0, 0, 0};
  std::array<std::uint8_t, 139> data{2, 0, 0, 0, 131, 0, 0, 0};
  double best = 1e9, total = 0;
  int firstReads = 0, refused = 0;
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    // Set back to 1 at each run, since the end of the previous run left it at 3.
    command[0] = 1;
    ExchangeBlock(command.data(), 9);
    for (int b = 0; b < Blocks; ++b) {
      const std::uint32_t address = static_cast<std::uint32_t>(b) * 128;
      qvr::platform::WriteBigEndian24(&data[8], address);
      // Every block differs: byte i of block b is (b + i) mod 256, so block 1 begins 1, 2, 3.
      for (int i = 0; i < 128; ++i) data[11 + i] = static_cast<std::uint8_t>(b + i);
      const Exchange e = ExchangeBlock(data.data(), 139);
      firstReads += e.firstRead ? 1 : 0;
      refused += e.answer < 0 ? 1 : 0;
    }
    // The clock stops after the last data block. The end block is written without waiting for an
    // answer, so it falls outside the run's time.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    command[0] = 3;
    WriteInterfaceBlock(-1, command.data(), 9);
    best = std::min(best, seconds);
    total += seconds;
    std::printf("run %d: %.1f ms, %.0f blocks/s\n", run + 1, seconds * 1000, Blocks / seconds);
  }
  // The mean is over all runs; first reads are counted out of runs × 2048 blocks, 10240 for the
  // default 5.
  std::printf("best %.1f ms per %d blocks (%.0f blocks/s), mean %.1f ms; first read answered %d of %d; refused %d\n",
              best * 1000, Blocks, Blocks / best, total / runs * 1000, firstReads, runs * Blocks, refused);
  qvr::test::StopSimulator(sim);
  // Refusals are counted, not stopped at: every block is still sent, and any refusal makes the
  // exit status 1.
  return refused == 0 ? 0 : 1;
}
