/*
 * Reads a whole file in binary mode, as bytes or as text, for tests to compare.
 */
#include "tests/support/files.h"

#include <fstream>
#include <iterator>

namespace qvr::test {

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that fails to open yields no characters, so it reads as empty.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace qvr::test
