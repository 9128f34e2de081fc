// The qvr-image command: its arguments, exit status and reports.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/help_names.h"
#include "tests/support/image_test_support.h"
#include "tests/support/process.h"
#include "tools/image_command_line.h"
#include "tools/image_maker.h"

namespace qvr {
namespace {

// Exit status and the two output streams of one run, kept apart.
struct ToolRun {
  int status = -1;
  std::string out, err;
};

// `text` split at spaces; single quotes group.
std::vector<std::string> Words(const std::string& text) {
  // For example "pack --onto 'a b'  -o x" gives pack, --onto, a b, -o and x, with the space inside
  // the quotes kept.
  std::vector<std::string> words;
  std::string word;
  bool inWord = false, quoted = false;
  for (const char c : text) {
    // A quote is dropped and only toggles grouping; it also starts a word, so '' gives an empty
    // argument.
    if (c == '\'') {
      quoted = !quoted;
      inWord = true;
    } else if (c == ' ' && !quoted) {
      // inWord is false after the first space, so a run of spaces yields no empty words.
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  // The last word has no space after it and is flushed here.
  if (inWord) words.push_back(word);
  return words;
}

// Each test gets its own folder from ImageTest, and the tool runs there, so relative names like
// x.q37 land in it.
class ImageTool : public test::ImageTest {
 protected:
  // Runs qvr-image in the test's folder with `args` (words as a shell reads
  // them, single quotes only). A run that hangs is ended after a generous bound.
  ToolRun Tool(const std::string& args) {
    // With standard error kept separate, tests can check the usage on err and reports on out.
    const test::ProgramRun run = test::RunProgram(
        QVR_IMAGE_TOOL, Words(args),
        {.workingDirectory = dir_.Path().string(), .separateStandardError = true, .limit = std::chrono::seconds(60)});
    return {run.exitCode, run.output, run.standardError};
  }
};

class ImageToolUsage : public ImageTool, public testing::WithParamInterface<const char*> {};

// x.q37 is the output most cases name, so its absence shows that a refused command writes nothing.
TEST_P(ImageToolUsage, BadArgumentsExitWithTwoAndTheUsage) {
  const ToolRun run = Tool(GetParam());
  EXPECT_EQ(run.status, 2) << GetParam();
  EXPECT_NE(run.err.find("usage: qvr-image make"), std::string::npos) << GetParam();
  EXPECT_FALSE(std::filesystem::exists(PathOf("x.q37"))) << GetParam();
}

// The cases cover missing or extra words, out-of-range values such as status 256 or -1 and a
// version part of 256, malformed numbers, both version options together, and sizes the image maker
// refuses. Names use the index because the argument texts hold characters that gtest names cannot.
INSTANTIATE_TEST_SUITE_P(
    Image, ImageToolUsage,
    testing::Values("", "frobnicate", "make", "make -o", "make -o x.q37 extra", "make --status 256 -o x.q37",
                    "make --status -1 -o x.q37", "make --version 1.2 -o x.q37", "make --version 1.2.256 -o x.q37",
                    "make --version 1.x.3 -o x.q37", "make --firmware-version 1.2 -o x.q37",
                    "make --firmware-version 1.0.0 --version 1.0.0 -o x.q37", "make --version -o x.q37",
                    "make --size 0x802F -o x.q37", "make --size 0x40001 -o x.q37", "make --size lots -o x.q37",
                    "make --kernel-copy --size 0x3F000 -o x.q37", "make --date 'a date far too long' -o x.q37",
                    "make --colour -o x.q37", "info", "info a b", "info --all x.q37", "pack --image x.q37 -o y",
                    "pack --onto x -o y", "pack --image x.q37 --onto y"),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// Help asked for at the top level prints the usage on stdout, covering pack as well as make.
TEST_F(ImageTool, HelpExitsWithZero) {
  const ToolRun run = Tool("--help");
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("usage: qvr-image make"), std::string::npos);
  EXPECT_NE(run.out.find("pack"), std::string::npos);
}

// Every option of the program's tables, as the tables have them.
TEST_F(ImageTool, HelpNamesEveryOption) {
  const ToolRun run = Tool("--help");
  EXPECT_EQ(run.status, 0);
  // OptionsLeftOut lists the table's options that are absent from the help text, so an empty list
  // means none is missing.
  EXPECT_EQ(test::OptionsLeftOut(run.out, tool::OptionRows()), std::vector<std::string>{}) << run.out;
}

struct MistypedCase {
  const char* args;
  const char* said;  // the lines before the synopsis
};

class ImageToolMistyped : public ImageTool, public testing::WithParamInterface<MistypedCase> {};

// A mistyped command or option: the usage error, the name it was likely
// meant to be on a line of its own when one is near, and the synopsis.
TEST_P(ImageToolMistyped, NamesTheLikelyOne) {
  // Nothing goes to stdout; stderr must be exactly the error lines followed by the whole usage
  // text.
  const ToolRun run = Tool(GetParam().args);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, GetParam().said + tool::ImageUsageText()) << GetParam().args;
}

// hlep gets help as a command name, while names with nothing near them, frobnicate and --colour,
// get no suggestion line.
INSTANTIATE_TEST_SUITE_P(
    Image, ImageToolMistyped,
    testing::Values(MistypedCase{"mkae -o x.q37", "qvr-image: unknown command mkae\ndid you mean \"make\"?\n"},
                    MistypedCase{"hlep", "qvr-image: unknown command hlep\ndid you mean \"help\"?\n"},
                    MistypedCase{"--verison", "qvr-image: unknown option --verison\ndid you mean \"--version\"?\n"},
                    MistypedCase{"make --stauts 3 -o x.q37",
                                 "qvr-image: unknown option --stauts\ndid you mean \"--status\"?\n"},
                    MistypedCase{"pack --ontoo x --image y.q37 -o z",
                                 "qvr-image: unknown option --ontoo\ndid you mean \"--onto\"?\n"},
                    MistypedCase{"frobnicate", "qvr-image: unknown command frobnicate\n"},
                    MistypedCase{"make --colour -o x.q37", "qvr-image: unknown option --colour\n"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// Help goes to stdout with exit 0 wherever it appears, even in pack -o x --help, where the
// required --image and --onto are missing.
TEST_F(ImageTool, EveryCommandTakesHelp) {
  for (const char* args : {"-h", "help", "make --help", "info --help", "pack -o x --help"}) {
    const ToolRun run = Tool(args);
    EXPECT_EQ(run.status, 0) << args;
    EXPECT_NE(run.out.find("usage: qvr-image make"), std::string::npos) << args;
    EXPECT_EQ(run.err, "") << args;
  }
}

struct MadeCase {
  const char* args;
  const char* report;  // the lines after the diagnostics
  const char* diagnostics;
};

// Test names carry the case; values print as its name.
inline void PrintTo(const MadeCase& c, std::ostream* os) { *os << c.args; }

class ImageToolMake : public ImageTool, public testing::WithParamInterface<MadeCase> {};

TEST_P(ImageToolMake, MakesAnImageThatInfoReportsValid) {
  const MadeCase& c = GetParam();
  // make must succeed, and info of the result must print the source line, the validation
  // diagnostics, then the report.
  ASSERT_EQ(Tool(std::string("make ") + c.args + " -o made.q37").status, 0);
  const ToolRun run = Tool("info made.q37");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, std::string("source: S-record file\n") + c.diagnostics + c.report);
}

// The first case shows the defaults: status 4, version 1.0.0 and size 0x10000. Options take =value
// as well as a separate word, status 7 has no name, and --firmware-version sets the same version
// that --version does.
INSTANTIATE_TEST_SUITE_P(
    Image, ImageToolMake,
    testing::Values(MadeCase{"",
                             "loaded length: 0x10000 (65536 bytes)\nrecord: 0x8000\nstatus: Full Release (4)\n"
                             "version: 1.0.0\nbuild: on  Dec 11 2026  at  12:00:00\nsignature: unsigned\nvalid\n",
                             "Kernel Not Present\n"},
                    MadeCase{"--status 2 --version 1.0.12 --date 'Jan  2 2027' --time 01:02:03 --size 0x9001 --seed 5",
                             "loaded length: 0x9001 (36865 bytes)\nrecord: 0x8000\nstatus: Alpha Test (2)\n"
                             "version: 1.0.12\nbuild: on  Jan  2 2027  at  01:02:03\nsignature: unsigned\nvalid\n",
                             "Kernel Not Present\n"},
                    MadeCase{"--kernel --status=7 --size=131072",
                             "loaded length: 0x20000 (131072 bytes)\nrecord: 0x8000\nstatus: Unknown (7)\n"
                             "version: 1.0.0\nbuild: on  Dec 11 2026  at  12:00:00\nsignature: unsigned\nvalid\n",
                             "Kernel Present\nKernel Copy not found\n"},
                    MadeCase{"--kernel-copy --version 255.254.253",
                             "loaded length: 0x14000 (81920 bytes)\nrecord: 0x8000\nstatus: Full Release (4)\n"
                             "version: 255.254.253\nbuild: on  Dec 11 2026  at  12:00:00\nsignature: unsigned\nvalid\n",
                             "Kernel Present\nKernel Copy present\n"},
                    MadeCase{"--firmware-version 3.4.5",
                             "loaded length: 0x10000 (65536 bytes)\nrecord: 0x8000\nstatus: Full Release (4)\n"
                             "version: 3.4.5\nbuild: on  Dec 11 2026  at  12:00:00\nsignature: unsigned\nvalid\n",
                             "Kernel Not Present\n"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(ImageTool, MakeIsDeterministicFromTheSeed) {
  ASSERT_EQ(Tool("make --seed 3 -o a.q37").status, 0);
  ASSERT_EQ(Tool("make --seed 3 -o b.q37").status, 0);
  ASSERT_EQ(Tool("make --seed 4 -o c.q37").status, 0);
  EXPECT_EQ(Read(PathOf("a.q37")), Read(PathOf("b.q37")));
  EXPECT_NE(Read(PathOf("a.q37")), Read(PathOf("c.q37")));
  // The tool's file equals ToSRecords of MakeImage with the same seed, so the command adds nothing
  // to the library's output.
  EXPECT_EQ(Read(PathOf("a.q37")), tool::ToSRecords(tool::MakeImage({.seed = 3})));
}

struct FailedInfoCase {
  const char* name;
  std::string file;
  std::string ending;  // how the report ends; '@' stands for the file name
};

// Test names carry the case; values print as its name.
inline void PrintTo(const FailedInfoCase& c, std::ostream* os) { *os << c.name; }

// Sixteen erased bytes of a record's text, as they are shown.
const std::string Escaped16 = [] {
  // The lambda runs once during static initialisation, and since it comes first in this file, it
  // builds the text before FailedInfo uses it.
  std::string text;
  for (int i = 0; i < 16; ++i) text += "\\xFF";
  return text;
}();

// LoadError fails its record's checksum while loading. ValidationError loads, but its extra record
// puts two bytes at 0x8010 inside the good image, so the image checksum fails. NoRecord loads
// nothing, so the record fields read as erased bytes: 255 and escaped 0xFF texts. In
// RecordThenAZeroByteAndJunk the loaded length 0x8002 is the record's address 0x8000 plus its two
// data bytes. TrailerThatDoesNotFit has a trailer whose length field exceeds the 100 bytes before
// it.
const FailedInfoCase FailedInfo[] = {
    {"LoadError", "S1050000FFFFFF\n", "Checksum fail in <@> (302):\nS1050000FFFFFF\n\n"},
    {"ValidationError", tool::ToSRecords(tool::MakeImage({})) + "S1058010AABB05\n", "Checksum error: Generated = "},
    {"NoRecord", "",
     "loaded length: 0x0 (0 bytes)\nrecord: 0x8000\nstatus: Unknown (255)\nversion: 255.255.255\n"
     "build: on  " +
         Escaped16 + "  at  " + Escaped16 + "\nNo checksum block found\n"},
    // A program is not read as S-records.
    {"BinaryWithoutImage",
     std::string("\x7F"
                 "ELF\0\0\0",
                 8),
     "source: a program that carries no image\n"},
    // A line that would clear the screen, colour and forge a line of its own.
    {"ControlCharactersInALine", "\x1b[2J\x1b[31mS1\rvalid\n",
     "Invalid line in <@>:\n\\x1B[2J\\x1B[31mS1\\x0Dvalid\n\n"},
    {"RecordThenAZeroByteAndJunk", std::string("S1058000AABB15\0\x01junk\xFF\n", 22),
     "loaded length: 0x8002 (32770 bytes)\nrecord: 0x8000"},
    {"TrailerThatDoesNotFit",
     std::string(100, 'x') + "\x8C\x4A\x8D\xAA" + std::string("\x01\x00\x00\x01\x00\x80\x00\x00", 8),
     "the loader takes <@> as carrying no image\n"},
};

class ImageToolInfo : public ImageTool, public testing::WithParamInterface<FailedInfoCase> {};

// A file that info cannot load, validate or find a record in ends with exit status 1.
TEST_P(ImageToolInfo, FailuresExitWithOne) {
  const FailedInfoCase& c = GetParam();
  Write("file", c.file);
  const ToolRun run = Tool("info file");
  EXPECT_EQ(run.status, 1);
  std::string ending = c.ending;
  // '@' becomes file, the name written above.
  if (const auto at = ending.find('@'); at != std::string::npos) ending.replace(at, 1, "file");
  // An ending with a final newline must close the output; otherwise it may appear anywhere in it.
  if (c.ending.back() == '\n') {
    ASSERT_GE(run.out.size(), ending.size()) << run.out;
    EXPECT_EQ(run.out.substr(run.out.size() - ending.size()), ending);
  } else {
    EXPECT_NE(run.out.find(ending), std::string::npos) << run.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Image, ImageToolInfo, testing::ValuesIn(FailedInfo),
                         [](const auto& info) { return std::string(info.param.name); });

// A record's build texts come from the file: an escape sequence in them is
// shown, not obeyed.
TEST_F(ImageTool, InfoShowsControlCharactersOfTheRecordWrittenOut) {
  // Words splits only at spaces, so the escape, BEL and carriage-return bytes reach make inside
  // the date and time arguments.
  ASSERT_EQ(Tool("make --date \x1b[2J\x1b]0;x\a --time 12:00\r -o odd.q37").status, 0);
  const ToolRun run = Tool("info odd.q37");
  EXPECT_EQ(run.status, 0) << run.out;
  // Each control byte appears as \x followed by two upper-case hex digits.
  EXPECT_NE(run.out.find("build: on  \\x1B[2J\\x1B]0;x\\x07  at  12:00\\x0D\n"), std::string::npos) << run.out;
}

// Also for a FIFO that nothing writes to, at once.
TEST_F(ImageTool, InfoOfAFileThatCannotBeOpenedGivesTheLoadersMessage) {
  const std::string special = NotARegularFile("fifo.q37");
  const struct {
    std::string file;
    std::string out;
  } cases[] = {{"missing.q37", "Could not open <missing.q37> - No such file or directory\n"},
               {special, "Could not open <" + special + "> - Not a regular file\n"}};
  for (const auto& c : cases) {
    // The quotes keep the path one argument even if it holds spaces.
    const ToolRun run = Tool("info '" + c.file + "'");
    EXPECT_EQ(run.status, 1) << c.file;
    // The loader's message goes to stdout, naming the file and the system's reason.
    EXPECT_EQ(run.out, c.out);
  }
}

TEST_F(ImageTool, PackedProgramStillRunsAndCarriesTheImage) {
  ASSERT_EQ(Tool("make --kernel-copy --version 2.3.4 -o image.q37").status, 0);
  // The program is qvr-image itself; ".exe", so that Windows runs it too.
  std::filesystem::copy_file(QVR_IMAGE_TOOL, PathOf("program.exe"));
  ASSERT_EQ(Tool("pack --image image.q37 --onto program.exe -o packed.exe").status, 0);
  // The source line gives the trailer's length and record offset; the kernel copy makes the image
  // 0x14000 bytes long.
  EXPECT_EQ(Tool("info packed.exe").out,
            "source: carried image (trailer length 0x14000, record offset 0x8000)\n"
            "Kernel Present\nKernel Copy present\n"
            "loaded length: 0x14000 (81920 bytes)\nrecord: 0x8000\nstatus: Full Release (4)\n"
            "version: 2.3.4\nbuild: on  Dec 11 2026  at  12:00:00\nsignature: unsigned\nvalid\n");
  // The appended image and trailer must not stop the program from running.
  const test::ProgramRun packed = test::RunProgram(PathOf("packed.exe"), {"--help"});
  EXPECT_EQ(packed.exitCode, 0);
  EXPECT_NE(packed.output.find("usage: qvr-image make"), std::string::npos) << packed.output;

  // Packing onto the packed program replaces its image.
  ASSERT_EQ(Tool("make --version 5.6.7 -o second.q37").status, 0);
  ASSERT_EQ(Tool("pack --image second.q37 --onto packed.exe -o repacked.exe").status, 0);
  // The size is the bare program plus the new 0x10000-byte image and the 12-byte trailer, so the
  // first image and its trailer are gone.
  EXPECT_EQ(std::filesystem::file_size(PathOf("repacked.exe")),
            std::filesystem::file_size(QVR_IMAGE_TOOL) + 0x10000 + 12);
  const ToolRun run = Tool("info repacked.exe");
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("version: 5.6.7\n"), std::string::npos);
}

TEST_F(ImageTool, PackRefusesAnInvalidImageUnlessForced) {
  Write("program", "program");
  Write("bad.q37", tool::ToSRecords(tool::MakeImage({})) + "S1058010AABB05\n");
  // The validation failure prints its diagnostics on stdout and exits with 1, writing nothing.
  ToolRun run = Tool("pack --image bad.q37 --onto program -o out");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("Checksum error: Generated = "), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(PathOf("out")));

  run = Tool("pack --image bad.q37 --onto program -o out --force");
  EXPECT_EQ(run.status, 0);
  // --force packs it anyway as 7 program bytes, the 0x10000-byte image and the 12-byte trailer;
  // info of the result still fails validation.
  EXPECT_EQ(Read(PathOf("out")).size(), 7 + 0x10000 + 12);
  EXPECT_EQ(Tool("info out").status, 1);

  Write("broken.q37", "garbage\n");
  // --force does not get past a file that fails to load as S-records.
  run = Tool("pack --image broken.q37 --onto program -o out2 --force");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "Invalid line in <broken.q37>:\ngarbage\n\n");
  EXPECT_FALSE(std::filesystem::exists(PathOf("out2")));

  ASSERT_EQ(Tool("make -o good.q37").status, 0);
  // A missing program is named on stderr, with exit status 1.
  run = Tool("pack --image good.q37 --onto missing -o out3");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("missing"), std::string::npos);
}

}  // namespace
}  // namespace qvr
