// The loader as a user runs it: copies of qvrload carrying images made with
// the packer, placed outside the build tree, against a card interface memory
// published by the test, with no display.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "app/startup.h"
#include "card/card_interface.h"
#include "image/firmware_image.h"
#include "image/validate.h"
#include "tests/support/process.h"
#include "tests/support/shared_memory_object.h"
#include "tests/support/temp_dir.h"
#include "tools/image_maker.h"

namespace qvr {
namespace {

using test::VersionWord;

// The size of the card memory a test publishes.
constexpr std::size_t CardMemorySize = 0x1000;

enum class Copy { Plain, Carrying, Corrupt };

struct RunCase {
  const char* name;
  Copy copy;
  std::uint8_t status;
  std::optional<std::uint32_t> card;
  std::vector<std::string> parameters;
  int exitCode;
  const char* standardError;  // nullptr: the validation message under "Image Error: "
};

std::ostream& operator<<(std::ostream& out, const RunCase& c) { return out << c.name; }

const RunCase Runs[] = {
    {"NoCard", Copy::Carrying, 4, std::nullopt, {}, 0, "no PCI Card: No PCI Card present\n"},
    {"NoCardWithParameter", Copy::Carrying, 4, std::nullopt, {"StartupCheck"}, 0, "no PCI Card: No PCI Card present\n"},
    {"UpToDateStartupCheckIsSilent", Copy::Carrying, 4, VersionWord(4, 1, 2, 3), {"StartupCheck"}, 0, ""},
    {"UpToDateAnyParameterIsSilent", Copy::Carrying, 4, VersionWord(4, 1, 2, 3), {"--whatever", "x"}, 0, ""},
    {"InvalidImage", Copy::Corrupt, 4, VersionWord(4, 1, 2, 3), {}, 1, nullptr},
    {"InvalidImageWithParameter", Copy::Corrupt, 4, VersionWord(4, 1, 2, 3), {"StartupCheck"}, 1, nullptr},
    {"NoImageFullWindowNeedsAPerson", Copy::Plain, 4, VersionWord(4, 1, 2, 3), {}, 0, NoDisplayText},
    {"Status2FullWindowNeedsAPerson", Copy::Carrying, 2, VersionWord(2, 1, 2, 3), {}, 0, NoDisplayText},
};

// A generous bound for one run of the loader; the countdown alone takes 11 s.
constexpr std::chrono::seconds RunLimit{100};

class LoaderRun : public ::testing::Test {
 protected:
  std::vector<std::uint8_t> Image(std::uint8_t status) {
    tool::ImageSpec spec;
    spec.status = status;
    spec.major = 1;
    spec.minor = 2;
    spec.patch = 3;
    return tool::MakeImage(spec);
  }

  // A copy of qvrload in a folder of its own, outside the build tree.
  std::string MakeCopy(Copy copy, std::uint8_t status) {
    const auto folder = dir_.Path() / "elsewhere" / "bin";
    std::filesystem::create_directories(folder);
    const std::string out = (folder / "loader-copy").string();
    if (copy == Copy::Plain) {
      std::filesystem::copy_file(QVR_LOADER_PATH, out);
      return out;
    }
    auto image = Image(status);
    if (copy == Copy::Corrupt) image[ApplicationRecordOffset + 0x40] ^= 0x01;
    EXPECT_EQ(tool::PackImage(QVR_LOADER_PATH, image, ApplicationRecordOffset, out), std::nullopt);
    if (copy == Copy::Corrupt) validationMessage_ = ValidationMessageOf(image);
    return out;
  }

  static std::string ValidationMessageOf(const std::vector<std::uint8_t>& image) {
    ResetImage();
    std::copy(image.begin(), image.end(), TheImage.Data.begin());
    TheImage.LoadedLength = static_cast<std::uint32_t>(image.size());
    TheImage.CurrentRecord = ApplicationRecordOffset;
    return ValidateImage().value_or("(valid)");
  }

  test::ProgramRun Run(const std::string& program, const std::vector<std::string>& parameters,
                       const std::string& mappingName, test::RunOptions options = {}) {
    options.environment[MappingNameVariable] = mappingName;
    options.environment["QVR_DEVICE_DIR"] = dir_.Path().string();  // no card on the PCI route
    options.environment["DISPLAY"] = std::nullopt;
    options.environment["WAYLAND_DISPLAY"] = std::nullopt;
    options.environment["QT_QPA_PLATFORM"] = std::nullopt;
    options.separateStandardError = true;
    options.limit = RunLimit;
    return test::RunProgram(program, parameters, options);
  }

  // Every library the dynamic loader reported loading, as it logged them.
  static std::string LoaderLog(const std::filesystem::path& folder) {
    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      std::ifstream file(entry.path());
      log.append(std::istreambuf_iterator<char>(file), {});
    }
    return log;
  }

