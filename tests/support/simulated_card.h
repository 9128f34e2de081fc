// A qvr-card-sim of the test's own, on the named mapping or the PCI route: a
// mapping name and device folder nobody else uses (in QVR_MAPPING_NAME and
// QVR_DEVICE_DIR for the test and the programs it starts), so that tests run
// side by side and never meet the machine's card; the card's flash written
// to a file after each run; and the simulator stopped when the test ends,
// which it must survive cleanly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tools/image_maker.h"

namespace qvr::test {

class SimulatedCard {
 public:
  // The card's name starts with `stem`; its device folder and flash file are
  // made in `folder`.
  SimulatedCard(const std::filesystem::path& folder, const std::string& stem);
  // Stops a card still running and expects exit code 0; takes its variables
  // away again.
  ~SimulatedCard();
  SimulatedCard(const SimulatedCard&) = delete;
  SimulatedCard& operator=(const SimulatedCard&) = delete;

  // Starts the card as Full Release 1.0.0 that is back 20 ms after a run,
  // then with `options` (which come last and win); on the PCI route with
  // `pci`. Fails the test when it does not serve.
  void Start(const std::vector<std::string>& options, bool pci = false);
  // Stops the card; its exit code (-1 when none runs).
  int Stop();

  // `qvr-card-sim status` of this card.
  std::string Status() const;
  const std::string& MappingName() const { return mappingName_; }
  pid_t Pid() const { return process_.pid; }  // -1 when none runs
  std::filesystem::path FlashPath() const { return folder_ / "flash.bin"; }

 private:
  std::filesystem::path folder_;
  std::string mappingName_;
  SimProcess process_;
};

// An image newer than the card Start makes: Full Release 2.1.0, 0x12345
// bytes (past 64 KB, ending inside a block), its content from `seed`.
tool::ImageSpec NewerImage(std::uint32_t seed = 7);

}  // namespace qvr::test
