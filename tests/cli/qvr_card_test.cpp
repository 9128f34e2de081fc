// qvr-card end to end: the simulated card in its own process, reached by the
// named mapping or by the PCI route, and the real qvr-card against it as a
// person or a script runs it: exit codes, texts, JSON, the flash the card
// ends with, and the run history.
#include <gtest/gtest.h>
#include <stdlib.h>

#ifndef _WIN32
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "image/firmware_image.h"
#include "tests/cli/cli_process.h"
#include "tests/support/environment.h"
#include "tests/support/files.h"
#include "tests/support/simulated_card.h"
#include "tools/image_maker.h"

namespace qvr {
namespace {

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

std::string RouteName(Route route) { return route == Route::Pci ? "Pci" : "NamedMapping"; }
std::string RouteText(Route route) { return route == Route::Pci ? "PCI" : "named mapping"; }

// The routes the simulated card offers here: the PCI route's stand-in for
// the driver is Linux's.
std::vector<Route> Routes() {
#ifdef _WIN32
  return {Route::NamedMapping};
#else
  return {Route::NamedMapping, Route::Pci};
#endif
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

Json JsonOf(const std::string& line) {
  const Json document = Json::parse(line, nullptr, false);
  EXPECT_FALSE(document.is_discarded()) << "not JSON:\n" << line;
  EXPECT_TRUE(document.is_object()) << line;
  return document.is_object() ? document : Json::object();
}

// A member of `object`, null when it has none.
Json Member(const Json& object, const std::string& key) {
  const auto found = object.find(key);
  return found != object.end() ? *found : Json();
}
std::string Str(const Json& object, const std::string& key) {
  const Json value = Member(object, key);
  return value.is_string() ? value.get<std::string>() : std::string();
}
long long Int(const Json& object, const std::string& key, long long otherwise) {
  const Json value = Member(object, key);
  return value.is_number_integer() ? value.get<long long>() : otherwise;
}
bool Bool(const Json& object, const std::string& key, bool otherwise) {
  const Json value = Member(object, key);
  return value.is_boolean() ? value.get<bool>() : otherwise;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every key that qvr-card writes is documented in its manual page.
void ExpectKeysDocumented(const Json& object) {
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
  std::vector<std::string> cardOptions;
  std::vector<std::string> args;  // after --json when json
  bool json;
  int exitCode;
  std::vector<std::string> out;               // each on standard output
  std::vector<std::string> err;               // each on standard error
  bool silent;                                // nothing at all on either
  std::map<std::string, std::string> fields;  // JSON: key (a.b for nested) -> value as JSON text
  Flash flash;
  std::vector<std::string> history;  // the outcomes of its records afterwards, newest first
};

// A JSON value as text, for comparing with a case's fields.
std::string JsonText(const Json& value) { return value.dump(); }

Json Field(const Json& object, const std::string& key) {
  const auto dot = key.find('.');
  if (dot == std::string::npos) return Member(object, key);
  return Field(Member(object, key.substr(0, dot)), key.substr(dot + 1));
}

class CardCommand : public CardCommandTest, public ::testing::WithParamInterface<std::tuple<CommandCase, Route>> {};

TEST_P(CardCommand, DoesWhatItSaysAndSaysWhatItDid) {
  const auto& [c, route] = GetParam();
  CliResult background;
  std::thread other;
  switch (c.before) {
    case Before::Card:
      StartCard(route, c.cardOptions);
      break;
    case Before::NoCard:
      break;
    case Before::KilledRun: {
      StartCard(route, {"--reply-delay-us", "5000"});
      CliOptions shortLived;
      shortLived.limit = std::chrono::milliseconds(700);
      const CliResult killed = Card({"program", "{new}"}, shortLived);
      ASSERT_EQ(killed.exitCode, test::KilledExitCode) << killed.err;
      break;
    }
    case Before::KilledWhileRestarting: {
#ifdef _WIN32
      GTEST_SKIP() << "a kill at a chosen moment: Linux only";
#else
      StartCard(route, {"--restart-ms", "1000"});
      CliOptions killed;
      killed.sends = {{"Card Resetting", SIGKILL}};
      ASSERT_EQ(Card({"program", "{new}"}, killed).exitCode, 128 + SIGKILL);
      for (int i = 0; i < 100 && Bool(JsonOf(Card({"--json", "status"}).out), "run_marker", true); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      break;
#endif
    }
    case Before::RunUnderWay: {
      StartCard(route, {"--reply-delay-us", "5000"});
      CliOptions patient;
      patient.environment = {"QVR_ANSWER_LIMIT_MS=10000"};
      other = Background({"program", "{new}"}, background, patient);
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      break;
    }
  }
  if (testing::Test::HasFatalFailure()) return;

  std::vector<std::string> args = c.args;
  if (c.json) args.insert(args.begin(), "--json");
  CliOptions options;
  // Beside another run: a wait limit that runs out before that run ends.
  if (c.before == Before::RunUnderWay) options.environment = {"QVR_ANSWER_LIMIT_MS=200", "QVR_RESTART_LIMIT_MS=300"};
  const CliResult run = Card(args, options);
  if (other.joinable()) other.join();

  EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
  for (const auto& text : c.out) EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
  for (const auto& text : c.err) EXPECT_NE(run.err.find(text), std::string::npos) << text << "\n" << run.err;
  if (c.silent) {
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
  }
  if (c.json) {
    ASSERT_EQ(Lines(run.out).size(), 1u) << "one JSON object, on one line:\n" << run.out;
    const Json object = JsonOf(run.out);
    ExpectKeysDocumented(object);
    EXPECT_EQ(Int(object, "exit_code", -1), c.exitCode);
    if (!Member(object, "route").is_null()) {
      EXPECT_EQ(Str(object, "route"), RouteText(route));
    }
    for (const auto& [key, value] : c.fields)
      EXPECT_EQ(JsonText(Field(object, key)), value) << key << " in " << run.out;
    // A run says the same word in its report and in the history.
    if (!c.history.empty() && c.before != Before::RunUnderWay) {
      EXPECT_EQ(Str(object, "outcome"), c.history.front());
    }
  }
  switch (c.flash) {
    case Flash::Image:
      ExpectFlashHolds(image_);
      break;
    case Flash::Invalid:
      ExpectFlashHolds(invalid_);
      break;
    case Flash::Untouched:
      EXPECT_FALSE(fs::exists(FlashPath())) << "the card was programmed";
      break;
    case Flash::NoRunStarted: {
      EXPECT_FALSE(fs::exists(FlashPath())) << "the card was programmed";
      const CliResult card = RunCli(QVR_CARD_SIM_PROGRAM, {"status"});
      EXPECT_EQ(card.exitCode, 0) << card.err;
      EXPECT_NE(card.out.find("runs: 0 started, 0 ended;"), std::string::npos) << card.out;
      break;
    }
    case Flash::NotChecked:
      break;
  }
  std::vector<std::string> history = c.history;
  if (c.before == Before::RunUnderWay) history.insert(history.begin(), "programmed");  // the other run's
  EXPECT_EQ(HistoryOutcomes(), history);
}

const std::string Older = R"({"status":4,"status_name":"Full Release","version":"1.0.0"})";
const std::string Newer = R"({"status":4,"status_name":"Full Release","version":"2.1.0"})";

const CommandCase CommandCases[] = {
    // status
    {"Status",
     Before::Card,
     {},
     {"status"},
     false,
     0,
     {"card: present, by the ", "firmware: Full Release 1.0.0\n", "card state: 0x00000001", "run marker: none\n",
      "lock: free\n"},
     {},
     false,
     {},
     Flash::Untouched,
     {}},
    {"StatusJson",
     Before::Card,
     {},
     {"status"},
     true,
     0,
     {},
     {},
     false,
     {{"command", "\"status\""},
      {"card", "true"},
      {"firmware", Older},
      {"card_state", "1"},
      {"run_marker", "false"},
      {"locked_elsewhere", "false"}},
     Flash::Untouched,
     {}},
    {"StatusNoCard", Before::NoCard, {}, {"status"}, false, 3, {"card: none"}, {}, false, {}, Flash::Untouched, {}},
    {"StatusNoCardJson",
     Before::NoCard,
     {},
     {"status"},
     true,
     3,
     {},
     {},
     false,
     {{"card", "false"}, {"route", "null"}, {"firmware", "null"}},
     Flash::Untouched,
     {}},
    {"StatusRunMarker",
     Before::KilledRun,
     {},
     {"status"},
     true,
     0,
     {},
     {},
     false,
     {{"run_marker", "true"}, {"locked_elsewhere", "false"}},
     Flash::NotChecked,
     {}},
    {"StatusAnotherRunsLock",
     Before::RunUnderWay,
     {},
     {"status"},
     true,
     0,
     {},
     {},
     false,
     {{"run_marker", "true"}, {"locked_elsewhere", "true"}},
     Flash::Image,
     {}},
    // program
    {"Program",
     Before::Card,
     {},
     {"program", "{new}"},
     false,
     0,
     {"Card Programmed: the card runs Full Release 2.1.0\n"},
     {"Programming\n"},
     false,
     {},
     Flash::Image,
     {"programmed"}},
    {"ProgramJson",
     Before::Card,
     {},
     {"program", "{new}"},
     true,
     0,
     {},
     {},
     false,
     {{"command", "\"program\""},
      {"source", "\"S-record file\""},
      {"image", Newer},
      {"valid", "true"},
      {"forced", "false"},
      {"firmware_before", Older},
      {"firmware_after", Newer},
      {"outcome", "\"programmed\""},
      {"text", "\"Card Programmed\""},
      {"worker_message", "null"}},
     Flash::Image,
     {"programmed"}},
    {"ProgramCarriedImage",
     Before::Card,
     {},
     {"program", "{loader}"},
     true,
     0,
     {},
     {},
     false,
     {{"source", "\"carried image\""}, {"image", Newer}, {"outcome", "\"programmed\""}},
     Flash::Image,
     {"programmed"}},
    {"ProgramTwiceWhenAsked",
     Before::Card,
     {"--reprogram", "1"},
     {"program", "{new}"},
     false,
     0,
     {"Card Programmed"},
     {"Programming\n", "Re-programming\n"},
     false,
     {},
     Flash::Image,
     {"programmed"}},
    {"ProgramInvalidImage",
     Before::Card,
     {},
     {"program", "{invalid}"},
     true,
     2,
     {},
     {},
     false,
     {{"outcome", "\"invalid_image\""}, {"valid", "false"}, {"forced", "false"}, {"firmware_before", "null"}},
     Flash::Untouched,
     {}},
    {"ProgramInvalidImageText",
     Before::Card,
     {},
     {"program", "{invalid}"},
     false,
     2,
     {},
     {"Checksum error"},
     false,
     {},
     Flash::Untouched,
     {}},
    {"ProgramMissingFile",
     Before::Card,
     {},
     {"program", "{missing}"},
     true,
     2,
     {},
     {},
     false,
     {{"outcome", "\"unreadable_image\""}, {"image", "null"}},
     Flash::Untouched,
     {}},
    // A program that carries no image is said to be one, in one line: its
    // bytes are never read as S-records.
    {"CheckAProgramWithoutAnImage",
     Before::Card,
     {},
     {"check", "{program}"},
     false,
     2,
     {},
     {"qvr-card: " QVR_LOADER_PATH ": a program that carries no image (qvr-image pack puts one onto it)\n"},
     false,
     {},
     Flash::Untouched,
     {}},
    {"CheckAProgramWithoutAnImageJson",
     Before::Card,
     {},
     {"check", "{program}"},
     true,
     2,
     {},
     {},
     false,
     {{"outcome", "\"unreadable_image\""}, {"source", "\"carried image\""}, {"image", "null"}},
     Flash::Untouched,
     {}},
    {"ProgramRefusedBlock",
     Before::Card,
     {"--refuse-block", "0x9000"},
     {"program", "{new}"},
     false,
     1,
     {"Programming Failed: "},
     {"Programming Error: Programming failed @ block 9000\n"},
     false,
     {},
     Flash::NotChecked,
     {"block_refused"}},
    {"ProgramRefusedBlockJson",
     Before::Card,
     {"--refuse-block", "0x9000"},
     {"program", "{new}"},
     true,
     1,
     {},
     {},
     false,
     {{"outcome", "\"block_refused\""},
      {"text", "\"Programming Failed\""},
      {"worker_message", "\"Programming failed @ block 9000\""}},
     Flash::NotChecked,
     {"block_refused"}},
    {"ProgramNeverRestarts",
     Before::Card,
     {"--never-restart"},
     {"program", "{new}"},
     true,
     1,
     {},
     {},
     false,
     {{"outcome", "\"no_restart\""}, {"text", "\"Card did not restart\""}},
     Flash::Image,
     {"no_restart"}},
    {"ProgramCardStopsAnswering",
     Before::Card,
     {"--stop-answering-after", "4"},
     {"program", "{new}"},
     true,
     1,
     {},
     {},
     false,
     {{"outcome", "\"no_answer\""},
      {"text", "\"Programming Failed\""},
      {"worker_message", "\"No answer from card @ block 4000\""},
      {"blocks", "4"}},
     Flash::NotChecked,
     {"no_answer"}},
    // The card runs the image's version but does not call itself up to date.
    {"ProgramCardBackInAnotherState",
     Before::Card,
     {"--card-state-after-run", "3"},
     {"program", "{new}"},
     true,
     1,
     {},
     {},
     false,
     {{"outcome", "\"wrong_firmware\""}, {"text", "\"Programming Failed\""}, {"firmware_after", Newer}},
     Flash::Image,
     {"wrong_firmware"}},
    // Every block acknowledged, none stored: the card comes back with the
    // firmware it had.
    {"ProgramWriteProtectedCard",
     Before::Card,
     {"--write-protected"},
     {"program", "{new}"},
     true,
     1,
     {},
     {},
     false,
     {{"outcome", "\"wrong_firmware\""}, {"text", "\"Programming Failed\""}, {"firmware_after", Older}},
     Flash::NotChecked,
     {"wrong_firmware"}},
    // Every answer comes well within the answer limit, the whole run takes
    // longer than it.
    {"ProgramRunLongerThanTheAnswerLimit",
     Before::Card,
     {"--reply-delay-us", "6000"},
     {"program", "{new}"},
     true,
     0,
     {},
     {},
     false,
     {{"outcome", "\"programmed\""}},
     Flash::Image,
     {"programmed"}},
    // The card restarts after more than the answer limit, within the restart
    // limit.
    {"ProgramSlowRestart",
     Before::Card,
     {"--restart-ms", "1500"},
     {"program", "{new}"},
     true,
     0,
     {},
     {},
     false,
     {{"outcome", "\"programmed\""}},
     Flash::Image,
     {"programmed"}},
    // program does not ask whether the card needs it.
    {"ProgramUpToDateCard",
     Before::Card,
     {"--version", "2.1.0"},
     {"program", "{new}"},
     true,
     0,
     {},
     {},
     false,
     {{"outcome", "\"programmed\""}, {"firmware_before", Newer}},
     Flash::Image,
     {"programmed"}},
    {"ProgramNoCard",
     Before::NoCard,
     {},
     {"program", "{new}"},
     false,
     3,
     {},
     {"No PCI Card present"},
     false,
     {},
     Flash::Untouched,
     {}},
    {"ProgramNoCardJson",
     Before::NoCard,
     {},
     {"program", "{new}"},
     true,
     3,
     {},
     {},
     false,
     {{"outcome", "\"no_card\""}, {"route", "null"}},
     Flash::Untouched,
     {}},
    {"ProgramWhileAnotherRunHoldsTheCard",
     Before::RunUnderWay,
     {},
     {"program", "{new}"},
     true,
     4,
     {},
     {},
     false,
     {{"outcome", "\"card_busy\""}},
     Flash::Image,
     {}},
    // check
    {"CheckUpToDate",
     Before::Card,
     {"--version", "2.1.0"},
     {"check", "{new}"},
     false,
     0,
     {},
     {},
     true,
     {},
     Flash::Untouched,
     {}},
    {"CheckUpToDateJson",
     Before::Card,
     {"--version", "2.1.0"},
     {"check", "{new}"},
     true,
     0,
     {},
     {},
     false,
     {{"command", "\"check\""}, {"outcome", "\"up_to_date\""}, {"firmware_before", Newer}, {"firmware_after", Newer}},
     Flash::Untouched,
     {}},
    {"CheckUpToDateStateNotOne",
     Before::Card,
     {"--version", "2.1.0", "--card-state", "0"},
     {"check", "{new}"},
     false,
     0,
     {"Card Programmed"},
     {},
     false,
     {},
     Flash::Image,
     {"programmed"}},
    {"CheckOlder",
     Before::Card,
     {},
     {"check", "{new}"},
     true,
     0,
     {},
     {},
     false,
     {{"command", "\"check\""}, {"outcome", "\"programmed\""}, {"firmware_after", Newer}},
     Flash::Image,
     {"programmed"}},
    {"CheckWithTheLoader",
     Before::Card,
     {},
     {"check", "{loader}"},
     false,
     0,
     {"Card Programmed: the card runs Full Release 2.1.0\n"},
     {},
     false,
     {},
     Flash::Image,
     {"programmed"}},
    {"CheckInvalidImageEvenWithACard",
     Before::Card,
     {},
     {"check", "{invalid}"},
     false,
     2,
     {},
     {"Checksum error"},
     false,
     {},
     Flash::Untouched,
     {}},
    {"CheckAfterAKilledRun",
     Before::KilledRun,
     {},
     {"check", "{new}"},
     true,
     0,
     {},
     {},
     false,
     {{"outcome", "\"programmed\""}},
     Flash::Image,
     {"programmed", "interrupted"}},
    // --dry-run: everything up to the run, then what would happen.
    {"DryRunProgram",
     Before::Card,
     {},
     {"--dry-run", "program", "{new}"},
     false,
     0,
     {"Would program the card: Full Release 1.0.0 -> Full Release 2.1.0\n"},
     {},
     false,
     {},
     Flash::NoRunStarted,
     {}},
    {"DryRunProgramJson",
     Before::Card,
     {},
     {"--dry-run", "program", "{new}"},
     true,
     0,
     {},
     {},
     false,
     {{"command", "\"program\""},
      {"dry_run", "true"},
      {"outcome", "\"would_program\""},
      {"text", "\"Would program the card: Full Release 1.0.0 -> Full Release 2.1.0\""},
      {"image", Newer},
      {"firmware_before", Older},
      {"firmware_after", "null"},
      {"blocks", "null"}},
     Flash::NoRunStarted,
     {}},
    {"DryRunProgramUpToDateCard",
     Before::Card,
     {"--version", "2.1.0"},
     {"--dry-run", "program", "{new}"},
     true,
     0,
     {},
     {},
     false,
     {{"outcome", "\"would_program\""}, {"firmware_before", Newer}},
     Flash::NoRunStarted,
     {}},
    {"DryRunCheckUpToDate",
     Before::Card,
     {"--version", "2.1.0"},
     {"-n", "check", "{new}"},
     false,
     0,
     {"The card runs Full Release 2.1.0\n"},
     {},
     false,
     {},
     Flash::NoRunStarted,
     {}},
    {"DryRunCheckOlderJson",
     Before::Card,
     {},
     {"--dry-run", "check", "{loader}"},
     true,
     0,
     {},
     {},
     false,
     {{"command", "\"check\""}, {"dry_run", "true"}, {"source", "\"carried image\""}, {"outcome", "\"would_program\""}},
     Flash::NoRunStarted,
     {}},
    {"DryRunCheckStateNotOne",
     Before::Card,
     {"--version", "2.1.0", "--card-state", "0"},
     {"--dry-run", "check", "{new}"},
     true,
     0,
     {},
     {},
     false,
     {{"outcome", "\"would_program\""}},
     Flash::NoRunStarted,
     {}},
    // A killed run's card would be programmed again; its record stays pending
    // until a real run.
    {"DryRunCheckAfterAKilledRun",
     Before::KilledRun,
     {},
     {"--dry-run", "check", "{new}"},
     true,
     0,
     {},
     {},
     false,
     {{"outcome", "\"would_program\""}},
     Flash::NotChecked,
     {}},
    // Also when the card already runs the image: a dry run writes nothing.
    {"DryRunCheckUpToDateAfterAKill",
     Before::KilledWhileRestarting,
     {},
     {"--dry-run", "check", "{new}"},
     true,
     0,
     {},
     {},
     false,
     {{"outcome", "\"up_to_date\""}, {"dry_run", "true"}},
     Flash::Image,
     {}},
    {"DryRunInvalidImage",
     Before::Card,
     {},
     {"--dry-run", "program", "{invalid}"},
     true,
     2,
     {},
     {},
     false,
     {{"outcome", "\"invalid_image\""}, {"dry_run", "true"}},
     Flash::NoRunStarted,
     {}},
    {"DryRunForcedInvalidImage",
     Before::Card,
     {},
     {"--dry-run", "--force", "program", "{invalid}"},
     true,
     0,
     {},
     {},
     false,
     {{"outcome", "\"would_program\""}, {"valid", "false"}, {"forced", "true"}},
     Flash::NoRunStarted,
     {}},
    {"DryRunNoCard",
     Before::NoCard,
     {},
     {"--dry-run", "check", "{new}"},
     false,
     3,
     {},
     {"No PCI Card present"},
     false,
     {},
     Flash::Untouched,
     {}},
    {"DryRunWhileAnotherRunHoldsTheCard",
     Before::RunUnderWay,
     {},
     {"--dry-run", "program", "{new}"},
     true,
     4,
     {},
     {},
     false,
     {{"outcome", "\"card_busy\""}},
     Flash::Image,
     {}},
};

INSTANTIATE_TEST_SUITE_P(EndToEnd, CardCommand,
                         ::testing::Combine(::testing::ValuesIn(CommandCases), ::testing::ValuesIn(Routes())),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + RouteName(std::get<1>(info.param));
                         });

class RunOnRoute : public CardCommandTest, public ::testing::WithParamInterface<Route> {};

// An image that fails validation is programmed with --force: the card gets
// exactly those bytes, and the run's outcome is what the card then says.
TEST_P(RunOnRoute, ForceProgramsAnInvalidImage) {
  StartCard(GetParam(), {});
  const CliResult run = Card({"--json", "--force", "program", "{invalid}"});
  const Json object = JsonOf(run.out);
  EXPECT_EQ(Bool(object, "valid", true), false);
  EXPECT_EQ(Bool(object, "forced", false), true);
  EXPECT_NE(Str(object, "validation_message").find("Checksum error"), std::string::npos) << run.out;
  EXPECT_EQ(run.exitCode, Str(object, "outcome") == "programmed" ? 0 : 1) << run.out;
  ExpectFlashHolds(invalid_);
  EXPECT_EQ(HistoryRecords().size(), 1u);
}

#ifndef _WIN32
// Linux only: a console's screen on Windows cannot be read back through a pipe.
// On a terminal: one progress line rewritten in place, with the phase, the
// bar and the blocks, then the outcome on a line of its own.
TEST_P(RunOnRoute, ProgressLineOnATerminal) {
  StartCard(GetParam(), {"--reply-delay-us", "1000", "--restart-ms", "400"});
  CliOptions terminal;
  terminal.terminal = true;
  const CliResult run = Card({"program", "{new}"}, terminal);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "Card Programmed: the card runs Full Release 2.1.0\n");
  EXPECT_GT(Occurrences(run.err, "\rProgramming    ["), 1u) << run.err;
  EXPECT_NE(run.err.find("\rCard Resetting ["), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("Programming\r\n"), std::string::npos) << "a plain phase line on a terminal";
  EXPECT_EQ(run.err.find(" blocks out of "), std::string::npos) << "a plain progress line on a terminal";
  // The last state stays on the screen, its line ended before the outcome
  // (the terminal turns the line feed into CR LF).
  ASSERT_GE(run.err.size(), 2u);
  EXPECT_EQ(run.err.substr(run.err.size() - 2), "\r\n");
  const std::string shown = run.err.substr(0, run.err.size() - 2);
  EXPECT_EQ(shown.substr(shown.rfind('\r') + 1).rfind("Card Resetting [", 0), 0u) << shown;
}
#endif

// Not on a terminal: one plain line per phase, and at most one progress line
// a second. The card answers each block 6 ms late at the soonest, so its
// blocks take more than 2.5 s however loaded the machine is: long enough
// for a progress line.
TEST_P(RunOnRoute, PlainLinesForALog) {
  StartCard(GetParam(), {"--reply-delay-us", "6000", "--restart-ms", "400"});
  const CliResult run = Card({"program", "{new}"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err.find('\r'), std::string::npos);
  EXPECT_EQ(Occurrences(run.err, "Programming\n"), 1u) << run.err;
  EXPECT_EQ(Occurrences(run.err, "Card Resetting\n"), 1u) << run.err;
  const std::size_t progress = Occurrences(run.err, " programmed\n");
  EXPECT_GE(progress, 1u) << "a run of " << run.took.count() << " ms showed no progress:\n" << run.err;
  EXPECT_LE(progress, static_cast<std::size_t>(run.took.count() / 1000 + 1)) << run.err;
  EXPECT_EQ(run.out, "Card Programmed: the card runs Full Release 2.1.0\n");
}

// The history after a good run, a failed run and a killed one: what each
// record holds, newest first, in both forms.
TEST_P(RunOnRoute, HistoryOfGoodFailedAndKilledRuns) {
  StartCard(GetParam(), {"--reply-delay-us", "5000"});
  CliOptions shortLived;
  shortLived.limit = std::chrono::milliseconds(700);
  EXPECT_EQ(Card({"program", "{new}"}, shortLived).exitCode, test::KilledExitCode);
  EXPECT_EQ(Card({"--quiet", "check", "{new}"}).exitCode, 0);  // recovers the card
  EXPECT_EQ(card_->Stop(), 0);
  StartCard(GetParam(), {"--refuse-block", "0x9000"});
  EXPECT_EQ(Card({"--quiet", "program", "{loader}"}).exitCode, 1);

  const auto records = HistoryRecords();
  ASSERT_EQ(records.size(), 3u);
  const char* const outcomes[] = {"block_refused", "programmed", "interrupted"};
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Json& r = records[i];
    EXPECT_EQ(Str(r, "outcome"), outcomes[i]);
    EXPECT_EQ(Str(r, "program"), "qvr-card");
    EXPECT_FALSE(Str(r, "user").empty());
    EXPECT_EQ(Str(r, "card"), GetParam() == Route::Pci ? (folder_ / "devices" / "QVZORVA-0").string()
                                                       : std::string(std::getenv("QVR_MAPPING_NAME")));
    EXPECT_EQ(Str(r, "route"), RouteText(GetParam()));
    EXPECT_EQ(JsonText(Member(r, "image")), Newer);
    EXPECT_TRUE(std::regex_match(Str(r, "time"), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
        << JsonText(Member(r, "time"));
  }
  EXPECT_EQ(JsonText(Member(records[0], "firmware_before")), Older);
  EXPECT_EQ(Str(records[0], "text"), "Programming Failed");
  EXPECT_EQ(Int(records[0], "blocks", -1), (0x9000 - 0x8000) / 128 + 8) << "the blocks below the refused one";
  EXPECT_EQ(JsonText(Member(records[1], "firmware_after")), Newer);
  EXPECT_EQ(Str(records[1], "text"), "Card Programmed");
  EXPECT_GT(Int(records[1], "duration_ms", 0), 0);
  EXPECT_TRUE(Member(records[2], "firmware_after").is_null());
  EXPECT_TRUE(Member(records[2], "blocks").is_null());
  EXPECT_GE(Str(records[0], "time"), Str(records[1], "time"));
  EXPECT_GE(Str(records[1], "time"), Str(records[2], "time"));

  const CliResult listed = Card({"history"});
  EXPECT_EQ(listed.exitCode, 0);
  const auto lines = Lines(listed.out);
  ASSERT_EQ(lines.size(), 6u) << listed.out;
  EXPECT_NE(lines[0].find("  block_refused  Programming Failed"), std::string::npos) << listed.out;
  EXPECT_NE(lines[2].find("  programmed  Card Programmed"), std::string::npos) << listed.out;
  EXPECT_NE(lines[3].find("firmware Full Release 1.0.0 -> Full Release 2.1.0"), std::string::npos) << listed.out;
  EXPECT_NE(lines[4].find("  interrupted  "), std::string::npos) << listed.out;
}

#ifndef _WIN32
// Linux only: a signal at a chosen moment.
// A loader killed while the card restarts leaves its run's pending record,
// and the card comes back running the image by itself. The next log-on
// check, by either program, ends silently and files that record all the
// same.
struct SilentCheckCase {
  const char* name;
  bool loader;  // qvrload StartupCheck; otherwise qvr-card --quiet check
};

class SilentCheckAfterAKill : public CardCommandTest, public ::testing::WithParamInterface<SilentCheckCase> {};

TEST_P(SilentCheckAfterAKill, FilesTheKilledRun) {
  StartCard(Route::NamedMapping, {"--restart-ms", "1000"});
  CliOptions killed;
  killed.sends = {{"Card Resetting", SIGKILL}};
  const CliResult run = Card({"program", "{new}"}, killed);
  ASSERT_EQ(run.exitCode, 128 + SIGKILL) << run.err;
  for (int i = 0; i < 100 && Bool(JsonOf(Card({"--json", "status"}).out), "run_marker", true); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

  const CliResult check =
      GetParam().loader ? RunCli(File("loader"), {"StartupCheck"}) : Card({"--quiet", "check", "{new}"});
  EXPECT_EQ(check.exitCode, 0) << check.err;
  // The loader's validation writes its diagnostic lines to standard output.
  if (!GetParam().loader) {
    EXPECT_EQ(check.out, "");
  }
  EXPECT_EQ(check.err, "");
  const auto records = HistoryRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(Str(records[0], "outcome"), "interrupted");
  EXPECT_EQ(Str(records[0], "program"), "qvr-card");
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, SilentCheckAfterAKill,
                         ::testing::Values(SilentCheckCase{"QvrCardCheck", false},
                                           SilentCheckCase{"LoaderStartupCheck", true}),
                         [](const auto& info) { return info.param.name; });
#endif

#ifndef _WIN32
// Linux only: a display named that cannot be reached.
// A log-on check that nobody attends (no display, as the boot unit starts
// it, or one that cannot be reached) on a card that differs, from a copy
// whose carried image fails validation and whose record is the kernel's, so
// that the start-up does not validate it: the Program button's question
// takes its safe answer, Cancel, and the program ends at once, the card
// untouched and free, the refusal on standard error and in the history.
struct UnattendedCase {
  const char* name;
  bool unreachableDisplay;
};

class UnattendedQuestion : public CardCommandTest, public ::testing::WithParamInterface<UnattendedCase> {};

TEST_P(UnattendedQuestion, TakesCancelAndEnds) {
  StartCard(Route::NamedMapping, {});
  tool::ImageSpec spec = NewerImage();
  spec.kernel = true;
  auto image = tool::MakeImage(spec);
  ASSERT_FALSE(image.empty());
  image[0x9000] ^= 0x5A;  // the application's checksum fails
  const std::string loader = (folder_ / "kernel-record-loader").string();
  ASSERT_EQ(tool::PackImage(QVR_LOADER_PATH, image, KernelRecordOffset, loader), std::nullopt);

  CliOptions options;
  options.limit = std::chrono::seconds(60);  // a guard against a loader that waits for ever
  if (GetParam().unreachableDisplay) {
    int number = 90;
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(number))) ++number;
    options.environment = {"DISPLAY=:" + std::to_string(number)};
  }
  const CliResult run = RunCli(loader, {"StartupCheck"}, options);
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find("Image Error: Application Checksum error"), std::string::npos) << run.err;

  EXPECT_FALSE(fs::exists(FlashPath())) << "the card was programmed";
  const std::string card = card_->Status();
  EXPECT_NE(card.find("runs: 0 started, 0 ended;"), std::string::npos) << card;
  EXPECT_EQ(Bool(JsonOf(Card({"--json", "status"}).out), "locked_elsewhere", true), false);
  const auto records = HistoryRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(Str(records[0], "outcome"), "invalid_image");
  EXPECT_EQ(Str(records[0], "program"), "qvrload");
  EXPECT_EQ(Str(records[0], "text").rfind("Application Checksum error", 0), 0u) << Str(records[0], "text");
  EXPECT_EQ(JsonText(Member(records[0], "firmware_after")), Older);
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, UnattendedQuestion,
                         ::testing::Values(UnattendedCase{"NoDisplay", false},
                                           UnattendedCase{"UnreachableDisplay", true}),
                         [](const auto& info) { return info.param.name; });
#endif

#ifndef _WIN32
// Linux only: without a display the loader's boxes are lines on standard
// error; Windows always has a desktop to show them on.
// A copy whose trailer's record offset points at no record is refused as
// an invalid image by the loader's log-on check, qvr-card and qvr-image
// alike, and the card is not touched; one at the kernel's record is that
// record, and the loader programs the card by it.
struct RecordOffsetCase {
  const char* name;
  std::uint32_t offset;
  bool recordThere;
};

class RecordOffset : public CardCommandTest, public ::testing::WithParamInterface<RecordOffsetCase> {};

TEST_P(RecordOffset, PointsAtARecordOrIsRefused) {
  const RecordOffsetCase& c = GetParam();
  StartCard(Route::NamedMapping, {});
  tool::ImageSpec spec = NewerImage();
  spec.kernel = true;
  const auto image = tool::MakeImage(spec);
  ASSERT_FALSE(image.empty());
  const std::string copy = (folder_ / "offset-loader").string();
  ASSERT_EQ(tool::PackImage(QVR_LOADER_PATH, image, c.offset, copy), std::nullopt);
  char refusal[80];
  std::snprintf(refusal, sizeof refusal, "No image record at the record offset 0x%X", c.offset);

  CliOptions guarded;
  guarded.limit = std::chrono::seconds(60);  // a guard against a hang
  const CliResult info = RunCli(QVR_IMAGE_PATH, {"info", copy}, guarded);
  const CliResult check = Card({"--json", "check", copy}, guarded);
  const CliResult loader = RunCli(copy, {"StartupCheck"}, guarded);
  if (c.recordThere) {
    EXPECT_EQ(info.exitCode, 0) << info.out << info.err;
    EXPECT_NE(info.out.find("\nvalid\n"), std::string::npos) << info.out;
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    EXPECT_EQ(Str(JsonOf(check.out), "outcome"), "programmed");
    EXPECT_EQ(loader.exitCode, 0) << loader.err;
    ExpectFlashHolds(image);
  } else {
    EXPECT_EQ(info.exitCode, 1) << info.out << info.err;
    EXPECT_NE(info.out.find(refusal), std::string::npos) << info.out;
    EXPECT_EQ(info.out.find("valid\n"), std::string::npos) << info.out;
    EXPECT_EQ(check.exitCode, 2) << check.out << check.err;
    const Json object = JsonOf(check.out);
    EXPECT_EQ(Str(object, "outcome"), "invalid_image");
    EXPECT_EQ(Bool(object, "valid", true), false);
    EXPECT_EQ(loader.exitCode, 1) << loader.err;
    EXPECT_EQ(loader.err, std::string("Image Error: ") + refusal + "\n");
    EXPECT_FALSE(fs::exists(FlashPath())) << "the card was programmed";
    EXPECT_NE(card_->Status().find("runs: 0 started, 0 ended;"), std::string::npos) << card_->Status();
  }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, RecordOffset,
                         ::testing::Values(RecordOffsetCase{"NoRecordThere", 0x6800, false},
                                           RecordOffsetCase{"OffsetZero", 0x0, false},
                                           RecordOffsetCase{"NotOnAWordBoundary", 0x1002, false},
                                           RecordOffsetCase{"KernelRecord", KernelRecordOffset, true}),
                         [](const auto& info) { return info.param.name; });
#endif

// A history that cannot be written never stops a run: the run says so once.
TEST_P(RunOnRoute, UnwritableHistoryIsSaidOnce) {
  StartCard(GetParam(), {});
  std::ofstream(folder_ / "in-the-way") << "a file where the history's folder should be";
  CliOptions blocked;
  blocked.environment = {"QVR_HISTORY_FILE=" + (folder_ / "in-the-way" / "history.jsonl").string()};
  const CliResult run = Card({"program", "{new}"}, blocked);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "Card Programmed: the card runs Full Release 2.1.0\n");
  EXPECT_EQ(Occurrences(run.err, "the run's pending record cannot be written"), 1u) << run.err;
  EXPECT_EQ(Occurrences(run.err, "the run's record cannot be written to the history"), 1u) << run.err;
  EXPECT_EQ(Occurrences(run.err, "cannot be written"), 2u) << run.err;
  ExpectFlashHolds(image_);
}

// A history beyond 16 MiB is counted whole: every run in it, the oldest
// too, and the history lists them all.
TEST_P(RunOnRoute, MetricsCountAHugeHistoryWhole) {
  StartCard(GetParam(), {});
  ASSERT_EQ(Card({"--quiet", "program", "{new}"}).exitCode, 0);
  const std::string record = ReadText(History());
  ASSERT_FALSE(record.empty());
  std::string failed = record;
  const std::string word = "\"outcome\":\"programmed\"";
  failed.replace(failed.find(word), word.size(), "\"outcome\":\"no_answer\"");
  std::string text = failed;  // the oldest run: a failed one
  std::size_t programmed = 0;
  for (; text.size() <= 17 * 1024 * 1024; ++programmed) text += record;
  std::ofstream(History(), std::ios::binary | std::ios::trunc) << text;

  const CliResult metrics = Card({"metrics"});
  EXPECT_EQ(metrics.exitCode, 0) << metrics.err;
  EXPECT_NE(metrics.out.find("qvr_card_runs_total{outcome=\"programmed\"} " + std::to_string(programmed) + "\n"),
            std::string::npos)
      << metrics.out.substr(0, 4000);
  EXPECT_NE(metrics.out.find("qvr_card_runs_total{outcome=\"no_answer\"} 1\n"), std::string::npos)
      << metrics.out.substr(0, 4000);
  EXPECT_EQ(HistoryRecords().size(), programmed + 1);
}

#ifndef _WIN32
// Linux only: a kill at a chosen moment, and prlimit.
// What the history's notices say is what happened. A pending record that
// cannot be written (a folder in its place) is said as that, and the run's
// record still goes to the history.
TEST_P(RunOnRoute, UnwritablePendingRecordIsSaidAsItIs) {
  StartCard(GetParam(), {"--restart-ms", "1000"});
  // A run killed while the card restarts leaves its pending record: its
  // place is where this card's always goes.
  CliOptions killed;
  killed.sends = {{"Card Resetting", SIGKILL}};
  ASSERT_EQ(Card({"program", "{new}"}, killed).exitCode, 128 + SIGKILL);
  for (int i = 0; i < 100 && Bool(JsonOf(Card({"--json", "status"}).out), "run_marker", true); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::vector<fs::path> pending;
  for (const auto& entry : fs::directory_iterator(folder_ / "state"))
    if (entry.path().filename().string().rfind("history.jsonl.pending-", 0) == 0) pending.push_back(entry.path());
  ASSERT_EQ(pending.size(), 1u);
  fs::remove(pending[0]);
  fs::create_directory(pending[0]);

  const CliResult run = Card({"program", "{new}"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("the run's pending record cannot be written: " + pending[0].string() + ": Is a directory"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("the run's record cannot be written"), std::string::npos) << run.err;
  EXPECT_EQ(HistoryOutcomes(), std::vector<std::string>{"programmed"});
}

// A record that the file system takes only in part (a full disk; here a
// file size limit) is reported, and its part is removed again: the history
// stays as it was, and the next record is read whole.
TEST_P(RunOnRoute, RecordCutShortIsReportedAndRemoved) {
  StartCard(GetParam(), {});
  ASSERT_EQ(Card({"--quiet", "program", "{new}"}).exitCode, 0);
  const std::string before = ReadText(History());
  ASSERT_FALSE(before.empty());

  const std::string limit = "--fsize=" + std::to_string(before.size() + 100);
  const CliResult cut = RunCli("/usr/bin/prlimit", {limit, "--", QVR_CARD_PATH, "program", File("new")});
  EXPECT_EQ(cut.exitCode, 0) << cut.err;
  EXPECT_NE(
      cut.err.find("the run's record cannot be written to the history: " + History() + ": only 100 of the record's "),
      std::string::npos)
      << cut.err;
  EXPECT_NE(cut.err.find("the part was removed again; this run is not in the history"), std::string::npos) << cut.err;
  EXPECT_EQ(ReadText(History()), before);

  ASSERT_EQ(Card({"--quiet", "program", "{new}"}).exitCode, 0);
  EXPECT_EQ(HistoryOutcomes(), (std::vector<std::string>{"programmed", "programmed"}));
  EXPECT_EQ(ReadText(History()).find(before), 0u);
}
#endif

#ifndef _WIN32
// Linux only: the dynamic linker's log.
// No GUI library, even with a display named and a worker's failure box to
// show.
TEST_P(RunOnRoute, LoadsNoGuiLibrary) {
  StartCard(GetParam(), {"--refuse-block", "0x9000"});
  CliOptions watched;
  watched.environment = {"DISPLAY=:0", "LD_DEBUG=libs", "LD_DEBUG_OUTPUT=" + (folder_ / "ld").string()};
  const CliResult run = Card({"program", "{new}"}, watched);
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find("Programming Error: Programming failed @ block 9000\n"), std::string::npos) << run.err;
  std::string log;
  for (const auto& entry : fs::directory_iterator(folder_))
    if (entry.path().filename().string().rfind("ld.", 0) == 0) log += ReadText(entry.path());
  ASSERT_NE(log.find("libqvr"), std::string::npos) << "no loader log";
  EXPECT_EQ(log.find("libQt6"), std::string::npos);
  EXPECT_EQ(log.find("libqvr_gui"), std::string::npos);
}
#endif

INSTANTIATE_TEST_SUITE_P(EndToEnd, RunOnRoute, ::testing::ValuesIn(Routes()),
                         [](const auto& info) { return RouteName(info.param); });

#ifndef _WIN32
// Linux only: users, groups and setpriv.
// The card's users. The simulator gives its card to a group (a number that
// no group of the machine has), and the loader's log-on check and qvr-card
// run as a user who is not root (numeric ids through setpriv: no user or
// group is made), with that group or without: with it the card is
// programmed; without it the reason is named, on standard error and in
// --json, and the card is not touched.
enum class Program { Loader, Card };
enum class InGroup { Yes, No };

class CardGroup : public CardCommandTest, public ::testing::WithParamInterface<std::tuple<Route, Program, InGroup>> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "runs programs as another user: needs root";
    CardCommandTest::SetUp();
    user_ = FreeId(61000);
    group_ = FreeId(user_ + 1);
    // What the user reads and writes: the images, its history and runtime folder.
    fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    for (const char* own : {"state", "run"}) {
      fs::create_directories(folder_ / own);
      ASSERT_EQ(chown((folder_ / own).c_str(), user_, user_), 0);
    }
    fs::permissions(folder_ / "run", fs::perms::owner_all);
  }

  // A number that is neither a user's nor a group's on this machine.
  static unsigned FreeId(unsigned from) {
    while (getpwuid(from) != nullptr || getgrgid(from) != nullptr) ++from;
    return from;
  }

  CliResult AsUser(bool member, const std::string& program, const std::vector<std::string>& args) const {
    std::vector<std::string> line = {"--reuid=" + std::to_string(user_), "--regid=" + std::to_string(user_),
                                     member ? "--groups=" + std::to_string(group_) : "--clear-groups", "--", program};
    const auto files = WithFiles(args);
    line.insert(line.end(), files.begin(), files.end());
    CliOptions options;
    options.environment = {"HOME=" + (folder_ / "state").string(), "XDG_STATE_HOME=" + (folder_ / "state").string(),
                           "XDG_CONFIG_HOME=" + (folder_ / "state").string(),
                           "XDG_RUNTIME_DIR=" + (folder_ / "run").string()};
    return RunCli("/usr/bin/setpriv", line, options);
  }

  unsigned user_ = 0, group_ = 0;
};

TEST_P(CardGroup, MembersReachTheCardAndOthersAreToldWhy) {
  const auto& [route, program, member] = GetParam();
  StartCard(route, {"--group", std::to_string(group_)});
  if (testing::Test::HasFatalFailure()) return;
  const std::string memory = route == Route::Pci ? (folder_ / "devices" / "QVZORVA-0").string()
                                                 : "/dev/shm/" + std::string(std::getenv("QVR_MAPPING_NAME"));
  struct stat info {};
  ASSERT_EQ(stat(memory.c_str(), &info), 0) << memory;
  EXPECT_EQ(info.st_gid, group_);
  EXPECT_EQ(info.st_mode & 07777, 0660u);

  const std::string shown = route == Route::Pci ? memory : std::string(std::getenv("QVR_MAPPING_NAME"));
  const std::string reason = "cannot open the card's interface memory \"" + shown +
                             "\": Permission denied; is this user in the group " + std::to_string(group_) + "?";
  if (program == Program::Loader) {
    const CliResult run = AsUser(member == InGroup::Yes, File("loader"), {"StartupCheck"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    if (member == InGroup::Yes) {
      EXPECT_NE(run.err.find("Card Programmed\n"), std::string::npos) << run.err;
    } else {
      // The design's box stays, the reason comes before it.
      EXPECT_EQ(run.err, "qvrload: " + reason + "\nno PCI Card: No PCI Card present\n");
    }
  } else if (member == InGroup::Yes) {
    const CliResult run = AsUser(true, QVR_CARD_PATH, {"check", "{new}"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "Card Programmed: the card runs Full Release 2.1.0\n");
  } else {
    const CliResult run = AsUser(false, QVR_CARD_PATH, {"check", "{new}"});
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.err, "qvr-card: No PCI Card present: " + reason + "\n");
    const CliResult status = AsUser(false, QVR_CARD_PATH, {"status"});
    EXPECT_EQ(status.exitCode, 3);
    EXPECT_EQ(status.out, "card: none (No PCI Card present)\n");
    EXPECT_EQ(status.err, "qvr-card: " + reason + "\n");
    const CliResult json = AsUser(false, QVR_CARD_PATH, {"--json", "status"});
    EXPECT_EQ(json.exitCode, 3);
    const Json object = JsonOf(json.out);
    ExpectKeysDocumented(object);
    EXPECT_EQ(Str(object, "reason"), reason);
    EXPECT_EQ(json.err, "");
  }
  if (member == InGroup::Yes) {
    ExpectFlashHolds(image_);
  } else {
    EXPECT_FALSE(fs::exists(FlashPath())) << "the card was programmed";
  }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, CardGroup,
                         ::testing::Combine(::testing::Values(Route::NamedMapping, Route::Pci),
                                            ::testing::Values(Program::Loader, Program::Card),
                                            ::testing::Values(InGroup::Yes, InGroup::No)),
                         [](const auto& info) {
                           return std::string(std::get<1>(info.param) == Program::Loader ? "Loader" : "Card") +
                                  (std::get<2>(info.param) == InGroup::Yes ? "Member" : "Outsider") +
                                  RouteName(std::get<0>(info.param));
                         });

// Linux only: Wine delivers no console event to another process, so
// Ctrl+C and Ctrl+Break cannot be sent to qvr-card.exe there.
// Ctrl-C and SIGTERM during a run, against a card that answers slowly and
// restarts slowly: the first one sends no further block and the run follows
// the card's restart; a second one during the restart leaves at once.
struct StopCase {
  const char* name;
  std::vector<std::string> cardOptions;
  std::vector<test::CliSignal> sends;
  int exitCode;
  const char* outcome;
  const char* text;
  bool allBlocks;          // every block was sent
  const char* cardAfter;   // the card's state once it is back, in qvr-card-sim status; none: left in its run
  bool nextCheckPrograms;  // the card is left for the next check to program
  bool firmwareAfter;      // the run saw the card back and says what it runs; otherwise null
};

class CardStops : public CardCommandTest, public ::testing::WithParamInterface<std::tuple<StopCase, Route>> {};

TEST_P(CardStops, SaysWhatTheCardRunsAfterAStop) {
  const auto& [c, route] = GetParam();
  StartCard(route, c.cardOptions);
  CliOptions options;
  options.sends = c.sends;
  options.environment = {"QVR_RESTART_LIMIT_MS=10000"};
  const CliResult run = Card({"--json", "program", "{new}"}, options);
  EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
  const Json object = JsonOf(run.out);
  EXPECT_EQ(Str(object, "outcome"), c.outcome) << run.out;
  EXPECT_EQ(Str(object, "text"), c.text) << run.out;
  EXPECT_EQ(Int(object, "blocks", -1) == Int(object, "total_blocks", -2), c.allBlocks) << run.out;
  const auto records = HistoryRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(Str(records[0], "outcome"), Str(object, "outcome"));
  EXPECT_EQ(Str(records[0], "text"), Str(object, "text"));
  EXPECT_EQ(JsonText(Member(records[0], "firmware_after")), JsonText(Member(object, "firmware_after")));
  EXPECT_EQ(Member(object, "firmware_after").is_null(), !c.firmwareAfter) << run.out;

  // The lock is free at once; the card, once back, is what the run said or
  // what its restart makes of it.
  const CliResult status = Card({"--json", "status"});
  EXPECT_EQ(Bool(JsonOf(status.out), "locked_elsewhere", true), false) << status.out;
  if (c.cardAfter != nullptr) {
    for (int i = 0; i < 100 && Bool(JsonOf(Card({"--json", "status"}).out), "run_marker", true); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string card = card_->Status();
    EXPECT_NE(card.find(c.cardAfter), std::string::npos) << card;
  }
  // With the default answer limit: a card left in the middle of a start
  // command answers the new one after the old.
  CliOptions patient;
  patient.environment = {"QVR_ANSWER_LIMIT_MS=10000"};
  const CliResult next = Card({"--json", "check", "{new}"}, patient);
  EXPECT_EQ(next.exitCode, 0) << next.out << next.err;
  EXPECT_EQ(Str(JsonOf(next.out), "outcome"), c.nextCheckPrograms ? "programmed" : "up_to_date");
  if (c.nextCheckPrograms) ExpectFlashHolds(image_);
}

const char* const NoFirmware = "card state: 0x00000000";
const char* const UpToDate = "card state: 0x00000001";

const StopCase StopCases[] = {
    // While the start command waits for its answer.
    {"CtrlCAtTheStart",
     {"--start-reply-delay-ms", "600", "--restart-ms", "300"},
     {{"Programming\n", SIGINT}},
     1,
     "stopped",
     "Programming Stopped",
     false,
     NoFirmware,
     true,
     true},
    // The first progress line comes after a second; blocks 12 ms late at the
    // soonest take more than 5 s, so the stop comes in their middle however
    // loaded the machine is.
    {"CtrlCInTheMiddle",
     {"--reply-delay-us", "12000", "--restart-ms", "300"},
     {{" programmed\n", SIGINT}},
     1,
     "stopped",
     "Programming Stopped",
     false,
     NoFirmware,
     true,
     true},
    {"SigtermInTheMiddle",
     {"--reply-delay-us", "12000", "--restart-ms", "300"},
     {{" programmed\n", SIGTERM}},
     1,
     "stopped",
     "Programming Stopped",
     false,
     NoFirmware,
     true,
     true},
    // The last block was answered: the run ends as it will.
    {"CtrlCAfterTheLastBlock",
     {"--restart-ms", "1500"},
     {{"Card Resetting\n", SIGINT}},
     0,
     "programmed",
     "Card Programmed",
     true,
     UpToDate,
     false,
     true},
    // The card asks for another run after a stop during its restart: none
    // starts, and the next check programs it.
    {"CtrlCWhileTheCardRestartsAndAsksAgain",
     {"--restart-ms", "1500", "--reprogram", "1"},
     {{"Card Resetting\n", SIGINT}},
     1,
     "stopped",
     "Programming Stopped",
     true,
     nullptr,
     true,
     true},
    {"CtrlCTwiceWhileTheCardRestarts",
     {"--restart-ms", "3000"},
     {{"Card Resetting\n", SIGINT}, {"again to leave at once", SIGINT}},
     1,
     "stopped",
     "Programming Stopped while the card was still restarting",
     true,
     UpToDate,
     false,
     false},
    // The start command's answer comes 2 s late at the soonest: the second
    // stop comes while the worker still waits for it.
    {"CtrlCTwiceWhileBlocksGoOut",
     {"--reply-delay-us", "3000", "--start-reply-delay-ms", "2000"},
     {{"Programming\n", SIGINT}, {"again to leave at once", SIGINT}},
     1,
     "stopped",
     "Programming Stopped while the card was being programmed",
     false,
     nullptr,
     true,
     false},
};

INSTANTIATE_TEST_SUITE_P(EndToEnd, CardStops,
                         ::testing::Combine(::testing::ValuesIn(StopCases), ::testing::ValuesIn(Routes())),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + RouteName(std::get<1>(info.param));
                         });

// The loader's log-on check without a display, as the boot unit runs it,
// stopped as systemctl stop and Ctrl-C stop it: as qvr-card, the first stop
// sends no further block and follows the card's restart, a second leaves at
// once, and the run's record says so (nothing is left pending).
struct LoaderStopCase {
  const char* name;
  std::vector<std::string> cardOptions;
  std::vector<test::CliSignal> sends;
  const char* text;
  bool cardBack;  // the run saw the card back, and says what it runs
};

// Blocks that take seconds, or a start command answered seconds late: the
// stops always come while the worker is at work, however loaded the machine.
const std::vector<std::string> SlowBlocks = {"--reply-delay-us", "20000", "--restart-ms", "300"};
const LoaderStopCase LoaderStopCases[] = {
    {"Sigterm", SlowBlocks, {{" programmed\n", SIGTERM}}, "Programming Stopped", true},
    {"CtrlC", SlowBlocks, {{" programmed\n", SIGINT}}, "Programming Stopped", true},
    {"SigtermTwice",
     {"--start-reply-delay-ms", "3000"},
     {{" programmed\n", SIGTERM}, {"stopping", SIGTERM}},
     "Programming Stopped while the card was being programmed",
     false},
};

class LoaderStops : public CardCommandTest, public ::testing::WithParamInterface<LoaderStopCase> {};

TEST_P(LoaderStops, EndsAndRecordsTheStop) {
  const LoaderStopCase& c = GetParam();
  StartCard(Route::NamedMapping, c.cardOptions);
  CliOptions options;
  options.sends = c.sends;
  options.environment = {"QVR_RESTART_LIMIT_MS=10000"};
  options.limit = std::chrono::seconds(60);  // a guard against a hang
  const CliResult run = RunCli(File("loader"), {"StartupCheck"}, options);
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find(std::string(c.text) + "\n"), std::string::npos) << run.err;

  const auto records = HistoryRecords();
  ASSERT_EQ(records.size(), 1u) << "the run's record, and nothing left pending";
  EXPECT_EQ(Str(records[0], "outcome"), "stopped");
  EXPECT_EQ(Str(records[0], "program"), "qvrload");
  EXPECT_EQ(Str(records[0], "text"), c.text);
  EXPECT_EQ(Member(records[0], "firmware_after").is_null(), !c.cardBack) << JsonText(records[0]);
  EXPECT_EQ(Bool(JsonOf(Card({"--json", "status"}).out), "locked_elsewhere", true), false);
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, LoaderStops, ::testing::ValuesIn(LoaderStopCases),
                         [](const auto& info) { return info.param.name; });
#endif

#ifndef _WIN32
// Linux only: a console's screen on Windows cannot be read back through a
// pipe, and Windows has no journal.
// The progress line on terminals of several widths: never as wide as the
// terminal (its last column would wrap every rewrite), and plain lines on
// one narrower than 40 columns.
struct WidthCase {
  const char* name;
  unsigned short columns;
  bool drawn;  // a line rewritten in place
  bool bar;    // with its bar
};

class TerminalWidth : public CardCommandTest, public ::testing::WithParamInterface<WidthCase> {};

TEST_P(TerminalWidth, ProgressFitsTheTerminal) {
  const WidthCase& c = GetParam();
  StartCard(Route::NamedMapping, {"--reply-delay-us", "1000", "--restart-ms", "400"});
  CliOptions terminal;
  terminal.terminal = true;
  terminal.columns = c.columns;
  // The restart is not what this case looks at: a loaded machine may hold
  // the simulator back well past the usual short limit.
  terminal.environment = {"QVR_RESTART_LIMIT_MS=30000"};
  const CliResult run = Card({"program", "{new}"}, terminal);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "Card Programmed: the card runs Full Release 2.1.0\n");
  // What stays on one row between carriage returns and line feeds.
  std::size_t widest = 0;
  std::size_t start = 0;
  for (std::size_t at = 0; at <= run.err.size(); ++at) {
    if (at == run.err.size() || run.err[at] == '\r' || run.err[at] == '\n') {
      widest = std::max(widest, at - start);
      start = at + 1;
    }
  }
  if (c.drawn) {
    EXPECT_LT(widest, c.columns) << run.err;
    EXPECT_GT(Occurrences(run.err, "\rProgramming    "), 1u) << run.err;
    EXPECT_EQ(run.err.find(" blocks out of "), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('[') != std::string::npos, c.bar) << run.err;
  } else {
    EXPECT_EQ(run.err.find("\rProgramming    "), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('['), std::string::npos) << run.err;
    // Plain lines (the terminal turns each line feed into CR LF).
    EXPECT_EQ(Occurrences(run.err, "Programming\r\n"), 1u) << run.err;
    EXPECT_EQ(Occurrences(run.err, "Card Resetting\r\n"), 1u) << run.err;
  }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, TerminalWidth,
                         ::testing::Values(WidthCase{"Columns30", 30, false, false},
                                           WidthCase{"Columns39", 39, false, false},
                                           WidthCase{"Columns45", 45, true, false},
                                           WidthCase{"Columns120", 120, true, true}),
                         [](const auto& info) { return info.param.name; });

// Standard error as the boot-time unit's journal stream: every line starts
// with its priority. As in a unit, standard output is that stream too: its
// lines (the outcome, a dry run's answer) carry theirs as well. JOURNAL_STREAM
// that names another file (left by a parent) changes nothing.
struct JournalCase {
  const char* name;
  std::vector<std::string> args;
  const char* stream;                 // JOURNAL_STREAM; "@STDERR" names standard error
  std::vector<std::string> prefixes;  // that lines start with, in this order of first use
  bool oneStream = false;             // standard output and error are one stream
  std::vector<std::string> cardOptions = {"--reply-delay-us", "3000",  "--restart-ms", "400",
                                          "--refuse-block",   "0x9000"};
};

class JournalStream : public CardCommandTest, public ::testing::WithParamInterface<JournalCase> {};

TEST_P(JournalStream, LinesCarryTheirPriority) {
  const JournalCase& c = GetParam();
  StartCard(Route::NamedMapping, c.cardOptions);
  CliOptions options;
  options.environment = {std::string("JOURNAL_STREAM=") + c.stream};
  options.oneStream = c.oneStream;
  const CliResult run = Card(c.args, options);
  std::vector<std::string> firstUses;
  for (const auto& line : Lines(c.oneStream ? run.out : run.err)) {
    const std::string prefix = line.size() >= 3 && line[0] == '<' && line[2] == '>' ? line.substr(0, 3) : "";
    if (std::find(firstUses.begin(), firstUses.end(), prefix) == firstUses.end()) firstUses.push_back(prefix);
  }
  EXPECT_EQ(firstUses, c.prefixes) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, JournalStream,
    ::testing::Values(JournalCase{"InvalidImageIsAnError", {"check", "{invalid}"}, "@STDERR", {"<3>"}},
                      JournalCase{"UsageIsAnError", {"frob"}, "@STDERR", {"<3>"}},
                      JournalCase{"FailedRunProgressThenError", {"program", "{new}"}, "@STDERR", {"<6>", "<3>"}},
                      JournalCase{"AnotherStreamIsNotTheJournal", {"check", "{invalid}"}, "1:2", {""}},
                      JournalCase{"ProgrammedOneStream", {"program", "{new}"}, "@STDERR", {"<6>", "<5>"}, true, {}},
                      JournalCase{"FailedRunOneStream", {"program", "{new}"}, "@STDERR", {"<6>", "<3>"}, true},
                      JournalCase{"DryRunOneStream", {"--dry-run", "check", "{new}"}, "@STDERR", {"<5>"}, true, {}}),
    [](const auto& info) { return info.param.name; });
#endif

// A file's line quoted in a message cannot move the cursor, clear the
// screen or forge a line of its own.
TEST_F(CardCommandTest, TextFromAFileIsShownWithControlCharactersWrittenOut) {
  std::ofstream(File("hostile"), std::ios::binary) << "\x1b[2J\x1b[31mS1\rqvr-card: programmed\n";
  const CliResult run = Card({"program", "{hostile}"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.err,
            "qvr-card: Invalid line in <" + File("hostile") + ">:\n\\x1B[2J\\x1B[31mS1\\x0Dqvr-card: programmed\n");
}

// The command line itself, before any card is looked at.
struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  int exitCode;
  std::string out;
  std::string err;
};

class CardUsage : public CardCommandTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(CardUsage, AnswersTheCommandLine) {
  const UsageCase& c = GetParam();
  const CliResult run = Card(c.args);
  EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
  EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
  EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  if (c.exitCode == 2) {
    EXPECT_EQ(run.out, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, CardUsage,
    ::testing::Values(
        UsageCase{"Help", {"--help"}, 0, "  4  another run holds the card past the wait limit\n", ""},
        UsageCase{"HelpShort", {"-h", "status"}, 0, "usage: qvr-card", ""},
        UsageCase{"Version", {"--version"}, 0, "qvr-card " QVR_VERSION "\n", ""},
        UsageCase{"NoCommand", {}, 2, "", "no command given"},
        UsageCase{"UnknownCommand", {"frob"}, 2, "", "unknown command frob"},
        UsageCase{"UnknownOption", {"--frob", "status"}, 2, "", "unknown option --frob"},
        UsageCase{"ProgramWithoutFile", {"program"}, 2, "", "program takes one FILE"},
        UsageCase{"CheckWithTwoFiles", {"check", "a", "b"}, 2, "", "check takes one FILE"},
        UsageCase{"StatusWithTwoFiles", {"status", "a", "b"}, 2, "", "status takes at most one FILE"},
        UsageCase{"ForceWithCheck", {"--force", "check", "{new}"}, 2, "", "--force goes with program only"},
        UsageCase{"OptionsAfterTheCommand", {"history", "--quiet"}, 0, "", ""},
        UsageCase{"DryRunWithStatus", {"--dry-run", "status"}, 2, "", "--dry-run goes with program and check only"},
        UsageCase{"DryRunWithMetrics", {"-n", "metrics"}, 2, "", "--dry-run goes with program and check only"},
        UsageCase{"OutputWithProgram", {"--output", "x", "program", "{new}"}, 2, "", "--output goes with metrics only"},
        UsageCase{"OutputWithoutValue", {"metrics", "--output"}, 2, "", "option --output needs a value"},
        UsageCase{"MetricsWithTwoImages", {"metrics", "a", "b"}, 2, "", "metrics takes at most one IMAGE"},
        UsageCase{"MetricsAsJson", {"--json", "metrics"}, 2, "", "metrics are Prometheus text, not JSON"}),
    [](const auto& info) { return info.param.name; });

// The manual page renders without a warning, and the boot-time unit is one
// that systemd accepts.
#ifndef _WIN32
// Linux only: man and systemd.
TEST(CardDocuments, ManualPageRendersCleanly) {
  CliOptions width;
  width.environment = {"MANWIDTH=80"};
  const CliResult man = RunCli("/usr/bin/man", {"--warnings", "-l", QVR_CARD_MANUAL}, width);
  EXPECT_EQ(man.exitCode, 0) << man.err;
  EXPECT_EQ(man.err, "");
  for (const char* section : {"EXIT STATUS", "JSON OUTPUT", "RUN HISTORY", "qvr-card-check.service"})
    EXPECT_NE(man.out.find(section), std::string::npos) << section;
}
#endif

// The outcomes as --help lists them from the program's table: the manual
// page and the README list the same words, exit codes and meanings, and no
// others.
TEST(CardDocuments, OutcomesAreListedAsTheProgramKnowsThem) {
  const CliResult help = RunCli(QVR_CARD_PATH, {"--help"});
  const auto from = help.out.find("\nOutcomes");
  ASSERT_NE(from, std::string::npos) << help.out;
  std::vector<std::string> manual, readme;
  for (const auto& line : Lines(help.out.substr(from + 1))) {
    std::istringstream fields(line);
    std::string word, code;
    if (!(fields >> word >> code) || line.rfind("  ", 0) != 0) continue;
    std::string meaning;
    std::getline(fields >> std::ws, meaning);
    manual.push_back(".BR " + word + " \" (" + code + ")\"\n" + meaning + "\n");
    readme.push_back("| `" + word + "` | " + code + " | " + meaning + " |\n");
  }
  ASSERT_GE(manual.size(), 10u) << help.out;

  const std::string page = ReadText(QVR_CARD_MANUAL);
  const auto section = page.find(".SH OUTCOMES\n");
  ASSERT_NE(section, std::string::npos);
  const std::string outcomes = page.substr(section, page.find("\n.SH ", section + 1) + 1 - section);
  for (const auto& entry : manual) EXPECT_NE(outcomes.find(entry), std::string::npos) << entry;
  EXPECT_EQ(Occurrences(outcomes, "\n.BR "), manual.size()) << outcomes;

  const std::string text = ReadText(QVR_README);
  const auto table = text.find("| Outcome | Exit code | Meaning |\n");
  ASSERT_NE(table, std::string::npos);
  const std::string rows = text.substr(table, text.find("\n\n", table) + 1 - table);
  for (const auto& entry : readme) EXPECT_NE(rows.find(entry), std::string::npos) << entry;
  EXPECT_EQ(Occurrences(rows, "\n| `"), readme.size()) << rows;
}

#ifndef _WIN32
// The unit checks the card against the image at its documented place, and
// does nothing while there is none there.
TEST(CardDocuments, BootTimeUnitIsValid) {
  const std::string unit = ReadText(QVR_CHECK_UNIT);
  EXPECT_NE(unit.find("Type=oneshot\n"), std::string::npos);
  EXPECT_NE(unit.find(std::string("ExecStart=") + QVR_CARD_PATH + " check /var/lib/qvr/firmware.q37\n"),
            std::string::npos)
      << unit;
  EXPECT_NE(unit.find("\nConditionPathExists=/var/lib/qvr/firmware.q37\n"), std::string::npos) << unit;
  const CliResult verify = RunCli("/usr/bin/systemd-analyze", {"verify", "--man=no", QVR_CHECK_UNIT});
  EXPECT_EQ(verify.exitCode, 0) << verify.err;
  EXPECT_EQ(verify.err, "");
}
#endif

}  // namespace
}  // namespace qvr
