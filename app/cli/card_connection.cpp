// The card as the commands reach it.
#include "app/cli/commands.h"
#include "app/startup.h"
#include "card/card_interface.h"
#include "image/firmware_image.h"

namespace qvr::cli {

bool ConnectCard() {
  TheCard.MappingName = MappingNameFromEnvironment();
  return ConnectInterface() == StatusOk;
}

std::string FirmwareText(std::uint32_t word) {
  return std::string(StatusName(word >> 24)) + " " + VersionText((word >> 16) & 0xFF, (word >> 8) & 0xFF, word & 0xFF);
}

}  // namespace qvr::cli
