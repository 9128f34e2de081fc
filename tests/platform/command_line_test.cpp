// Command lines as the tools read them: options through getopt_long, the
// numbers and versions their values hold, and the help made from a table.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/number_text.h"
#include "platform/command_line.h"

namespace qvr {
namespace {

struct NumberCase {
  const char* text;
  std::uint32_t limit;
  std::optional<std::uint32_t> value;
};

class Numbers : public testing::TestWithParam<NumberCase> {};

TEST_P(Numbers, DecimalOrHexWithinTheLimit) {
  EXPECT_EQ(ParseNumber(GetParam().text, GetParam().limit), GetParam().value) << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(Text, Numbers,
                         testing::Values(NumberCase{"0", 10, 0}, NumberCase{"255", 255, 255},
                                         NumberCase{"256", 255, std::nullopt}, NumberCase{"0x1F", 255, 31},
                                         NumberCase{"0X1f", 255, 31}, NumberCase{"0x100", 255, std::nullopt},
                                         NumberCase{"010", 100, 10}, NumberCase{"4294967295", UINT32_MAX, UINT32_MAX},
                                         NumberCase{"4294967296", UINT32_MAX, std::nullopt},
                                         NumberCase{"0x100000000", UINT32_MAX, std::nullopt},
                                         NumberCase{"99999999999999999999999", UINT32_MAX, std::nullopt},
                                         NumberCase{"", 10, std::nullopt}, NumberCase{"0x", 10, std::nullopt},
                                         NumberCase{"-1", 10, std::nullopt}, NumberCase{"+1", 10, std::nullopt},
                                         NumberCase{" 1", 10, std::nullopt}, NumberCase{"1 ", 10, std::nullopt},
                                         NumberCase{"12x", 100, std::nullopt}, NumberCase{"0x-1", 100, std::nullopt}));

struct VersionCase {
  const char* text;
  std::optional<std::uint32_t> packed;  // major << 16 | minor << 8 | patch
};

class Versions : public testing::TestWithParam<VersionCase> {};

TEST_P(Versions, ThreeDecimalBytes) {
  const auto version = ParseVersionText(GetParam().text);
  const auto packed = version ? std::optional<std::uint32_t>(std::uint32_t{version->major} << 16 |
                                                             std::uint32_t{version->minor} << 8 | version->patch)
                              : std::nullopt;
  EXPECT_EQ(packed, GetParam().packed) << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(Text, Versions,
                         testing::Values(VersionCase{"2.10.255", 0x020AFF}, VersionCase{"0.0.0", 0},
                                         VersionCase{"01.2.3", 0x010203}, VersionCase{"1.2", std::nullopt},
                                         VersionCase{"1.2.3.4", std::nullopt}, VersionCase{"1.256.0", std::nullopt},
                                         VersionCase{"1..2", std::nullopt}, VersionCase{"+1.2.3", std::nullopt},
                                         VersionCase{"0x1.2.3", std::nullopt}, VersionCase{"1.2.3 ", std::nullopt},
                                         VersionCase{"a.b.c", std::nullopt}, VersionCase{"", std::nullopt}));

struct LineCase {
  std::vector<std::string> args;
  bool stopAtOperand;
  const char* read;  // "name=value ... | operands ...", or the error
};

constexpr platform::CommandLineOption Table[] = {{"status", 0, "N"}, {"kernel"}, {nullptr, 'o', "OUT"}, {"help", 'h'}};

// What a parse found, in one line.
std::string Read(const platform::ParsedCommandLine& line) {
  if (line.error) return *line.error;
  std::string text;
  for (const auto& item : line.items) {
    const auto& option = Table[item.option];
    text += (option.name != nullptr ? std::string(option.name) : std::string{option.letter}) + "=" + item.value + " ";
  }
  text += "|";
  for (const auto& operand : line.operands) text += " " + operand;
  return text;
}

class CommandLines : public testing::TestWithParam<LineCase> {};

TEST_P(CommandLines, ReadAsGetoptLongReadsThem) {
  EXPECT_EQ(Read(platform::ParseCommandLine(GetParam().args, Table, GetParam().stopAtOperand)), GetParam().read);
}

INSTANTIATE_TEST_SUITE_P(
    Options, CommandLines,
    testing::Values(LineCase{{}, false, "|"}, LineCase{{"--status", "3"}, false, "status=3 |"},
                    LineCase{{"--status=0x10"}, false, "status=0x10 |"}, LineCase{{"--stat", "3"}, false, "status=3 |"},
                    LineCase{{"--status", "--kernel"}, false, "status=--kernel |"},
                    LineCase{{"a", "--kernel", "b"}, false, "kernel= | a b"},
                    LineCase{{"--", "--kernel", "-o"}, false, "| --kernel -o"},
                    LineCase{{"-oout", "-o", "x", "-"}, false, "o=out o=x | -"},
                    LineCase{{"-h", "--help"}, false, "help= help= |"},
                    LineCase{{"--kernel", "-x"}, false, "unknown option -x"},
                    LineCase{{"--status"}, false, "--status needs a value"},
                    LineCase{{"--kernel", "-o"}, false, "-o needs a value"},
                    LineCase{{"--kernel=1"}, false, "--kernel takes no value"},
                    LineCase{{"--frob=2", "--kernel"}, false, "unknown option --frob"},
                    LineCase{{"--kernel", "make", "--status", "1"}, true, "kernel= | make --status 1"},
                    LineCase{{"-h", "make", "-x"}, true, "help= | make -x"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// getopt_long keeps its place between calls: each parse starts afresh, also
// after one that stopped at an error half-way.
TEST(CommandLine, EachParseStartsAfresh) {
  EXPECT_EQ(Read(platform::ParseCommandLine({"--kernel", "a", "-x", "b"}, Table)), "unknown option -x");
  EXPECT_EQ(Read(platform::ParseCommandLine({"--status", "1", "c"}, Table)), "status=1 | c");
}

struct SpellingCase {
  platform::CommandLineOption option;
  const char* spelling;
};

class Spellings : public testing::TestWithParam<SpellingCase> {};

TEST_P(Spellings, NameLetterAndValueAsHelpAndManualPagesWriteThem) {
  EXPECT_EQ(platform::OptionSpelling(GetParam().option), GetParam().spelling);
}

INSTANTIATE_TEST_SUITE_P(Options, Spellings,
                         testing::Values(SpellingCase{{"output", 'o', "FILE"}, "-o, --output FILE"},
                                         SpellingCase{{"status", 0, "N"}, "--status N"},
                                         SpellingCase{{nullptr, 'o', "OUT"}, "-o OUT"},
                                         SpellingCase{{"json", 'j'}, "-j, --json"},
                                         SpellingCase{{"kernel"}, "--kernel"}, SpellingCase{{nullptr, 'h'}, "-h"}));

// Texts at the column, their further lines under them, a spelling too long
// for the column on a line of its own, headings before their group, and a
// row without help left out.
TEST(CommandLine, HelpIsMadeFromTheTable) {
  constexpr platform::CommandLineOption Options[] = {
      {"status", 0, "N", "release status\n(default 4)", "The firmware:"},
      {"version", 0, "MAJOR.MINOR.PATCH"},
      {"firmware-version", 0, "MAJOR.MINOR.PATCH", "firmware version"},
      {"pci", 'p', nullptr, "the PCI route", "The card:"},
  };
  EXPECT_EQ(platform::OptionHelp(Options, 14),
            "The firmware:\n"
            "  --status N  release status\n"
            "              (default 4)\n"
            "  --firmware-version MAJOR.MINOR.PATCH\n"
            "              firmware version\n"
            "The card:\n"
            "  -p, --pci   the PCI route\n");
  // A spelling that leaves no blank before the column goes on a line of its own.
  const platform::HelpEntry tight[] = {{"status N", "x"}, {"statuses1", "y"}};
  EXPECT_EQ(platform::HelpList(tight, 11), "  status N x\n  statuses1\n           y\n");
  // At the margin, as a list of commands.
  EXPECT_EQ(platform::HelpList(tight, 10, 0), "status N  x\nstatuses1 y\n");
}

struct MeantCase {
  const char* typed;
  const char* meant;  // nullptr for no suggestion
};

constexpr std::string_view Words[] = {
    "status", "program", "check", "history", "metrics", "card-state", "card-state-after-run", "json", "no-magic"};

class Nearest : public testing::TestWithParam<MeantCase> {};

// A mistyped name is answered with the one it was likely meant to be; a
// typo that is near none, or as near several, is answered with none.
TEST_P(Nearest, NameWithinTwoEditsOrTheOneItBegins) {
  const auto meant = platform::NearestName(GetParam().typed, Words);
  EXPECT_EQ(meant.value_or("(none)"), GetParam().meant != nullptr ? GetParam().meant : "(none)") << GetParam().typed;
}

// Swapped neighbours, a letter left out, one added, one changed; the one
// name a typed word begins; none near, or three edits away, or sharing no
// letter.
INSTANTIATE_TEST_SUITE_P(
    Names, Nearest,
    testing::Values(MeantCase{"stauts", "status"}, MeantCase{"jsno", "json"}, MeantCase{"metrcis", "metrics"},
                    MeantCase{"prgoram", "program"}, MeantCase{"chek", "check"}, MeantCase{"nomagic", "no-magic"},
                    MeantCase{"checkk", "check"}, MeantCase{"progrem", "program"}, MeantCase{"statu", "status"},
                    MeantCase{"hist", "history"}, MeantCase{"card-stat", "card-state"}, MeantCase{"status", "status"},
                    MeantCase{"card", nullptr}, MeantCase{"frob", nullptr}, MeantCase{"zzztus", nullptr},
                    MeantCase{"statusstatusstatus", nullptr}, MeantCase{"x", nullptr}, MeantCase{"", nullptr}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// Two names as near as each other: neither is offered.
TEST(CommandLine, NoNameWhenTwoAreAsNear) {
  constexpr std::string_view names[] = {"seed", "size"};
  EXPECT_EQ(platform::NearestName("sidd", names), std::nullopt);
  EXPECT_EQ(platform::NearestName("seeds", names), "seed");
  EXPECT_EQ(platform::DidYouMean("--seed"), "did you mean \"--seed\"?");
}

// getopt_long refuses an unknown long option; the parse names the one it was
// likely meant to be, and none for a short option or a value problem.
TEST(CommandLine, UnknownLongOptionNamesTheLikelyOne) {
  EXPECT_EQ(platform::ParseCommandLine({"--kernle"}, Table).meant, "--kernel");
  EXPECT_EQ(platform::ParseCommandLine({"--stauts=3"}, Table).meant, "--status");
  EXPECT_EQ(platform::ParseCommandLine({"--frob"}, Table).meant, std::nullopt);
  EXPECT_EQ(platform::ParseCommandLine({"-x"}, Table).meant, std::nullopt);
  EXPECT_EQ(platform::ParseCommandLine({"--kernel=1"}, Table).meant, std::nullopt);
  EXPECT_EQ(platform::ParseCommandLine({"--status"}, Table).meant, std::nullopt);
}

// A command row names its options by long name, or by letter for an option
// without one; a name is matched whole.
TEST(CommandLine, CommandRowsNameOptions) {
  constexpr platform::CommandLineOption dryRun{.name = "dry-run", .letter = 'n'}, out{.letter = 'o', .value = "OUT"};
  EXPECT_TRUE(platform::Names("force dry-run", dryRun));
  EXPECT_FALSE(platform::Names("force dry", dryRun));
  EXPECT_FALSE(platform::Names("n", dryRun));
  EXPECT_TRUE(platform::Names("o", out));
  EXPECT_FALSE(platform::Names("output", out));
  EXPECT_FALSE(platform::Names("", out));
}

}  // namespace
}  // namespace qvr
