// The version panels: the image that the program holds, with the verdict on
// its signature, and the firmware that the card runs.
#include <algorithm>
#include <cstddef>
#include <string>

#include "app/window/form_design.h"
#include "app/window/main_form.h"
#include "card/card_interface.h"
#include "card/interface_header.h"
#include "image/firmware_image.h"
#include "image/signature.h"
#include "platform/printable_text.h"

namespace qvr {
namespace {

// The most of a comment that a hint shows, in bytes as shown.
constexpr std::size_t CommentLimit = 200;

// A comment of a key or a signature as one line of a hint: tabs (which
// minisign puts between the parts of its trusted comments) as blanks, other
// control characters written out, and cut short (at a character's start)
// past the limit.
std::string CommentLine(std::string comment) {
  std::replace(comment.begin(), comment.end(), '\t', ' ');
  std::string shown = platform::PrintableText(comment, false);
  if (shown.size() <= CommentLimit) return shown;
  std::size_t end = CommentLimit;
  while (end > 0 && (static_cast<unsigned char>(shown[end]) & 0xC0) == 0x80) --end;
  shown.resize(end);
  return shown + "...";
}

}  // namespace

void ShowSignature(TTheForm& form) {
  if (!TheImage.CurrentRecord) {
    form.Signature.SetCaption("None");
    form.Signature.SetHint(DesignOf("Signature").hint);
    return;
  }
  const VerdictRow& verdict = VerdictOf(TheImageSignature.verdict);
  std::string hint = verdict.text;
  if (TheImageSignature.verdict == SignatureVerdict::Signed) {
    hint += "\nkey: " + CommentLine(TheImageSignature.keyComment);
    hint += "\ntrusted comment: " + CommentLine(TheImageSignature.trustedComment);
  }
  form.Signature.SetCaption(verdict.word);
  form.Signature.SetHint(hint);
}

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
  ShowSignature(form);
  const RecordVersion firmware = VersionOfWord(ReadInterfaceWord(InterfaceHeader::FirmwareVersion));
  form.LoadedStatus.SetCaption(StatusName(firmware.status));
  form.LoadedVersion.SetCaption(VersionText(firmware.major, firmware.minor, firmware.patch));
}

}  // namespace qvr
