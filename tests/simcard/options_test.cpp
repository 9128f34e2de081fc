// The simulator's command line: which setting of the card each option fills,
// and the lines it refuses.
#include <gtest/gtest.h>

#include <functional>

#include "simcard/sim/options.h"
#include "tests/simcard/case_name.h"

namespace qvr::simcard {
namespace {

// One accepted command line together with the checks its parsed result must pass. `check` runs
// only once parsing has returned no error.
struct AcceptedLine {
  std::vector<std::string> args;
  std::function<void(const ParsedOptions&)> check;
};

class AcceptedOptions : public ::testing::TestWithParam<AcceptedLine> {};

TEST_P(AcceptedOptions, SetWhatTheyName) {
  const ParsedOptions parsed = ParseOptions(GetParam().args);
  // `error` is an optional message; printing it shows why a line meant to be accepted was refused.
  ASSERT_FALSE(parsed.error) << *parsed.error;
  GetParam().check(parsed);
}

// Test names join the case index with CaseName of the arguments. The index keeps the names
// distinct and gives the empty line a non-empty name.
INSTANTIATE_TEST_SUITE_P(
    Lines, AcceptedOptions,
    ::testing::Values(
        AcceptedLine{{},
                     [](const ParsedOptions& o) {
                       // With no arguments the settings hold the defaults: firmware status 4,
                       // version 1.0.0, card state 1, a 300 ms restart time, no start reply delay,
                       // and no refusal, corruption, silence, PCI route or group.
                       EXPECT_EQ(o.settings.firmwareStatus, 4);
                       EXPECT_EQ(o.settings.firmwareVersion.major, 1);
                       EXPECT_EQ(o.settings.firmwareVersion.minor, 0);
                       EXPECT_EQ(o.settings.firmwareVersion.patch, 0);
                       EXPECT_EQ(o.settings.cardState, 1u);
                       EXPECT_EQ(o.settings.restartTime.count(), 300);
                       EXPECT_FALSE(o.settings.refuseBlock);
                       EXPECT_FALSE(o.settings.corruptBlock);
                       EXPECT_EQ(o.settings.startReplyDelay.count(), 0);
                       EXPECT_FALSE(o.settings.stopAnsweringAfter);
                       EXPECT_FALSE(o.settings.pciRoute);
                       EXPECT_FALSE(o.settings.group);
                       EXPECT_FALSE(o.statusCommand);
                     }},
        AcceptedLine{{"--status", "3", "--version", "2.10.255"},
                     [](const ParsedOptions& o) {
                       // --status and a three-part version fill separate fields. 255 is accepted
                       // as a version part, while 256 is refused below.
                       EXPECT_EQ(o.settings.firmwareStatus, 3);
                       EXPECT_EQ(o.settings.firmwareVersion.major, 2);
                       EXPECT_EQ(o.settings.firmwareVersion.minor, 10);
                       EXPECT_EQ(o.settings.firmwareVersion.patch, 255);
                     }},
        AcceptedLine{{"--version=0.0.7"},
                     [](const ParsedOptions& o) { EXPECT_EQ(o.settings.firmwareVersion.patch, 7); }},
        AcceptedLine{{"--firmware-version", "3.4.5"},
                     [](const ParsedOptions& o) {
                       EXPECT_EQ(o.settings.firmwareVersion.major, 3);
                       EXPECT_EQ(o.settings.firmwareVersion.minor, 4);
                       EXPECT_EQ(o.settings.firmwareVersion.patch, 5);
                       // --firmware-version sets the same fields as --version with a value, but
                       // never sets showVersion. --version sets showVersion only with no value
                       // after it, as in "--pci --version". "--version --pci" is refused.
                       EXPECT_FALSE(o.showVersion);
                     }},
        AcceptedLine{{"--firmware-version=0.0.9"},
                     [](const ParsedOptions& o) { EXPECT_EQ(o.settings.firmwareVersion.patch, 9); }},
        AcceptedLine{{"--version"}, [](const ParsedOptions& o) { EXPECT_TRUE(o.showVersion); }},
        AcceptedLine{{"--pci", "--version"}, [](const ParsedOptions& o) { EXPECT_TRUE(o.showVersion); }},
        AcceptedLine{{"--card-state", "0x201"},
                     [](const ParsedOptions& o) { EXPECT_EQ(o.settings.cardState, 0x201u); }},
        AcceptedLine{{"--card-state", "0"}, [](const ParsedOptions& o) { EXPECT_EQ(o.settings.cardState, 0u); }},
        AcceptedLine{{"--refuse-block", "0x1a85"},
                     [](const ParsedOptions& o) { EXPECT_EQ(o.settings.refuseBlock, 0x1a85u); }},
        AcceptedLine{{"--refuse-block", "0"}, [](const ParsedOptions& o) { EXPECT_EQ(o.settings.refuseBlock, 0u); }},
        AcceptedLine{{"--corrupt-block", "0x9005"},
                     [](const ParsedOptions& o) { EXPECT_EQ(o.settings.corruptBlock, 0x9005u); }},
        AcceptedLine{{"--corrupt-block=0x3ffff"},
                     [](const ParsedOptions& o) { EXPECT_EQ(o.settings.corruptBlock, 0x3FFFFu); }},
        AcceptedLine{{"--start-reply-delay-ms", "9000"},
                     [](const ParsedOptions& o) {
                       // 9000 ms is accepted, while 60001 and -1 are refused below.
                       EXPECT_EQ(o.settings.startReplyDelay.count(), 9000);
                       EXPECT_EQ(o.settings.replyDelay.count(), 0) << "the other commands' delay stays";
                     }},
        AcceptedLine{{"--stop-answering-after", "0"},
                     [](const ParsedOptions& o) { EXPECT_EQ(o.settings.stopAnsweringAfter, 0u); }},
        AcceptedLine{{"--restart-ms", "0", "--reprogram", "2", "--reply-delay-us", "1500"},
                     [](const ParsedOptions& o) {
                       // Zero is a valid restart time.
                       EXPECT_EQ(o.settings.restartTime.count(), 0);
                       EXPECT_EQ(o.settings.reprogram, 2u);
                       EXPECT_EQ(o.settings.replyDelay.count(), 1500);
                     }},
        AcceptedLine{{"--flash", "a.q37", "--flash-out", "out.bin"},
                     [](const ParsedOptions& o) {
                       // --flash takes a non-empty path and may be combined with --flash-out. The
                       // refused lines show it cannot be combined with --status, or with --version
                       // or --firmware-version given a value.
                       EXPECT_EQ(o.settings.flashFile, "a.q37");
                       EXPECT_EQ(o.settings.flashOut, "out.bin");
                     }},
        AcceptedLine{{"--pci", "--never-restart", "--no-magic"},
                     [](const ParsedOptions& o) {
                       // These three are flags only; written with =value, as in --pci=1, they are
                       // refused.
                       EXPECT_TRUE(o.settings.pciRoute);
                       EXPECT_TRUE(o.settings.neverRestart);
                       EXPECT_TRUE(o.settings.noMagic);
                     }},
        AcceptedLine{{"--group", "qvr"}, [](const ParsedOptions& o) { EXPECT_EQ(o.settings.group, "qvr"); }},
        AcceptedLine{{"--group=61234"}, [](const ParsedOptions& o) { EXPECT_EQ(o.settings.group, "61234"); }},
        AcceptedLine{{"--help"}, [](const ParsedOptions& o) { EXPECT_TRUE(o.help); }},
        AcceptedLine{{"status"}, [](const ParsedOptions& o) { EXPECT_TRUE(o.statusCommand); }}),
    [](const auto& info) { return std::to_string(info.index) + "_" + test::CaseName(info.param.args); });

class RefusedOptions : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(RefusedOptions, GiveAReason) {
  const ParsedOptions parsed = ParseOptions(GetParam());
  // Every refusal must carry a non-empty reason.
  ASSERT_TRUE(parsed.error);
  EXPECT_FALSE(parsed.error->empty());
}

// A version needs exactly three unsigned decimal parts of at most 255. --status must lie within 0
// to 255, --card-state must fit 32 bits, and block offsets must stay below 0x40000. A number with
// trailing text, an empty value, a missing value, an unknown option and "status" followed by an
// option are all refused.
INSTANTIATE_TEST_SUITE_P(
    Lines, RefusedOptions,
    ::testing::Values(
        std::vector<std::string>{"--version", "1.2"}, std::vector<std::string>{"--version", "1.2.3.4"},
        std::vector<std::string>{"--version", "1.256.0"}, std::vector<std::string>{"--version", "a.b.c"},
        std::vector<std::string>{"--version", "1..2"}, std::vector<std::string>{"--version", "+1.2.3"},
        std::vector<std::string>{"--status", "256"}, std::vector<std::string>{"--status", "-1"},
        std::vector<std::string>{"--restart-ms", "12x"}, std::vector<std::string>{"--restart-ms", ""},
        std::vector<std::string>{"--card-state", "0x"}, std::vector<std::string>{"--card-state", "4294967296"},
        std::vector<std::string>{"--refuse-block", "0x40000"}, std::vector<std::string>{"--corrupt-block", "0x40000"},
        std::vector<std::string>{"--corrupt-block"}, std::vector<std::string>{"--start-reply-delay-ms", "60001"},
        std::vector<std::string>{"--start-reply-delay-ms", "-1"}, std::vector<std::string>{"--reply-delay-us"},
        std::vector<std::string>{"--frobnicate"}, std::vector<std::string>{"frobnicate"},
        std::vector<std::string>{"--pci=1"}, std::vector<std::string>{"--flash", ""},
        std::vector<std::string>{"--group", ""}, std::vector<std::string>{"--group"},
        std::vector<std::string>{"--flash", "a.q37", "--status", "1"},
        std::vector<std::string>{"--version", "1.0.0", "--flash", "a.q37"},
        std::vector<std::string>{"--firmware-version", "1.2"}, std::vector<std::string>{"--firmware-version"},
        std::vector<std::string>{"--flash", "a.q37", "--firmware-version", "1.0.0"},
        std::vector<std::string>{"--version", "--pci"}, std::vector<std::string>{"status", "--pci"}),
    [](const auto& info) { return std::to_string(info.index) + "_" + test::CaseName(info.param); });

}  // namespace
}  // namespace qvr::simcard
