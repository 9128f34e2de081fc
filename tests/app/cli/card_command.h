// qvr-card end to end: the simulated card in its own process, reached by the
// named mapping or by the PCI route, and the real qvr-card against it as a
// person or a script runs it. What every command's tests share: the fixture
// with a simulator and image files of the test's own, the table row of one
// command's case (exit code, texts, JSON, the flash the card ends with, the
// history) and the JSON readers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "image/firmware_image.h"
#include "tests/app/cli/cli_process.h"
#include "tests/support/environment.h"
#include "tests/support/files.h"
#include "tests/support/simulated_card.h"
#include "tools/image_maker.h"

namespace qvr::card_test {

namespace fs = std::filesystem;
using test::CliOptions;
using test::CliResult;
using test::NewerImage;
using test::ReadFile;
using test::ReadText;
using test::RunCli;
using test::SetVariable;
using test::UnsetVariable;
using Json = nlohmann::ordered_json;

enum class Route { NamedMapping, Pci };

inline std::string RouteName(Route route) { return route == Route::Pci ? "Pci" : "NamedMapping"; }
inline std::string RouteText(Route route) { return route == Route::Pci ? "PCI" : "named mapping"; }

// The routes the simulated card offers here: the PCI route's stand-in for
// the driver is Linux's.
inline std::vector<Route> Routes() {
#ifdef _WIN32
  return {Route::NamedMapping};
#else
  return {Route::NamedMapping, Route::Pci};
#endif
}

inline std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

inline Json JsonOf(const std::string& line) {
  const Json document = Json::parse(line, nullptr, false);
  EXPECT_FALSE(document.is_discarded()) << "not JSON:\n" << line;
  EXPECT_TRUE(document.is_object()) << line;
  return document.is_object() ? document : Json::object();
}

// A member of `object`, null when it has none.
inline Json Member(const Json& object, const std::string& key) {
  const auto found = object.find(key);
  return found != object.end() ? *found : Json();
}
inline std::string Str(const Json& object, const std::string& key) {
  const Json value = Member(object, key);
  return value.is_string() ? value.get<std::string>() : std::string();
}
inline long long Int(const Json& object, const std::string& key, long long otherwise) {
  const Json value = Member(object, key);
  return value.is_number_integer() ? value.get<long long>() : otherwise;
}
inline bool Bool(const Json& object, const std::string& key, bool otherwise) {
  const Json value = Member(object, key);
  return value.is_boolean() ? value.get<bool>() : otherwise;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every key that qvr-card writes is documented in its manual page.
inline void ExpectKeysDocumented(const Json& object) {
  static const std::string manual = ReadText(QVR_CARD_MANUAL);
  for (const auto& [key, value] : object.items()) {
    EXPECT_NE(manual.find(key), std::string::npos) << "the manual page does not name the key " << key;
    if (value.is_object()) ExpectKeysDocumented(value);
  }
}

// Short limits, so that a card that fails ends a run quickly.
constexpr const char* TestAnswerLimitMs = "1000";
constexpr const char* TestRestartLimitMs = "2000";

// A simulator of the test's own (its mapping name, device folder and history
// are unique, so tests can run side by side and never meet the machine's
// card or history), and the image files qvr-card is given.
class CardCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    const std::string unique = std::to_string(test::ProcessId()) + "-" + std::to_string(serial++);
    folder_ = fs::temp_directory_path() / ("qvr-card-e2e-" + unique);
    card_.emplace(folder_, "qvr-card-e2e");
    SetVariable("QVR_HISTORY_FILE", History());
    SetVariable("QVR_ANSWER_LIMIT_MS", TestAnswerLimitMs);
    SetVariable("QVR_RESTART_LIMIT_MS", TestRestartLimitMs);
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) UnsetVariable(name);

