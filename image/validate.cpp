#include "image/validate.h"

#include <cstdio>
#include <cstring>

namespace qvr {

namespace {

// A big-endian 16-bit word taken as signed, widened to the 32-bit sum type.
inline std::uint32_t Word(const std::uint8_t* w) {
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(w[0] << 8 | w[1])));
}

// Sum of the words at s, s + 2, ... below e, modulo 2^32; when e - s is odd
// the last word takes the byte at e as its low byte. Callers keep every byte
// read inside the buffer: e <= ImageSize, and e < ImageSize when e - s is odd.
// The sum runs over up to 256 KB at each validation: where the processor has
// wider vector registers the compiler gets a second copy of it to use them.
// The choice is made when the program is loaded (an ELF ifunc), which Windows
// programs do not have: there the sum has one copy.
#if defined(__x86_64__) && defined(__GNUC__) && defined(__ELF__)
__attribute__((target_clones("avx2", "default")))
#endif
std::uint32_t
Sum(const std::uint8_t* data, std::uint32_t s, std::uint32_t e) {
  if (e <= s) return 0;
  std::uint32_t sum = 0;
  std::uint32_t p = s;
  // Fixed-size blocks let the compiler turn the inner loop into vector code.
  constexpr std::uint32_t Block = 1024;
  for (; e - p >= Block; p += Block) {
    const std::uint8_t* b = data + p;
    std::uint32_t part = 0;
    for (std::uint32_t k = 0; k < Block; k += 2) part += Word(b + k);
    sum += part;
  }
  for (; p < e; p += 2) sum += Word(data + p);
  return sum;
}

// What one validation looks at: the image buffer, the length loaded (if
// known) and whether the diagnostic lines are wanted. Positions are offsets
// in the buffer; callers keep them inside it.
struct Image {
  const std::uint8_t* data;
  std::optional<std::uint32_t> loaded;
  bool diagnostics;

  // A 32-bit field, big-endian.
  std::uint32_t Field(std::uint32_t at) const { return platform::ReadBigEndian32(data + at); }
  // The two signed words of the 32-bit field at `at`, added.
  std::uint32_t FieldWords(std::uint32_t at) const { return Word(data + at) + Word(data + at + 2); }
  // The words from `from` up to `to` (see Sum).
  std::uint32_t Words(std::uint32_t from, std::uint32_t to) const { return Sum(data, from, to); }

  // The length shown as read against `stated`, and whether the two differ.
  // Without a loaded length the stated one stands for it.
  std::uint64_t Read(std::uint64_t stated) const { return loaded ? *loaded : stated; }
  bool Differs(std::uint64_t stated) const { return loaded && *loaded != stated; }

  void Diagnostic(const char* line) const {
    if (diagnostics) std::fputs(line, stdout);
  }
};

// `what` is "" or "Application "; `checksumAt` is where the stored checksum lies.
std::string ChecksumMessage(const Image& image, const char* what, std::uint32_t generated, std::uint32_t checksumAt) {
  char text[128];
  std::snprintf(text, sizeof text, "%sChecksum error: Generated = %08x, Stored = %08x, Checksum address = 0x%X\n", what,
                generated, image.Field(checksumAt), checksumAt);
  return text;
}

// Hexadecimal length message; `stated` may exceed 32 bits (application and
// kernel lengths added).
std::string HexLengthMismatch(const Image& image, const char* what, std::uint64_t stated) {
  char text[128];
  std::snprintf(text, sizeof text, "Length mismatch%s: Read = 0x%llX, Stored = 0x%llX\n", what,
                static_cast<unsigned long long>(image.Read(stated)), static_cast<unsigned long long>(stated));
  return text;
}

// Decimal length message of an image without a kernel.
std::string DecimalLengthMismatch(const Image& image, std::uint32_t stated) {
  char text[96];
  std::snprintf(text, sizeof text, "Length mismatch: Read = %d, Stored = %d\n",
                static_cast<int>(static_cast<std::uint32_t>(image.Read(stated))), static_cast<int>(stated));
  return text;
}

