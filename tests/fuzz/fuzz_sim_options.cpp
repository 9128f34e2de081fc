// Reads arbitrary bytes as the simulator's command line (arguments split at
// zero bytes): every result is a usable setting or an error for the user.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "simcard/sim/options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back() += static_cast<char>(data[i]);
    }
  }
  const qvr::simcard::ParsedOptions parsed = qvr::simcard::ParseOptions(args);
  if (parsed.error && (parsed.error->empty() || parsed.error->find('\n') != std::string::npos)) std::abort();
  return 0;
}
