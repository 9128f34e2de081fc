#include "image/srecord.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "image/firmware_image.h"
#include "platform/regular_file.h"

namespace qvr {

namespace {

// '0' to '9' give their low four bits; every other character (taken as a
// signed byte) gives its low four bits plus 9, so 'A'-'F' and 'a'-'f' give
// 10 to 15 and nothing is ever rejected. Worked out on bytes alone, so that
// the compiler can decode many digits at once.
constexpr std::uint8_t DigitValue(char c) {
  const auto byte = static_cast<std::uint8_t>(c);
  const auto low = static_cast<std::uint8_t>(byte & 0x0F);
  const bool decimal = static_cast<std::uint8_t>(byte - '0') < 10;
  return static_cast<std::uint8_t>(decimal ? low : low + 9);
}

// The value of the two digits at `p`: 16 * first + second (up to 408).
inline std::uint16_t ByteValue(const char* p) {
  return static_cast<std::uint16_t>(16 * DigitValue(p[0]) + DigitValue(p[1]));
}

// Characters handed out per read: what a 256-character line buffer holds.
constexpr std::size_t LineLimit = 255;
constexpr char EndOfText = 0x1A;  // Ctrl-Z

// Delivers a file as a text-mode stream does on the loader's platform: a CR
// right before a LF is dropped and a Ctrl-Z ends the file. Hands the text out
// line by line as a line buffer receives it: each read takes the characters
// up to and including a line feed, at most LineLimit of them, and the text
// of the line ends at a zero byte among them.
class TextFile {
 public:
  explicit TextFile(const platform::RegularFile& file) : file_(file), buffer_(BufferSize) {}

  // False at the end of the text (or after a read error, see Error()).
  bool NextLine(std::string_view& line) {
    for (;;) {
      const char* start = buffer_.data() + begin_;
      const std::size_t available = ready_ - begin_;
      std::size_t length = 0;
      if (const void* lf = std::memchr(start, '\n', std::min(available, LineLimit))) {
        length = static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1;
      } else if (available >= LineLimit) {
        length = LineLimit;
      } else if (ended_) {
        if (available == 0) return false;
        length = available;
      } else {
        Fill();
        continue;
      }
      line = std::string_view(start, length);
      if (zeroBytes_) line = line.substr(0, line.find('\0'));
      begin_ += length;
      return true;
    }
  }

  // The error number of a failed read, or 0.
  int Error() const { return error_; }

 private:
  static constexpr std::size_t BufferSize = 64 * 1024;

  void Fill() {
    if (begin_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      ready_ -= begin_;
      end_ -= begin_;
      begin_ = 0;
    }
    const std::int64_t n = file_.Read(buffer_.data() + end_, buffer_.size() - end_);
    if (n < 0) {
      error_ = errno;
      ended_ = true;
    } else if (n == 0) {
      ended_ = true;
    } else {
      end_ += static_cast<std::size_t>(n);
    }
    Translate();
  }

  // Turns the raw bytes [ready_, end_) into text. A CR at the very end of
  // what has been read waits for the next byte unless the file has ended.
  void Translate() {
    char* b = buffer_.data();
    if (const void* z = std::memchr(b + ready_, EndOfText, end_ - ready_)) {
      end_ = static_cast<std::size_t>(static_cast<const char*>(z) - b);
      ended_ = true;
    }
    // Zero bytes are rare (a text file holds none): lines are searched for
    // one only once the file has shown one.
    if (std::memchr(b + ready_, '\0', end_ - ready_) != nullptr) zeroBytes_ = true;
    std::size_t in = ready_, out = ready_;
    while (in < end_) {
      const void* cr = std::memchr(b + in, '\r', end_ - in);
      const std::size_t stop = cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - b) : end_;
      if (out != in) std::memmove(b + out, b + in, stop - in);
      out += stop - in;
      in = stop;
      if (in == end_) break;
      if (in + 1 == end_ && !ended_) {  // cannot tell yet what follows this CR
        b[out] = '\r';
        ready_ = out;
        end_ = out + 1;
        return;
      }
      if (in + 1 < end_ && b[in + 1] == '\n') {
        ++in;  // dropped
      } else {
        b[out++] = '\r';
        ++in;
      }
    }
    ready_ = end_ = out;
  }