std::optional<std::string> ValidateApplicationOnly(const Image& image, std::uint32_t applicationEnd) {
  image.Diagnostic("Kernel Not Present\n");
  // A stated length beyond the buffer cannot be summed: the image cannot be
  // what was loaded, so the length is what gets reported.
  if (applicationEnd <= ImageSize) {
    // Every word from the start of the buffer up to the application's end,
    // less the two words of the checksum field itself.
    const std::uint32_t generated = image.Words(0, applicationEnd) - image.FieldWords(ApplicationRecord::Checksum);
    if (generated != image.Field(ApplicationRecord::Checksum))
      return ChecksumMessage(image, "", generated, ApplicationRecord::Checksum);
  }
  if (applicationEnd > ImageSize || image.Differs(applicationEnd)) return DecimalLengthMismatch(image, applicationEnd);
  return std::nullopt;
}

std::optional<std::string> ValidateWithKernel(const Image& image, std::uint32_t applicationEnd) {
  image.Diagnostic("Kernel Present\n");
  if (applicationEnd > ImageSize) return HexLengthMismatch(image, "", applicationEnd);

  // The application: its record's status and version, and every word after
  // its record up to its end.
  const std::uint32_t application =
      image.FieldWords(ApplicationRecord::StatusVersion) + image.Words(ApplicationRecord::End, applicationEnd);
  if (application != image.Field(ApplicationRecord::Checksum))
    return ChecksumMessage(image, "Application ", application, ApplicationRecord::Checksum);

  // The kernel length is also the length of the copy that may follow the
  // application: past the buffer, neither fits, and the copy's length
  // message shows the stated total against the length read.
  const std::uint32_t kernelEnd = image.Field(KernelRecord::Length);
  const std::uint64_t withCopy = std::uint64_t{applicationEnd} + kernelEnd;
  if (kernelEnd > ImageSize) return HexLengthMismatch(image, " (with Kernel Copy)", withCopy);

  // The kernel: every word before its record, its record's status and
  // version, and every word after its record up to its end.
  const std::uint32_t kernel = image.Words(0, KernelRecordOffset) + image.FieldWords(KernelRecord::StatusVersion) +
                               image.Words(KernelRecord::End, kernelEnd);
  if (kernel != image.Field(KernelRecord::Checksum)) return ChecksumMessage(image, "", kernel, KernelRecord::Checksum);

  // A copy of the kernel may follow the application, its record where the
  // kernel's lies in the kernel. A copy whose magic would lie outside the
  // buffer means no copy.
  const std::uint64_t copyRecord = std::uint64_t{applicationEnd} + KernelRecordOffset;
  if (copyRecord + 4 <= ImageSize && image.Field(static_cast<std::uint32_t>(copyRecord)) == ImageMagic) {
    image.Diagnostic("Kernel Copy present\n");
    // A copy that would run past the buffer cannot match in full.
    if (withCopy > ImageSize) return HexLengthMismatch(image, " (with Kernel Copy)", withCopy);
    if (std::memcmp(image.data + applicationEnd, image.data, kernelEnd) != 0)
      return "Kernel Copy does not match the Kernel\n";
    if (image.Differs(withCopy)) return HexLengthMismatch(image, " (with Kernel Copy)", withCopy);
    return std::nullopt;
  }
  image.Diagnostic("Kernel Copy not found\n");
  if (image.Differs(applicationEnd)) return HexLengthMismatch(image, "", applicationEnd);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ValidateImageBytes(std::span<const std::uint8_t, ImageSize> data,
                                              std::optional<std::uint32_t> loadedLength, bool diagnostics) {
  const Image image{data.data(), loadedLength, diagnostics};
  if (image.Field(ApplicationRecord::Magic) != ImageMagic) return "No checksum block found\n";
  const std::uint32_t applicationEnd = image.Field(ApplicationRecord::Length);
  if (image.Field(KernelRecord::Magic) != ImageMagic) return ValidateApplicationOnly(image, applicationEnd);
  return ValidateWithKernel(image, applicationEnd);
}

std::optional<std::string> ValidateImage() { return ValidateImageBytes(TheImage.Data, TheImage.LoadedLength, true); }

}  // namespace qvr
