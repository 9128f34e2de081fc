// The names by which the card is found, apart from the connection itself, so
// that other programs can use them without it.
#include <cstdlib>
#include <string>

#include "card/card_interface.h"

namespace qvr {

std::string MappingNameFromEnvironment() {
  const char* name = std::getenv(MappingNameVariable);
  return name != nullptr && *name != '\0' ? std::string(name) : std::string(DefaultMappingName);
}

std::string CardDeviceName(int instance) { return "QVZORVA-" + std::to_string(instance); }

}  // namespace qvr
