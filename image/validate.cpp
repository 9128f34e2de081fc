#include "image/validate.h"

#include <cstdio>
#include <cstring>

namespace qvr {

namespace {

// What one validation looks at: the buffer, the length loaded (if known) and
// whether the diagnostic lines are wanted.
struct Subject {
  const std::uint8_t* data;
  std::optional<std::uint32_t> loaded;
  bool diagnostics;
};

std::uint32_t B32(const Subject& in, std::uint32_t p) { return ReadBigEndian32(in.data + p); }

// A big-endian 16-bit word taken as signed, widened to the 32-bit sum type.
inline std::uint32_t Word(const std::uint8_t* w) {
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(w[0] << 8 | w[1])));
}

std::uint32_t W(const Subject& in, std::uint32_t p) { return Word(in.data + p); }

// Sum of the words at s, s + 2, ... below e, modulo 2^32; when e - s is odd
// the last word takes the byte at e as its low byte. Callers keep every byte
// read inside the buffer: e <= ImageSize, and e < ImageSize when e - s is odd.
// The sum runs over up to 256 KB at each validation: where the processor has
// wider vector registers the compiler gets a second copy of it to use them.
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target_clones("avx2", "default")))
#endif
std::uint32_t Sum(const std::uint8_t* data, std::uint32_t s, std::uint32_t e) {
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

std::uint32_t S(const Subject& in, std::uint32_t s, std::uint32_t e) { return Sum(in.data, s, e); }

// The length shown as read against `stated`, and whether the two differ.
// Without a loaded length the stated one stands for it.
std::uint64_t Read(const Subject& in, std::uint64_t stated) { return in.loaded ? *in.loaded : stated; }
bool Differs(const Subject& in, std::uint64_t stated) { return in.loaded && *in.loaded != stated; }

void Diagnostic(const Subject& in, const char* line) {
  if (in.diagnostics) std::fputs(line, stdout);
}

std::string ChecksumMessage(const Subject& in, const char* what, std::uint32_t generated, std::uint32_t address) {
  char text[128];
  std::snprintf(text, sizeof text, "%sChecksum error: Generated = %08x, Stored = %08x, Checksum address = 0x%X\n",
                what, generated, B32(in, address), address);
  return text;
}

// Hexadecimal length message; `stored` may exceed 32 bits (L_A + L_K).
std::string HexLengthMismatch(const Subject& in, const char* what, std::uint64_t stored) {
  char text[128];
  std::snprintf(text, sizeof text, "Length mismatch%s: Read = 0x%llX, Stored = 0x%llX\n", what,
                static_cast<unsigned long long>(Read(in, stored)), static_cast<unsigned long long>(stored));
  return text;
}

std::optional<std::string> ValidateApplicationOnly(const Subject& in, std::uint32_t la) {
  Diagnostic(in, "Kernel Not Present\n");
  // A stated length beyond the buffer cannot be summed: the image cannot be
  // what was loaded, so the length is what gets reported.
  if (la <= ImageSize) {
    const std::uint32_t generated = S(in, 0, la) - W(in, 0x8004) - W(in, 0x8006);
    if (generated != B32(in, 0x8004)) return ChecksumMessage(in, "", generated, 0x8004);
  }
  if (la > ImageSize || Differs(in, la)) {
    char text[96];
    std::snprintf(text, sizeof text, "Length mismatch: Read = %d, Stored = %d\n",
                  static_cast<int>(static_cast<std::uint32_t>(Read(in, la))), static_cast<int>(la));
    return text;
  }
  return std::nullopt;
}

std::optional<std::string> ValidateWithKernel(const Subject& in, std::uint32_t la) {
  Diagnostic(in, "Kernel Present\n");
  if (la > ImageSize) return HexLengthMismatch(in, "", la);

  const std::uint32_t application = W(in, 0x800C) + W(in, 0x800E) + S(in, 0x8030, la);
  if (application != B32(in, 0x8004)) return ChecksumMessage(in, "Application ", application, 0x8004);

  // The kernel length is also the length of the copy that may follow the
  // application: past the buffer, neither fits, and the copy's length
  // message shows the stated total against the length read.
  const std::uint32_t lk = B32(in, 0x1008);
  const std::uint64_t total = std::uint64_t{la} + lk;
  if (lk > ImageSize) return HexLengthMismatch(in, " (with Kernel Copy)", total);
  const std::uint32_t kernel = S(in, 0, 0x1000) + W(in, 0x100C) + W(in, 0x100E) + S(in, 0x1030, lk);
  if (kernel != B32(in, 0x1004)) return ChecksumMessage(in, "", kernel, 0x1004);

  // A copy position whose magic would lie outside the buffer means no copy.
  const std::uint64_t q = std::uint64_t{la} + 0x1000;
  if (q + 4 <= ImageSize && B32(in, static_cast<std::uint32_t>(q)) == ImageMagic) {
    Diagnostic(in, "Kernel Copy present\n");
    // A copy that would run past the buffer cannot match in full.
    if (total > ImageSize) return HexLengthMismatch(in, " (with Kernel Copy)", total);
    if (std::memcmp(in.data + la, in.data, lk) != 0) return "Kernel Copy does not match the Kernel\n";
    if (Differs(in, total)) return HexLengthMismatch(in, " (with Kernel Copy)", total);
    return std::nullopt;
  }
  Diagnostic(in, "Kernel Copy not found\n");
  if (Differs(in, la)) return HexLengthMismatch(in, "", la);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ValidateImageBytes(std::span<const std::uint8_t, ImageSize> data,
                                              std::optional<std::uint32_t> loadedLength, bool diagnostics) {
  const Subject in{data.data(), loadedLength, diagnostics};
  if (B32(in, ApplicationRecordOffset) != ImageMagic) return "No checksum block found\n";
  const std::uint32_t la = B32(in, 0x8008);
  if (B32(in, KernelRecordOffset) != ImageMagic) return ValidateApplicationOnly(in, la);
  return ValidateWithKernel(in, la);
}

std::optional<std::string> ValidateImage() { return ValidateImageBytes(TheImage.Data, TheImage.LoadedLength, true); }

}  // namespace qvr
