// Whether a program's --help names every option of its command-line table,
// checked against the table itself so that no option can be missed.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/command_line.h"

namespace qvr::test {

// The options of `rows` that `help` leaves out: a row with help text must be
// listed at the start of a line as help lists it ("  -o, --output FILE"), a
// row without (a former spelling) must be named ("--version") in the text.
inline std::vector<std::string> OptionsLeftOut(const std::string& help,
                                               std::span<const platform::CommandLineOption> rows) {
  std::vector<std::string> left;
  for (const platform::CommandLineOption& row : rows) {
    const std::string spelling = platform::OptionSpelling(row);
    bool named = false;
    if (row.help != nullptr) {
      const std::string listed = "\n  " + spelling;
      for (auto at = help.find(listed); at != std::string::npos && !named; at = help.find(listed, at + 1)) {
        const char after = at + listed.size() < help.size() ? help[at + listed.size()] : '\n';
        named = after == ' ' || after == '\n';
      }
    } else {
      named = row.name != nullptr && help.find(std::string("--") + row.name) != std::string::npos;
    }
    if (!named) left.push_back(spelling);
  }
  return left;
}

}  // namespace qvr::test
