// The card as the commands reach it.
#include "app/cli/commands.h"
#include "app/startup.h"
#include "card/card_interface.h"

namespace qvr::cli {

bool ConnectCard() {
  TheCard.MappingName = MappingNameFromEnvironment();
  return ConnectInterface() == StatusOk;
}

}  // namespace qvr::cli
