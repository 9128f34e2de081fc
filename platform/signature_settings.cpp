/*
 * Turns a policy file's text or a single word into a policy, and reads small setting files and
 * folders of `.pub` key files. Every setting that cannot be read or understood goes through
 * Refused, which gives Always with a problem text. A policy file that has no policy line gives
 * Off. ReadKeyFolder reads each key file with ReadSmallFile under SettingFileLimit and keeps each
 * file's problem beside its key.
 */
#include "platform/signature_settings.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/regular_file.h"

namespace qvr::platform {
namespace {

// Both lookups scan this table in order, so a word matches only its exact, case-sensitive
// spelling.
constexpr std::array PolicyWords{
    std::pair{SignaturePolicy::Off, "off"},
    std::pair{SignaturePolicy::Unattended, "unattended"},
    std::pair{SignaturePolicy::Always, "always"},
};

// Strips spaces, tabs and carriage returns from both ends, so " off\r" gives "off"; a line that is
// all blanks gives an empty view.
std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Every refusal falls back to Always and says so at the end of the problem text.
SignaturePolicySetting Refused(std::string problem) {
  return {SignaturePolicy::Always, std::move(problem) + "; taking \"always\""};
}

std::optional<SignaturePolicy> PolicyOfWord(std::string_view word) {
  for (const auto& [policy, spelling] : PolicyWords)
    if (word == spelling) return policy;
  return std::nullopt;
}

}  // namespace

const char* SignaturePolicyWord(SignaturePolicy policy) {
  for (const auto& [each, spelling] : PolicyWords)
    if (each == policy) return spelling;
  return "always";
}

// The word is trimmed before it is matched, but the problem quotes it as it was given.
SignaturePolicySetting ParseSignaturePolicyWord(const std::string& word) {
  if (const auto policy = PolicyOfWord(Trimmed(word))) return {*policy, std::nullopt};
  return Refused("the signature policy \"" + word + "\" is none of off, unattended, always");
}

SignaturePolicySetting ParseSignaturePolicyFile(const std::string& text) {
  if (text.find('\0') != std::string::npos) return Refused("the policy file holds a zero byte");
  std::optional<SignaturePolicy> found;
  std::size_t start = 0;
  int number = 0;
  while (start < text.size()) {
    // A last line without a newline still counts: find gives npos, and min clamps it to the end of
    // the text.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = Trimmed(std::string_view(text).substr(start, end - start));
    start = end + 1;
    ++number;
    if (line.empty() || line.front() == '#') continue;
    const std::string where = "line " + std::to_string(number) + " of the policy file";
    const auto equals = line.find('=');
    if (equals == std::string_view::npos || Trimmed(line.substr(0, equals)) != "signatures")
      return Refused(where + " is not \"signatures = off|unattended|always\"");
    const auto policy = PolicyOfWord(Trimmed(line.substr(equals + 1)));
    if (!policy) return Refused(where + " names none of off, unattended, always");
    // Repeating the same policy is accepted; only a different one refuses.
    if (found && *found != *policy) return Refused(where + " names a second, different policy");
    found = policy;
  }
  // A file without the line says nothing: the default stands.
  return {found.value_or(SignaturePolicy::Off), std::nullopt};
}

SmallFile ReadSmallFile(const std::string& path, std::size_t limit) {
  SmallFile result;
  const RegularFile file(path);
  if (!file.IsOpen()) {
    std::error_code error;
    // missing is set only when the path surely does not exist and the check itself did not fail;
    // problem is set either way.
    result.missing = !std::filesystem::exists(path, error) && !error;
    result.problem = path + ": " + file.Problem();
    return result;
  }
  if (file.Size() > limit) {
    result.problem = path + ": larger than " + std::to_string(limit) + " bytes";
    return result;
  }
  // Read one byte past the limit, in case the file grew since it was opened.
  std::string text(limit + 1, '\0');
  std::size_t done = 0;
  // Read may return fewer bytes than asked, so the loop continues until a return of 0 (end of
  // file) or until the buffer is full.
  while (done < text.size()) {
    const std::int64_t n = file.Read(text.data() + done, text.size() - done);
    if (n < 0) {
      result.problem = path + ": " + std::strerror(errno);
      return result;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  // With a limit of 4096, a 4097th byte means the file grew past the limit after it was opened.
  if (done > limit) {
    result.problem = path + ": larger than " + std::to_string(limit) + " bytes";
    return result;
  }
  text.resize(done);
  result.text = std::move(text);
  return result;
}

std::vector<StoredKey> ReadKeyFolder(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  // An error while opening or stepping through the folder ends the listing without a report, so a
  // missing folder gives no keys.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::filesystem::path& path = it->path();
    if (path.extension() == ".pub") names.push_back(path.string());
  }
  std::sort(names.begin(), names.end());
  std::vector<StoredKey> keys;
  for (const std::string& name : names) {
    SmallFile file = ReadSmallFile(name, SettingFileLimit);
    // A key file that cannot be read is still listed, with an empty text and its problem.
    keys.push_back({name, std::move(file.text), std::move(file.problem)});
  }
  return keys;
}

}  // namespace qvr::platform
