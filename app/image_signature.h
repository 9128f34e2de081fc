// The machine's signature policy applied to an image file before it reaches
// the card: the loader's start-up, the window's Program button and
// qvr-card's runs ask here, and a refusal is recorded here.
#pragma once

#include <optional>
#include <string>

#include "image/firmware_image.h"
#include "image/signature.h"
#include "platform/signature_settings.h"

namespace qvr {

struct SignatureDecision {
  SignatureCheck check;
  platform::SignaturePolicy policy = platform::SignaturePolicy::Off;
  bool refused = false;
  std::string refusal;  // refused: why, for the outcome's text ("FILE: no signature; policy ...")
};

// Checks the signature beside `file` against the machine's trusted keys and
// applies the policy to a run that nobody watches (`unattended`) or to
// another. A policy or key that cannot be read is said on standard error,
// prefixed with `program`.
SignatureDecision DecideSignature(const std::string& file, bool unattended, const char* program);

// Appends the refused run's record to the history (and the system log): the
// connected card, the image's record, the card's firmware as it was (it was
// not touched), the outcome signature_refused with `text`. Nothing, or why
// the history could not take it.
std::optional<std::string> RecordRefusedRun(const char* program, const RecordVersion& image, std::uint32_t firmwareWord,
                                            const std::string& text);

}  // namespace qvr
