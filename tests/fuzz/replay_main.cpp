// The fuzz targets' driver where libFuzzer is not used (GCC): feeds the
// target every file named on the command line, and every file in a folder
// named there, one at a time, as libFuzzer would, so that the suite runs each
// target over its seeds. Ends 0 when every input was taken, 2 when an input
// cannot be read or none was given; a finding ends the process as it would
// under libFuzzer (an abort, a sanitizer's report).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace {

// Inputs larger than this are not fed (libFuzzer's -max_len of scripts/fuzz).
constexpr std::uintmax_t MaxInput = 300000;

bool Feed(const std::filesystem::path& file) {
  std::error_code error;
  if (std::filesystem::file_size(file, error) > MaxInput || error) {
    std::fprintf(stderr, "replay: %s: too large or unreadable\n", file.c_str());
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
  if (!in.good() && !in.eof()) return false;
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  std::size_t fed = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path path(argv[i]);
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(path)) {
      for (const auto& entry : std::filesystem::directory_iterator(path))
        if (entry.is_regular_file()) files.push_back(entry.path());
    } else {
      files.push_back(path);
    }
    for (const auto& file : files) {
      if (!Feed(file)) return 2;
      ++fed;
    }
  }
  std::printf("replay: %zu inputs\n", fed);
  return fed > 0 ? 0 : 2;
}
