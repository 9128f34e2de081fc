// Command lines through the C library's getopt_long, and their help lines.
#include "platform/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <string_view>

namespace qvr::platform {

namespace {

// getopt_long's answer for the long spelling of option i is FirstLongKey + i,
// above every letter.
constexpr int FirstLongKey = 256;

std::string LongName(const CommandLineOption& option) { return std::string("--") + option.name; }

// The number of edits from `a` to `b`, a swap of neighbours counting as one;
// 3 for anything further.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  constexpr std::size_t Far = 3;
  if (a.size() > b.size() + 2 || b.size() > a.size() + 2) return Far;
  // Rows of the distances between the prefixes of a and those of b.
  std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t changed = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, changed});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        current[j] = std::min(current[j], before[j - 2] + 1);
    }
    before.swap(previous);
    previous.swap(current);
  }
  return std::min(previous[b.size()], Far);
}

std::vector<std::string_view> LongNames(std::span<const CommandLineOption> options) {
  std::vector<std::string_view> names;
  for (const CommandLineOption& option : options)
    if (option.name != nullptr) names.emplace_back(option.name);
  return names;
}

// What was wrong with the option getopt_long just refused; `typed` is the
// argument it was reading.
std::string Problem(int answer, std::span<const CommandLineOption> options, const std::string& typed) {
  // A known long option went wrong by its value: it lacks one it needs, or
  // has one it does not take. (Not every getopt_long answers the second
  // with '?': BSD's, which mingw-w64 has, answers ':'.)
  if (optopt >= FirstLongKey) {
    const CommandLineOption& option = options[static_cast<std::size_t>(optopt - FirstLongKey)];
    return LongName(option) + (option.TakesValue() ? " needs a value" : " takes no value");
  }
  const std::string name = optopt != 0 ? std::string{'-', static_cast<char>(optopt)} : typed.substr(0, typed.find('='));
  if (answer == ':') return name + " needs a value";
  return "unknown option " + name;
}

}  // namespace

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args, std::span<const CommandLineOption> options,
                                   bool stopAtOperand) {
  // A leading ':' has getopt_long print nothing and tell a missing value apart.
  std::string letters = stopAtOperand ? "+:" : ":";
  std::vector<option> longOptions;
  for (std::size_t i = 0; i < options.size(); ++i) {
    const CommandLineOption& o = options[i];
    if (o.name != nullptr)
      longOptions.push_back(
          {o.name, o.TakesValue() ? required_argument : no_argument, nullptr, FirstLongKey + static_cast<int>(i)});
    if (o.letter != 0) letters += o.TakesValue() ? std::string{o.letter, ':'} : std::string{o.letter};
  }
  longOptions.push_back({});

  // getopt_long reorders the vector it reads: it gets copies.
  std::vector<std::string> words{"program"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());

  ParsedCommandLine parsed;
  optind = 0;  // a fresh scan, also of glibc's own state
  opterr = 0;
  for (int answer; (answer = getopt_long(argc, argv.data(), letters.c_str(), longOptions.data(), nullptr)) != -1;) {
    if (answer == '?' || answer == ':') {
      const std::string typed = argv[optind - 1];
      parsed.error = Problem(answer, options, typed);
      if (optopt == 0 && typed.starts_with("--")) {
        const std::vector<std::string_view> names = LongNames(options);
        if (auto meant = NearestName(std::string_view(typed).substr(2, typed.find('=') - 2), names))
          parsed.meant = "--" + *meant;
      }
      return parsed;
    }
    std::size_t index = 0;
    if (answer >= FirstLongKey) {
      index = static_cast<std::size_t>(answer - FirstLongKey);
    } else {
      while (options[index].letter != answer) ++index;
    }
    parsed.items.push_back({index, optarg != nullptr ? optarg : ""});
  }
  for (int i = optind; i < argc; ++i) parsed.operands.emplace_back(argv[i]);
  return parsed;
}

bool Names(std::string_view names, const CommandLineOption& option) {
  const std::string_view own =
      option.name != nullptr ? std::string_view(option.name) : std::string_view(&option.letter, 1);
  for (std::size_t start = 0; start < names.size();) {
    const std::size_t end = std::min(names.find(' ', start), names.size());
    if (names.substr(start, end - start) == own) return true;
    start = end + 1;
  }
  return false;
}

std::optional<std::string> NearestName(std::string_view typed, std::span<const std::string_view> names) {
  if (typed.empty()) return std::nullopt;
  const auto begun = [typed](std::string_view name) { return name.starts_with(typed); };
  if (std::count_if(names.begin(), names.end(), begun) == 1)
    return std::string(*std::find_if(names.begin(), names.end(), begun));
  std::optional<std::string_view> nearest;
  std::size_t least = std::min<std::size_t>(3, typed.size());
  bool tied = false;
  for (const std::string_view name : names) {
    const std::size_t distance = EditDistance(typed, name);
    if (distance < least) {
      least = distance;
      nearest = name;
      tied = false;
    } else if (distance == least && nearest) {
      tied = tied || name != *nearest;
    }
  }
  if (!nearest || tied) return std::nullopt;
  return std::string(*nearest);
}

std::string DidYouMean(const std::string& name) { return "did you mean \"" + name + "\"?"; }

std::string OptionSpelling(const CommandLineOption& option) {
  std::string spelling;
  if (option.letter != 0) spelling = std::string{'-', option.letter};
  if (option.letter != 0 && option.name != nullptr) spelling += ", ";
  if (option.name != nullptr) spelling += LongName(option);
  if (option.TakesValue()) spelling += std::string(" ") + option.value;
  return spelling;
}

std::string HelpList(std::span<const HelpEntry> entries, std::size_t column, std::size_t indent) {
  const std::string under(column, ' ');
  std::string text;
  for (const HelpEntry& entry : entries) {
    if (entry.heading != nullptr) text += std::string(entry.heading) + "\n";
    std::string line = std::string(indent, ' ') + entry.spelling;
    // At least one space between the spelling and its text.
    if (line.size() + 1 > column) {
      text += line + "\n";
      line = under;
    }
    line.resize(column, ' ');
    std::string_view help = entry.help;
    for (std::size_t end; (end = help.find('\n')) != std::string_view::npos; help.remove_prefix(end + 1)) {
      text += line;
      text += help.substr(0, end);
      text += '\n';
      line = under;
    }
    text += line;
    text += help;
    text += '\n';
  }
  return text;
}

std::string OptionHelp(std::span<const CommandLineOption> options, std::size_t column) {
  std::vector<HelpEntry> entries;
  for (const CommandLineOption& option : options)
    if (option.help != nullptr) entries.push_back({OptionSpelling(option), option.help, option.heading});
  return HelpList(entries, column);
}

}  // namespace qvr::platform
