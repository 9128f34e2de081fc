/*
 * Builds firmware images that pass the loader's checks and writes or appends them. MakeImage fills
 * a buffer the size of the loader's, with the cleared pattern, seeded content bytes, the records
 * and their checksums, and cuts it to the image's length; ToSRecords and WriteSRecordFile turn it
 * into an S-record file. PackImage copies a program's own bytes, skipping any image it already
 * carries, and appends an image and a trailer. CheckSpec guards every path that builds from a
 * spec, and HoldImage places bytes in the shared TheImage buffer.
 */
#include "tools/image_maker.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "image/carried_image.h"
#include "image/firmware_image.h"
#include "platform/byte_order.h"
#include "platform/output_file.h"
#include "platform/regular_file.h"

namespace qvr::tool {

namespace {

// Leaves at least one zero byte after a text, since WriteRecord zeroes the record before copying
// the text in.
constexpr std::uint32_t MaxText = ImageRecord::TextFieldSize - 1;
constexpr std::uint32_t SRecordDataBytes = 32;

// The cleared pattern: what Data holds at `offset` after ClearImage.
std::uint8_t ClearedByte(std::size_t offset) {
  // Below the application record every 0x1000th byte is 0x00 and the rest 0xFF; for example offset
  // 0x2000 gives 0x00, 0x2001 gives 0xFF, and 0x8000 gives 0xFF.
  return (offset < ApplicationRecordOffset && offset % 0x1000 == 0) ? 0x00 : 0xFF;
}

// The checksum arithmetic of the loader, over a whole 256 KB buffer: signed
// big-endian words, 32-bit wrap-around, an odd range taking the byte at its end.
std::uint32_t Word(const std::vector<std::uint8_t>& d, std::uint32_t p) {
  // Sign extension: the bytes FF FE give -2, which adds as 0xFFFFFFFE, the same as subtracting 2
  // modulo 2^32.
  const auto word = static_cast<std::int16_t>(platform::ReadBigEndian16(&d[p]));
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(word));
}

std::uint32_t Sum(const std::vector<std::uint8_t>& d, std::uint32_t s, std::uint32_t e) {
  std::uint32_t sum = 0;
  // Steps two bytes at a time from s, so the last word of a range with odd length reads the byte
  // at e.
  for (std::uint32_t p = s; p < e; p += 2) sum += Word(d, p);
  return sum;
}

// Deterministic content bytes (splitmix64).
class Content {
 public:
  explicit Content(std::uint32_t seed) : state_(seed) {}
  // Each 64-bit output gives eight bytes, lowest first, so one seed always gives the same byte
  // sequence.
  std::uint8_t Next() {
    if (left_ == 0) {
      std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      bits_ = z ^ (z >> 31);
      left_ = 8;
    }
    --left_;
    const auto byte = static_cast<std::uint8_t>(bits_);
    bits_ >>= 8;
    return byte;
  }

 private:
  // Advances once per 64-bit output.
  std::uint64_t state_;
  // The unused bytes of the current output and how many remain.
  std::uint64_t bits_ = 0;
  int left_ = 0;
};

// The record is zeroed first, so text fields shorter than their field end in zeros; the magic and
// length are big-endian.
void WriteRecord(std::vector<std::uint8_t>& d, std::uint32_t at, const ImageSpec& spec, std::uint32_t length) {
  std::uint8_t* r = d.data() + at;
  std::fill(r, r + ImageRecordSize, 0);
  platform::WriteBigEndian32(r + ImageRecord::Magic, ImageMagic);
  platform::WriteBigEndian32(r + ImageRecord::Length, length);
  r[ImageRecord::Status] = spec.status;
  r[ImageRecord::Major] = spec.major;
  r[ImageRecord::Minor] = spec.minor;
  r[ImageRecord::Patch] = spec.patch;
  std::memcpy(r + ImageRecord::Date, spec.date.data(), spec.date.size());
  std::memcpy(r + ImageRecord::Time, spec.time.data(), spec.time.size());
}

char HexDigit(unsigned v) { return "0123456789ABCDEF"[v & 0xF]; }

void AppendRecord(std::string& out, char type, std::uint32_t address, unsigned addressBytes, const std::uint8_t* data,
                  std::size_t count) {
  // One byte for the count, up to four address bytes and up to 255 data bytes.
  std::uint8_t bytes[1 + 4 + 255];
  std::size_t n = 0;
  // The count covers the address, the data and the checksum byte: 2 + 32 + 1 = 35 for a full S1
  // line.
  bytes[n++] = static_cast<std::uint8_t>(addressBytes + count + 1);
  // The address goes most significant byte first; i runs from addressBytes - 1 down to 0.
  for (unsigned i = addressBytes; i-- > 0;) bytes[n++] = static_cast<std::uint8_t>(address >> (8 * i));
  for (std::size_t i = 0; i < count; ++i) bytes[n++] = data[i];
  unsigned sum = 0;
  out += 'S';
  out += type;
  for (std::size_t i = 0; i < n; ++i) {
    sum += bytes[i];
    out += HexDigit(bytes[i] >> 4);
    out += HexDigit(bytes[i]);
  }
  // Ones' complement of the low byte of the sum: an S9 end record with bytes 03 00 00 sums to 3
  // and gives FC, so "S9030000FC".
  const unsigned checksum = ~sum & 0xFF;
  out += HexDigit(checksum >> 4);
  out += HexDigit(checksum);
  out += '\n';
}

// Copy of the program in pieces of this size, so that a large program is
// never held whole.
constexpr std::size_t CopyChunk = 1 << 20;

// Writes `bytes` to the output `path` with the permission bits `mode`.
std::optional<std::string> WriteOutput(const std::string& path, const std::string& bytes, unsigned mode) {
  platform::OutputFile out(path, mode);
  // Succeeds only if the open, the write and the finish all succeed; otherwise the message carries
  // the output's own problem.
  if (out.IsOpen() && out.Write(bytes.data(), bytes.size()) && out.Finish()) return std::nullopt;
  return "cannot write <" + path + ">: " + out.Problem();
}

// The length of `program`'s own bytes: all of them, less an image that it
// already carries and its trailer.
std::uint64_t OwnLength(const platform::RegularFile& program) {
  const std::uint64_t size = program.Size();
  std::uint8_t t[ImageTrailerSize];
  // A file too short for a trailer, or one whose end cannot be read, is all its own bytes.
  if (size < ImageTrailerSize || program.ReadAt(size - ImageTrailerSize, t, sizeof t) != sizeof t) return size;
  // The trailer is three little-endian words, magic, image length and record offset, in the order
  // PackImage writes them.
  const ImageTrailer old{platform::ReadLittleEndian32(t), platform::ReadLittleEndian32(t + 4),
                         platform::ReadLittleEndian32(t + 8)};
  // With a valid trailer the own bytes end where the carried image starts: size less the trailer
  // less the image's length.
  if (old.magic == ImageMagic && TrailerFits(old, size)) return size - ImageTrailerSize - old.length;
  return size;
}

}  // namespace

