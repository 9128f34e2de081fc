// Reads arbitrary bytes as qvr-image's command line (arguments split at zero
// bytes): every line is the help, the version, a usage error for the user,
// or a command with what it needs; the image that make's options describe
// is made, and passes validation as made.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "image/validate.h"
#include "tests/fuzz/arguments.h"
#include "tools/image_command_line.h"
#include "tools/image_maker.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qvr::tool;
  const ImageCommandLine line = ReadImageCommandLine(qvr::fuzz::Arguments(data, size));
  if (line.help || line.version) return 0;
  if (line.problem) {
    if (line.problem->empty()) std::abort();
    return 0;
  }
  const ImageOptions& o = line.options;
  const std::string_view command = line.command->name;
  if (command == "info") {
    if (o.operands.size() != 1) std::abort();
    return 0;
  }
  if (command == "pack") {
    if (!o.operands.empty() || !o.values.count("--image") || !o.values.count("--onto") || !o.values.count("-o"))
      std::abort();
    return 0;
  }
  if (command != "make" || !o.operands.empty() || !o.values.count("-o")) std::abort();
  const ImageRequest request = ReadMakeOptions(o);
  if (request.problem) {
    if (request.problem->empty()) std::abort();
    return 0;
  }
  const std::vector<std::uint8_t> image = MakeImage(request.spec);
  if (image.empty()) std::abort();
  HoldImage(image);
  if (qvr::ValidateImage()) std::abort();
  return 0;
}