    image_ = tool::MakeImage(NewerImage());
    ASSERT_FALSE(image_.empty());
    ASSERT_EQ(tool::WriteSRecordFile(File("new"), NewerImage()), std::nullopt);
    // The same image with one byte changed: its checksum fails.
    invalid_ = image_;
    invalid_[0x9000] ^= 0x5A;
    std::ofstream(File("invalid"), std::ios::binary) << tool::ToSRecords(invalid_);
    ASSERT_EQ(tool::PackImage(QVR_LOADER_PATH, image_, ApplicationRecordOffset, File("loader")), std::nullopt);
  }

  void TearDown() override {
    card_.reset();
    for (const char* name : {"QVR_ANSWER_LIMIT_MS", "QVR_RESTART_LIMIT_MS"}) UnsetVariable(name);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // The card runs Full Release 1.0.0 unless `options` (which come last and
  // win) say otherwise.
  void StartCard(Route route, const std::vector<std::string>& caseOptions) {
    card_->Start(caseOptions, route == Route::Pci);
  }

  // "{new}", "{invalid}", "{loader}", "{missing}": the test's files;
  // "{program}": the built qvrload, which carries no image.
  std::string File(const std::string& name) const {
    if (name == "loader") return (folder_ / ("qvrload" + fs::path(QVR_LOADER_PATH).extension().string())).string();
    if (name == "program") return QVR_LOADER_PATH;
    return (folder_ / (name + ".q37")).string();
  }
  std::vector<std::string> WithFiles(std::vector<std::string> args) const {
    for (auto& arg : args)
      if (arg.size() > 2 && arg.front() == '{' && arg.back() == '}') arg = File(arg.substr(1, arg.size() - 2));
    return args;
  }

  CliResult Card(const std::vector<std::string>& args, CliOptions options = {}) const {
    return RunCli(QVR_CARD_PATH, WithFiles(args), options);
  }

  fs::path FlashPath() const { return card_->FlashPath(); }
  std::string History() const { return (folder_ / "state" / "history.jsonl").string(); }

  // The history as `qvr-card --json history` gives it, newest first: one
  // JSON array.
  std::vector<Json> HistoryRecords() const {
    const CliResult listed = Card({"--json", "history"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    const Json document = Json::parse(listed.out, nullptr, false);
    EXPECT_TRUE(document.is_array()) << "not a JSON array:\n" << listed.out;
    std::vector<Json> records;
    for (const Json& value : document.is_array() ? document : Json::array()) {
      EXPECT_TRUE(value.is_object()) << listed.out;
      records.push_back(value.is_object() ? value : Json::object());
      ExpectKeysDocumented(records.back());
    }
    return records;
  }

  std::vector<std::string> HistoryOutcomes() const {
    std::vector<std::string> outcomes;
    for (const auto& record : HistoryRecords()) outcomes.push_back(Str(record, "outcome"));
    return outcomes;
  }

  // The flash equals `image`, erased past it.
  void ExpectFlashHolds(const std::vector<std::uint8_t>& image) const {
    auto expected = image;
    expected.resize(ImageSize, 0xFF);
    const auto flash = ReadFile(FlashPath());
    ASSERT_EQ(flash.size(), expected.size()) << "no flash written";
    EXPECT_TRUE(flash == expected) << "the flash differs from the image";
  }

  // A run of qvr-card on a slow card, left in the background; the test
  // joins it.
  std::thread Background(const std::vector<std::string>& args, CliResult& result, CliOptions options = {}) const {
    return std::thread([this, args, &result, options] { result = Card(args, options); });
  }

  fs::path folder_;
  std::optional<test::SimulatedCard> card_;
  std::vector<std::uint8_t> image_, invalid_;
};

// What is on the card before the command runs.
enum class Before {
  Card,                   // the simulator with the case's options
  NoCard,                 // none
  KilledRun,              // a slow card, and a qvr-card program killed in the middle of its run (the run marker stays)
  KilledWhileRestarting,  // a qvr-card program killed while the card restarts: the card comes back
                          // running the image, and the run's record stays pending
  RunUnderWay,            // a slow card, programmed by another qvr-card while the command runs
};

// NoRunStarted: untouched, and the card saw no start command either.
enum class Flash { Image, Invalid, Untouched, NoRunStarted, NotChecked };

struct CommandCase {
  const char* name;
  Before before;
  std::vector<std::string> cardOptions = {};
  std::vector<std::string> args = {};  // after --json when json
  bool json = false;
  int exitCode = 0;
  std::vector<std::string> out = {};               // each on standard output
  std::vector<std::string> err = {};               // each on standard error
  bool silent = false;                             // nothing at all on either
  std::map<std::string, std::string> fields = {};  // JSON: key (a.b for nested) -> value as JSON text
  Flash flash;
  std::vector<std::string> history = {};  // the outcomes of its records afterwards, newest first
};

// A JSON value as text, for comparing with a case's fields.
inline std::string JsonText(const Json& value) { return value.dump(); }

inline Json Field(const Json& object, const std::string& key) {
  const auto dot = key.find('.');
  if (dot == std::string::npos) return Member(object, key);
  return Field(Member(object, key.substr(0, dot)), key.substr(dot + 1));
}

class CardCommand : public CardCommandTest, public ::testing::WithParamInterface<std::tuple<CommandCase, Route>> {};

inline const std::string Older = R"({"status":4,"status_name":"Full Release","version":"1.0.0"})";
inline const std::string Newer = R"({"status":4,"status_name":"Full Release","version":"2.1.0"})";

class RunOnRoute : public CardCommandTest, public ::testing::WithParamInterface<Route> {};

// A command's cases on every route the simulated card offers, named by the
// case and the route.
inline auto CommandCasesOnEveryRoute(std::span<const CommandCase> cases) {
  return ::testing::Combine(::testing::ValuesIn(cases.begin(), cases.end()), ::testing::ValuesIn(Routes()));
}
inline std::string CommandCaseName(const ::testing::TestParamInfo<std::tuple<CommandCase, Route>>& info) {
  return std::string(std::get<0>(info.param).name) + RouteName(std::get<1>(info.param));
}

}  // namespace qvr::card_test
