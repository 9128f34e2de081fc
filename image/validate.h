// Checks that an image buffer holds a consistent firmware image: records
// present, checksums matching, optional kernel copy equal to the kernel, and
// lengths agreeing with the number of bytes loaded.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "image/firmware_image.h"

namespace qvr {

// TheImage: no message for a valid image, otherwise the message text (ending
// in a line feed). Writes the diagnostic lines ("Kernel Present\n" ...) to
// standard output. Never reads outside Data, whatever the stored lengths say.
std::optional<std::string> ValidateImage();

// The same rules over the image buffer `data`. `loadedLength` is compared
// with the lengths the records state; without one, those lengths are taken
// as what was loaded, so that only the checksums, the kernel copy and the
// bounds of the stated lengths decide (as a card does with its flash, which
// knows no loaded length). The diagnostic lines are written only when
// `diagnostics` is set.
std::optional<std::string> ValidateImageBytes(std::span<const std::uint8_t, ImageSize> data,
                                              std::optional<std::uint32_t> loadedLength, bool diagnostics);

}  // namespace qvr
