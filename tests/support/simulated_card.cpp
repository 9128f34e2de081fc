/*
 * Runs one card simulator per test. The constructor picks a mapping name from the stem, the
 * process id and a serial, and publishes it and the device folder through environment variables
 * for the test and the programs it starts. Start launches the simulator with its default
 * arguments, and the destructor stops any simulator still running and removes the variables.
 */
#include "tests/support/simulated_card.h"

#include <gtest/gtest.h>

#include "tests/support/environment.h"

namespace qvr::test {

SimulatedCard::SimulatedCard(const std::filesystem::path& folder, const std::string& stem) : folder_(folder) {
  static int serial = 0;
  // Stem "sim" in process 300 gives "sim-300-0" for the first card and "sim-300-1" for the next.
  mappingName_ = stem + "-" + std::to_string(ProcessId()) + "-" + std::to_string(serial++);
  std::filesystem::create_directories(folder_ / "devices");
  SetVariable("QVR_MAPPING_NAME", mappingName_);
  SetVariable("QVR_DEVICE_DIR", (folder_ / "devices").string());
}

SimulatedCard::~SimulatedCard() {
  // A positive pid means Start succeeded in launching and Stop has not yet reset it.
  if (process_.pid > 0) {
    EXPECT_EQ(Stop(), 0) << "the simulator did not end cleanly";
  }
  UnsetVariable("QVR_MAPPING_NAME");
  UnsetVariable("QVR_DEVICE_DIR");
}

void SimulatedCard::Start(const std::vector<std::string>& options, bool pci) {
  std::vector<std::string> args{"--status",     "4",  "--version",   "1.0.0",
                                "--restart-ms", "20", "--flash-out", FlashPath().string()};
  args.insert(args.end(), options.begin(), options.end());
  if (pci) args.push_back("--pci");
  const SimulatorStart started = StartSimulator(QVR_CARD_SIM_PROGRAM, args);
  // process_ is stored before the assertion, so the destructor still stops a process whose start
  // reported an error.
  process_ = started.process;
  ASSERT_FALSE(started.error) << *started.error;
}

int SimulatedCard::Stop() { return StopSimulator(process_); }

std::string SimulatedCard::Status() const { return RunProgram(QVR_CARD_SIM_PROGRAM, {"status"}).output; }

tool::ImageSpec NewerImage(std::uint32_t seed) {
  tool::ImageSpec spec;
  spec.status = 4;
  spec.major = 2;
  spec.minor = 1;
  spec.patch = 0;
  // 0x12345 is 74565 bytes.
  spec.size = 0x12345;
  spec.seed = seed;
  return spec;
}

}  // namespace qvr::test