std::optional<std::string> CheckSpec(const ImageSpec& spec) {
  // A kernel copy implies a kernel, so its size rules apply as well.
  const bool kernel = spec.kernel || spec.kernelCopy;
  // A NUL inside a text would cut it short in the record, so it is refused like an overlong text.
  if (spec.date.size() > MaxText || spec.date.find('\0') != std::string::npos)
    return "date text longer than 15 characters";
  if (spec.time.size() > MaxText || spec.time.find('\0') != std::string::npos)
    return "time text longer than 15 characters";
  // The application has to hold at least its record at its offset and fit the loader's buffer.
  if (spec.size < ApplicationRecordOffset + ImageRecordSize || spec.size > ImageSize)
    return "size must be between 0x8030 and 0x40000";
  if (kernel && (spec.kernelSize < KernelRecordOffset + ImageRecordSize || spec.kernelSize > ApplicationRecordOffset))
    return "kernel size must be between 0x1030 and 0x8000";
  // Summed as 64-bit so two large sizes cannot wrap past the limit.
  if (spec.kernelCopy && std::uint64_t{spec.size} + spec.kernelSize > ImageSize)
    return "size and kernel copy together exceed 0x40000";
  return std::nullopt;
}

std::vector<std::uint8_t> MakeImage(const ImageSpec& spec) {
  // An invalid spec gives an empty image, which ToSRecords turns into just a header and an end
  // record.
  if (CheckSpec(spec)) return {};
  const bool kernel = spec.kernel || spec.kernelCopy;
  const std::uint32_t la = spec.size;
  const std::uint32_t lk = kernel ? spec.kernelSize : 0;
  // With a kernel copy the image runs on past the application: size 0x10000 and kernel size 0x4000
  // give 0x14000 bytes.
  const std::uint32_t length = spec.kernelCopy ? la + lk : la;

  // The whole buffer as the loader holds it; bytes past the image stay 0xFF.
  std::vector<std::uint8_t> d(ImageSize, 0xFF);
  // Content bytes then overwrite the kernel's range, so without a kernel the whole area below the
  // application keeps the cleared pattern and is summed as it is.
  for (std::uint32_t p = 0; p < ApplicationRecordOffset; ++p) d[p] = ClearedByte(p);
  Content content(spec.seed);
  for (std::uint32_t p = 0; p < lk; ++p) d[p] = content.Next();
  for (std::uint32_t p = ApplicationRecordOffset; p < la; ++p) d[p] = content.Next();
  WriteRecord(d, ApplicationRecordOffset, spec, la);

  if (!kernel) {
    // Without a kernel one sum covers everything from offset 0 to the application's end.
    platform::WriteBigEndian32(d.data() + 0x8004, Sum(d, 0, la));  // the checksum field is zero while summing
  } else {
    WriteRecord(d, KernelRecordOffset, spec, lk);
    // The kernel copy is in place before the application is summed: an odd
    // L_A takes its first byte into the last word.
    if (spec.kernelCopy) std::copy_n(d.begin(), lk, d.begin() + la);
    // The application's sum takes two words of its record and its bytes after the record; the
    // kernel's takes the area below its record, two words of its record and its bytes after the
    // record.
    platform::WriteBigEndian32(d.data() + 0x8004, Word(d, 0x800C) + Word(d, 0x800E) + Sum(d, 0x8030, la));
    platform::WriteBigEndian32(d.data() + 0x1004,
                               Sum(d, 0, 0x1000) + Word(d, 0x100C) + Word(d, 0x100E) + Sum(d, 0x1030, lk));
    // Copied a second time so that the copy also holds the kernel checksum that was just written.
    if (spec.kernelCopy) std::copy_n(d.begin(), lk, d.begin() + la);
  }
  // CheckSpec keeps length within the buffer, so this only cuts off the unused 0xFF tail.
  d.resize(length);
  return d;
}

