// Command lines through the C library's getopt_long, and their help lines.
#include "platform/command_line.h"

#include <getopt.h>

#include <string_view>

namespace qvr::platform {

namespace {

// getopt_long's answer for the long spelling of option i is FirstLongKey + i,
// above every letter.
constexpr int FirstLongKey = 256;

std::string LongName(const CommandLineOption& option) { return std::string("--") + option.name; }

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
      parsed.error = Problem(answer, options, argv[optind - 1]);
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

std::string OptionSpelling(const CommandLineOption& option) {
  std::string spelling;
  if (option.letter != 0) spelling = std::string{'-', option.letter};
  if (option.letter != 0 && option.name != nullptr) spelling += ", ";
  if (option.name != nullptr) spelling += LongName(option);
  if (option.TakesValue()) spelling += std::string(" ") + option.value;
  return spelling;
}

std::string HelpList(std::span<const HelpEntry> entries, std::size_t column) {
  const std::string indent(column, ' ');
  std::string text;
  for (const HelpEntry& entry : entries) {
    if (entry.heading != nullptr) text += std::string(entry.heading) + "\n";
    std::string line = "  " + entry.spelling;
    // At least one space between the spelling and its text.
    if (line.size() + 1 > column) {
      text += line + "\n";
      line = indent;
    }
    line.resize(column, ' ');
    std::string_view help = entry.help;
    for (std::size_t end; (end = help.find('\n')) != std::string_view::npos; help.remove_prefix(end + 1)) {
      text += line;
      text += help.substr(0, end);
      text += '\n';
      line = indent;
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
