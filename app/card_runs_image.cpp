#include "app/card_runs_image.h"

#include "card/card_interface.h"
#include "card/interface_header.h"
#include "image/firmware_image.h"

namespace qvr {

bool CardRunsImage(std::uint32_t recordOffset) {
  if (ReadInterfaceWord(InterfaceHeader::Magic) != ImageMagic) return false;
  const RecordVersion image = RecordVersionAt(recordOffset);
  const std::uint32_t firmware = ReadInterfaceWord(InterfaceHeader::FirmwareVersion);
  const std::uint32_t cardState = ReadInterfaceWord(InterfaceHeader::CardState);
  return image.status == ((firmware >> 24) & 0xFF) && image.major == ((firmware >> 16) & 0xFF) &&
         image.minor == ((firmware >> 8) & 0xFF) && image.patch == (firmware & 0xFF) && cardState == 1;
}

}  // namespace qvr