std::string ToSRecords(const std::vector<std::uint8_t>& image) {
  // Up to 0x10000 bytes, two address bytes reach the last data line, at 0xFFE0, and S1/S9 records
  // are used; anything longer uses three address bytes in S2/S8 records.
  const bool wide = image.size() > 0x10000;
  const unsigned addressBytes = wide ? 3 : 2;
  std::string out;
  // Each data byte becomes two hex characters, plus each line's own overhead, hence roughly 5/2
  // per byte.
  out.reserve(image.size() * 5 / 2 + 64);
  static const char header[] = "qvr-image";
  AppendRecord(out, '0', 0, 2, reinterpret_cast<const std::uint8_t*>(header), sizeof header - 1);
  // Lines hold 32 data bytes, the last one whatever remains.
  for (std::size_t at = 0; at < image.size(); at += SRecordDataBytes) {
    const std::size_t count = std::min<std::size_t>(SRecordDataBytes, image.size() - at);
    AppendRecord(out, wide ? '2' : '1', static_cast<std::uint32_t>(at), addressBytes, image.data() + at, count);
  }
  AppendRecord(out, wide ? '8' : '9', 0, addressBytes, nullptr, 0);
  return out;
}

std::optional<std::string> WriteSRecordFile(const std::string& path, const ImageSpec& spec) {
  // Checked here to return its message, since MakeImage on its own would just give an empty image.
  if (auto refused = CheckSpec(spec)) return refused;
  return WriteOutput(path, ToSRecords(MakeImage(spec)), 0644);
}

std::optional<std::string> PackImage(const std::string& program, const std::vector<std::uint8_t>& image,
                                     std::uint32_t recordOffset, const std::string& out) {
  // Both limits come from the loader's buffer: the image must fit it and so must a record at the
  // given offset.
  if (image.size() > ImageSize) {
    return "image longer than 0x40000 bytes";
  }
  if (recordOffset > ImageSize - ImageRecordSize) {
    return "record offset outside the image buffer";
  }
  // Closed before the output replaces its path, which may be the program's
  // own: Windows renames nothing over a file that is open.
  std::optional<platform::RegularFile> input(std::in_place, program);
  const platform::RegularFile& file = *input;
  if (!file.IsOpen()) {
    return "cannot read <" + program + ">: " + file.Problem();
  }
  // An image the program already carries is replaced, trailer and all.
  const std::uint64_t own = OwnLength(file);

  // The output takes the program's permission bits, which keeps its run bit.
  platform::OutputFile output(out, file.Permissions());
  const auto failed = [&] { return "cannot write <" + out + ">: " + output.Problem(); };
  if (!output.IsOpen()) return failed();
  // A chunk is no larger than the bytes to copy; with no own bytes it is empty and the loop does
  // not run.
  std::vector<char> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(own, CopyChunk)));
  for (std::uint64_t at = 0; at < own;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(own - at, chunk.size()));
    // A short read means the file shrank or could not be read, and the copy stops with an error.
    if (file.ReadAt(at, chunk.data(), want) != want) {
      return "cannot read <" + program + ">: it ended early or could not be read";
    }
    if (!output.Write(chunk.data(), want)) return failed();
    at += want;
  }
  input.reset();
  std::uint8_t trailer[ImageTrailerSize];
  // Same layout as OwnLength reads, so packing the output again replaces this image instead of
  // stacking another.
  platform::WriteLittleEndian32(trailer, ImageMagic);
  platform::WriteLittleEndian32(trailer + 4, static_cast<std::uint32_t>(image.size()));
  platform::WriteLittleEndian32(trailer + 8, recordOffset);
  // The image, then the trailer, then Finish; any failure reports the output's problem.
  if (!output.Write(image.data(), image.size()) || !output.Write(trailer, sizeof trailer) || !output.Finish())
    return failed();
  return std::nullopt;
}

void HoldImage(const std::vector<std::uint8_t>& image) {
  // Images longer than the buffer are cut to ImageSize, and the application record becomes the
  // current record.
  ResetImage();
  std::copy_n(image.begin(), std::min<std::size_t>(image.size(), ImageSize), TheImage.Data.begin());
  TheImage.LoadedLength = static_cast<std::uint32_t>(std::min<std::size_t>(image.size(), ImageSize));
  TheImage.CurrentRecord = ApplicationRecordOffset;
}

}  // namespace qvr::tool