  const platform::RegularFile& file_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;   // first character not handed out yet
  std::size_t ready_ = 0;   // end of the translated text
  std::size_t end_ = 0;     // end of the bytes read
  bool ended_ = false;      // nothing more will be read
  bool zeroBytes_ = false;  // the text read so far holds a zero byte
  int error_ = 0;
};

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

std::string LineMessage(const char* what, const std::string& path, std::string_view line) {
  std::string message = what;
  message += " in <";
  message += path;
  message += ">:\n";
  message += line;
  message += '\n';
  return message;
}

std::string NumberedLineMessage(const char* what, const std::string& path, std::uint32_t number,
                                std::string_view line) {
  std::string message = what;
  message += " in <";
  message += path;
  message += "> (";
  message += Hex(number);
  message += "):\n";
  message += line;
  message += '\n';
  return message;
}

std::string OpenMessage(const std::string& path, const std::string& reason) {
  return "Could not open <" + path + "> - " + reason + "\n";
}

// The most byte values a line holds after its count: a line has at most
// LineLimit characters, the first four of them the mark, the type and the
// count.
constexpr std::size_t MaxValues = (LineLimit - 4) / 2;

// The byte values of a record after its count (address, data, checksum),
// each decoded once from its two digits.
struct DecodedRecord {
  std::array<std::uint16_t, MaxValues> values;  // 16 * first digit + second, up to 408
  std::uint32_t sum = 0;                        // of the values
};

// Decodes `count` byte values from the digits at `digits`. Blocks of a fixed
// size let the compiler turn the inner loop into vector code.
void Decode(const char* digits, std::size_t count, DecodedRecord& record) {
  constexpr std::size_t Block = 16;
  std::uint32_t sum = 0;
  std::size_t k = 0;
  const auto decode = [&](std::size_t i) {
    const std::uint16_t value = ByteValue(digits + 2 * i);
    record.values[i] = value;
    sum += value;
  };
  for (; count - k >= Block; k += Block)
    for (std::size_t j = 0; j < Block; ++j) decode(k + j);
  for (; k < count; ++k) decode(k);
  record.sum = sum;
}

// Loads one line into Data. Returns a message for a bad line.
std::optional<std::string> LoadLine(std::string_view line, const std::string& path, std::uint32_t& loaded) {
  if (line.empty() || line[0] != 'S') return LineMessage("Invalid line", path, line);

  // Digits are read from every character read, the line feed included: as
  // the last digit of a checksum it counts with its digit value (19), which
  // files written for this loader may rely on. A record whose count reaches
  // past the characters read is a broken line.
  const std::size_t characters = line.size();
  const char* text = line.data();
  if (characters < 4) return LineMessage("Invalid line", path, line);
  const std::uint32_t count = ByteValue(text + 2);
  if (2 * std::size_t{count} + 4 > characters) return LineMessage("Invalid line", path, line);

  // The checksum adds the count and the values after it; the last value is
  // the record's checksum byte.
  DecodedRecord record;
  Decode(text + 4, count, record);
  const std::uint32_t sum = count + record.sum;
  if ((sum & 0xFF) != 0xFF) return NumberedLineMessage("Checksum fail", path, sum, line);

  std::size_t addressBytes = 0;
  switch (text[1]) {
    case '0':
    case '8':
    case '9':
      return std::nullopt;
    case '1':
      addressBytes = 2;
      break;
    case '2':
      addressBytes = 3;
      break;
    default:
      return LineMessage("Unrecognised line", path, line);
  }
  // The values between the address and the checksum byte are the data. A
  // record without data stores nothing: its address plays no part.
  if (count <= addressBytes + 1) return std::nullopt;
  const std::size_t dataBytes = count - addressBytes - 1;

  // The address digits' values times their place values, taken 256 to a
  // pair, so that digits past F carry into the next place.
  std::uint32_t address = 0;
  for (std::size_t k = 0; k < addressBytes; ++k) address = address * 256 + record.values[k];
  if (address >= ImageSize) return NumberedLineMessage("Illegal address", path, address, line);
  // The bytes below the end of Data are stored, each as the low eight bits of
  // its value; a record that reaches past the end fails at the first byte
  // beyond, with those before it kept. Blocks of a fixed size again.
  const std::size_t fitting = std::min<std::size_t>(dataBytes, ImageSize - address);
  std::uint8_t* to = TheImage.Data.data() + address;
  const std::uint16_t* from = record.values.data() + addressBytes;
  constexpr std::size_t Block = 16;
  std::size_t i = 0;
  for (; fitting - i >= Block; i += Block)
    for (std::size_t j = 0; j < Block; ++j) to[i + j] = static_cast<std::uint8_t>(from[i + j]);
  for (; i < fitting; ++i) to[i] = static_cast<std::uint8_t>(from[i]);
  address += static_cast<std::uint32_t>(fitting);
  if (address > loaded) loaded = address;
  if (fitting < dataBytes) return NumberedLineMessage("Illegal address", path, address, line);
  return std::nullopt;
}

}  // namespace

int HexDigitValue(char c) { return DigitValue(c); }

std::optional<std::string> LoadSRecordFile(const std::string& path) {
  TheImage.LoadedLength = 0;
  const platform::RegularFile file(path);
  if (!file.IsOpen()) return OpenMessage(path, file.Problem());

  TextFile text(file);
  std::uint32_t loaded = 0;
  std::optional<std::string> result;
  std::string_view line;
  while (!result && text.NextLine(line)) result = LoadLine(line, path, loaded);
  // A read that fails (an I/O error) ends the load with the reason rather
  // than passing for the end of the file.
  if (!result && text.Error() != 0) result = OpenMessage(path, std::strerror(text.Error()));
  TheImage.LoadedLength = loaded;
  return result;
}

}  // namespace qvr