  test::TempDir dir_{"qvr-app"};
  std::string validationMessage_;
};

class LoaderRunCase : public LoaderRun, public ::testing::WithParamInterface<RunCase> {};

TEST_P(LoaderRunCase, ExitCodeAndMessages) {
  const RunCase& c = GetParam();
  std::optional<test::ScopedSharedMemory> card;
  std::string name = "qvr-app-test-absent";
  if (c.card) {
    card.emplace(CardMemorySize, "qvr app test");
    card->PlayCard(*c.card);
    name = card->Name();
  }
  const std::string program = MakeCopy(c.copy, c.status);

  const test::ProgramRun result = Run(program, c.parameters, name);
  EXPECT_EQ(result.exitCode, c.exitCode);
  if (c.standardError != nullptr) {
    EXPECT_EQ(result.standardError, c.standardError);
  } else {
    EXPECT_NE(validationMessage_, "(valid)");
    EXPECT_EQ(result.standardError, "Image Error: " + validationMessage_);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LoaderRunCase, ::testing::ValuesIn(Runs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoaderRun, LogOnCheckOnUpToDateCardNeverLoadsTheWindowModule) {
  test::ScopedSharedMemory card(CardMemorySize, "qvr app test");
  card.PlayCard(VersionWord(4, 1, 2, 3));
  const std::string program = MakeCopy(Copy::Carrying, 4);
  const auto logs = dir_.Path() / "ld";
  std::filesystem::create_directories(logs);

  const test::ProgramRun result =
      Run(program, {"StartupCheck"}, card.Name(),
          {.environment = {{"LD_DEBUG", "libs"}, {"LD_DEBUG_OUTPUT", (logs / "ld").string()}}});
  EXPECT_EQ(result.exitCode, 0);
  const std::string log = LoaderLog(logs);
  EXPECT_NE(log.find("libc.so"), std::string::npos) << "the loader's log is empty";
  EXPECT_EQ(log.find("libqvr_gui.so"), std::string::npos);
  EXPECT_EQ(log.find("libQt6"), std::string::npos);
  // Nothing is programmed, so no signature is checked: no libgcrypt.
  EXPECT_EQ(log.find("libgcrypt"), std::string::npos);
}

// A display that is named but cannot be reached (a log-on before the display
// server is up, a DISPLAY left behind by an ended session): the loader
// neither ends abnormally nor waits for a person, and takes it as no display
// without a word from Qt (no XDG_RUNTIME_DIR either, as at boot).
struct UnreachableCase {
  const char* name;
  Copy copy;
  std::uint8_t status;
  bool card;
  const char* written;
};

TEST_F(LoaderRun, UnreachableDisplayFallsBackToStandardError) {
  int number = 90;
  while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number))) ++number;
  const std::string display = ":" + std::to_string(number);
  const UnreachableCase cases[] = {
      {"no card", Copy::Carrying, 4, false, "no PCI Card: No PCI Card present\n"},
      {"full window", Copy::Carrying, 2, true, NoDisplayText},
  };
  for (const UnreachableCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedSharedMemory card(CardMemorySize, "qvr app test");
    card.PlayCard(VersionWord(c.status, 1, 2, 3));
    const std::string program = MakeCopy(c.copy, c.status);
    const test::ProgramRun result =
        test::RunProgram(program, {},
                         {.environment = {{MappingNameVariable, c.card ? card.Name() : "qvr-app-test-absent"},
                                          {"QVR_DEVICE_DIR", dir_.Path().string()},
                                          {"DISPLAY", display},
                                          {"WAYLAND_DISPLAY", std::nullopt},
                                          {"QT_QPA_PLATFORM", std::nullopt},
                                          {"XDG_RUNTIME_DIR", std::nullopt}},
                          .separateStandardError = true,
                          .limit = RunLimit});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.standardError, c.written);
    std::filesystem::remove_all(dir_.Path() / "elsewhere");
  }
}

// Libraries are never looked for in the folder the loader is started from:
// one planted there is not loaded.
TEST_F(LoaderRun, IgnoresLibrariesInTheWorkingDirectory) {
  test::ScopedSharedMemory card(CardMemorySize, "qvr app test");
  card.PlayCard(VersionWord(4, 1, 2, 3));
  const std::string program = MakeCopy(Copy::Carrying, 4);
  const auto folder = dir_.Path() / "planted";
  std::filesystem::create_directories(folder);
  for (const char* name : {"libc.so.6", "libstdc++.so.6", "libm.so.6", "libgcc_s.so.1"})
    std::ofstream(folder / name) << "not a library";

  const test::ProgramRun result = Run(program, {"StartupCheck"}, card.Name(), {.workingDirectory = folder.string()});
  EXPECT_EQ(result.exitCode, 0) << result.standardError;
  EXPECT_EQ(result.standardError, "");
}

// The compact countdown with no display: offscreen, its comment line on
// standard error and nothing else (none of Qt's notes on starting without a
// display or XDG_RUNTIME_DIR), closing by itself after the eleventh tick
// (about 11 s).
TEST_F(LoaderRun, CountdownRunsOffscreenAndEndsByItself) {
  test::ScopedSharedMemory card(CardMemorySize, "qvr app test");
  card.PlayCard(VersionWord(4, 1, 2, 3));
  const std::string program = MakeCopy(Copy::Carrying, 4);
  const auto logs = dir_.Path() / "ld";
  std::filesystem::create_directories(logs);

  const test::ProgramRun result =
      Run(program, {}, card.Name(),
          {.environment = {
               {"LD_DEBUG", "libs"}, {"LD_DEBUG_OUTPUT", (logs / "ld").string()}, {"XDG_RUNTIME_DIR", std::nullopt}}});
  EXPECT_EQ(result.exitCode, 0);
  std::vector<std::string> comments;
  std::istringstream lines(result.standardError);
  for (std::string line; std::getline(lines, line);) comments.push_back(line);
  std::vector<std::string> expected;
  for (int count = 10; count >= 1; --count)
    expected.push_back("Automatic exit in " + std::to_string(count) + " seconds");
  ASSERT_GE(comments.size(), expected.size()) << result.standardError;
  comments.resize(expected.size());
  EXPECT_EQ(comments, expected);
  const std::string log = LoaderLog(logs);
  EXPECT_NE(log.find("libqvr_gui.so"), std::string::npos);
  EXPECT_NE(log.find("libQt6Widgets"), std::string::npos);
}

}  // namespace
}  // namespace qvr
