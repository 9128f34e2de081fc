/*
 * Tells whether the card's header shows the given image record's firmware, with card state 1.
 */
#include "app/card_runs_image.h"

#include "card/card_interface.h"
#include "card/interface_header.h"
#include "image/firmware_image.h"

namespace qvr {

bool CardRunsImage(std::uint32_t recordOffset) {
  // Any magic but ImageMagic answers false before the version and state words are read.
  if (ReadInterfaceWord(InterfaceHeader::Magic) != ImageMagic) return false;
  return ReadInterfaceWord(InterfaceHeader::FirmwareVersion) == FirmwareWord(RecordVersionAt(recordOffset)) &&
         ReadInterfaceWord(InterfaceHeader::CardState) == 1;
}

}  // namespace qvr
