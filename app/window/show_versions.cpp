// The version panels: the image that the program holds and the firmware
// that the card runs.
#include "app/window/main_form.h"
#include "card/card_interface.h"
#include "card/interface_header.h"
#include "image/firmware_image.h"

namespace qvr {

void ShowVersions(TTheForm& form) {
  if (TheImage.CurrentRecord) {
    const std::uint32_t record = *TheImage.CurrentRecord;
    const RecordVersion image = RecordVersionAt(record);
    form.Status.SetCaption(StatusName(image.status));
    form.Compiled.SetCaption(BuildText(RecordDateText(record), RecordTimeText(record)));
    form.Version.SetCaption(VersionText(image.major, image.minor, image.patch));
  } else {
    form.Version.SetCaption("None");
    form.Compiled.SetCaption("No File Loaded");
    form.Status.SetCaption("None");
  }
  const std::uint32_t firmware = ReadInterfaceWord(InterfaceHeader::FirmwareVersion);
  form.LoadedStatus.SetCaption(StatusName(firmware >> 24));
  form.LoadedVersion.SetCaption(VersionText((firmware >> 16) & 0xFF, (firmware >> 8) & 0xFF, firmware & 0xFF));
}

}  // namespace qvr
