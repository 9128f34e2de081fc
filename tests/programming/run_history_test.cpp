// The run history: the JSON text of its records, reading a history that
// anyone may have written to, and the records that the run engine writes as
// its runs end (stepped in process against a card in shared memory and a
// scripted interface library).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "card/interface_header.h"
#include "image/firmware_image.h"
#include "platform/file_lock.h"
#include "programming/json_text.h"
#include "programming/run_engine.h"
#include "programming/run_history.h"
#include "tests/programming/scripted_library.h"
#include "tests/programming/shared_card.h"
#include "tests/support/box_recorder.h"
#include "tools/image_maker.h"

namespace qvr {
namespace {

namespace fs = std::filesystem;

// JSON text: what is written reads back the same; what is not UTF-8 becomes
// U+FFFD, so that a record is always valid JSON.

struct RoundTrip {
  const char* name;
  std::string written;
  std::string read;
};

class JsonRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(JsonRoundTrip, ReadsBackWhatWasWritten) {
  const RoundTrip& c = GetParam();
  const std::string text = JsonObject({JsonMember("t", JsonString(c.written))});
  for (char ch : text) EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << "raw control character in " << text;
  const auto object = ParseJsonObject(text);
  ASSERT_TRUE(object) << text;
  const JsonValue* value = JsonMemberOf(*object, "t");
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->kind, JsonValue::Kind::String);
  EXPECT_EQ(value->text, c.read) << text;
}

const std::string Replacement = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    History, JsonRoundTrip,
    ::testing::Values(
        RoundTrip{"Plain", "Card Programmed", "Card Programmed"},
        RoundTrip{"QuotesAndBackslashes", "a \"b\" \\c\\", "a \"b\" \\c\\"},
        RoundTrip{"ControlCharacters", std::string("\x01\n\t\r\x1f\x7f", 6), std::string("\x01\n\t\r\x1f\x7f", 6)},
        RoundTrip{"Utf8", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        RoundTrip{"StrayByte", "a\xFFz", "a" + Replacement + "z"},
        RoundTrip{"SequenceCutShort", "a\xE2\x82", "a" + Replacement + Replacement},
        RoundTrip{"Overlong", "\xC0\xAF", Replacement + Replacement},
        RoundTrip{"EncodedSurrogate", "\xED\xA0\x80", Replacement + Replacement + Replacement},
        RoundTrip{"BeyondUnicode", "\xF4\x90\x80\x80", Replacement + Replacement + Replacement + Replacement}),
    [](const auto& info) { return info.param.name; });

struct ParseCase {
  const char* name;
  std::string text;
  bool accepted;
};

class JsonParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(JsonParse, AcceptsOnlyOneWellFormedObject) {
  EXPECT_EQ(ParseJsonObject(GetParam().text).has_value(), GetParam().accepted) << GetParam().text;
}

std::string Nested(int depth) {
  std::string text;
  for (int i = 1; i < depth; ++i) text += "{\"a\":";
  text += "{}";
  for (int i = 1; i < depth; ++i) text += "}";
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    History, JsonParse,
    ::testing::Values(
        ParseCase{"Empty", "{}", true}, ParseCase{"SpaceAround", " \t{ \"a\" : 1 }\r\n", true},
        ParseCase{"Values", R"({"a":null,"b":true,"c":false,"d":-0.5E-3,"e":"x","f":{"g":0}})", true},
        ParseCase{"SurrogatePair", R"({"a":"\ud83d\ude00"})", true}, ParseCase{"EightLevels", Nested(8), true},
        ParseCase{"NineLevels", Nested(9), false}, ParseCase{"Nothing", "", false}, ParseCase{"Array", "[]", false},
        ParseCase{"ArrayValue", R"({"a":[1]})", false}, ParseCase{"TrailingText", "{}x", false},
        ParseCase{"TwoObjects", "{}{}", false}, ParseCase{"TrailingComma", R"({"a":1,})", false},
        ParseCase{"NoColon", R"({"a" 1})", false}, ParseCase{"SingleQuotes", "{'a':1}", false},
        ParseCase{"LeadingZero", R"({"a":01})", false}, ParseCase{"BareDot", R"({"a":1.})", false},
        ParseCase{"BareMinus", R"({"a":-})", false}, ParseCase{"PlusSign", R"({"a":+1})", false},
        ParseCase{"RawControlCharacter", "{\"a\":\"\x01\"}", false}, ParseCase{"UnknownEscape", R"({"a":"\x"})", false},
        ParseCase{"ShortUnicodeEscape", R"({"a":"\u12"})", false},
        ParseCase{"LoneHighSurrogate", R"({"a":"\ud800"})", false},
        ParseCase{"LoneLowSurrogate", R"({"a":"\udc00"})", false}, ParseCase{"NotUtf8", "{\"a\":\"\xFF\"}", false},
        ParseCase{"BrokenWord", R"({"a":tru})", false}, ParseCase{"Unterminated", R"({"a":"x)", false},
        ParseCase{"OpenObject", R"({"a":1)", false}, ParseCase{"EscapeAtTheEnd", "{\"a\":\"\\", false}),
    [](const auto& info) { return info.param.name; });

// A record stays within its bound whatever its texts hold.
TEST(RunRecordLine, StaysWithinItsBoundAndReadsBack) {
  RunRecord record;
  record.Program = std::string(5000, '\x01');
  record.Route = PciRoute;
  record.Outcome = RunOutcome::BlockRefused;
  record.Text = std::string(5000, '"');
  record.Image = RecordVersion{4, 2, 1, 0};
  record.FirmwareBefore = 0x04010000;
  const std::string line = RecordLine(record);
  EXPECT_LE(line.size(), MaxRecordSize);
  ASSERT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  const auto object = ParseJsonObject(line);
  ASSERT_TRUE(object) << line;
  EXPECT_EQ(JsonMemberOf(*object, "text")->text, std::string(MaxRecordText, '"'));
  EXPECT_EQ(JsonMemberOf(*object, "route")->text, "PCI");
  EXPECT_EQ(JsonMemberOf(*object, "firmware_after")->kind, JsonValue::Kind::Null);
  EXPECT_EQ(JsonMemberOf(*JsonMemberOf(*object, "image"), "version")->text, "2.1.0");
  EXPECT_EQ(JsonMemberOf(*JsonMemberOf(*object, "firmware_before"), "status_name")->text, "Full Release");
}

// A temporary folder that the test's history lives in.
class HistoryFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    folder_ = fs::temp_directory_path() / ("qvr-history-" + std::to_string(getpid()) + "-" + std::to_string(serial++));
    fs::create_directories(folder_);
    const char* before = std::getenv(HistoryFileVariable);
    if (before != nullptr) saved_ = before;
    setenv(HistoryFileVariable, History().c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      setenv(HistoryFileVariable, saved_->c_str(), 1);
    } else {
      unsetenv(HistoryFileVariable);
    }
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  std::string History() const { return (folder_ / "history.jsonl").string(); }
  void Write(const std::string& path, const std::string& text) const { std::ofstream(path, std::ios::binary) << text; }

  fs::path folder_;
  std::optional<std::string> saved_;
};

std::string Record(int n) { return "{\"n\":" + std::to_string(n) + "}"; }

struct ListingCase {
  const char* name;
  std::string text;
  std::vector<std::string> records;  // newest first
  std::size_t skipped;
};

class HistoryListingTest : public HistoryFolder, public ::testing::WithParamInterface<ListingCase> {};

TEST_P(HistoryListingTest, ListsTheWholeRecordsNewestFirst) {
  const ListingCase& c = GetParam();
  Write(History(), c.text);
  const HistoryListing listing = ReadHistory(History());
  EXPECT_FALSE(listing.Error);
  EXPECT_EQ(listing.Records, c.records);
  EXPECT_EQ(listing.Skipped, c.skipped);
}

INSTANTIATE_TEST_SUITE_P(
    History, HistoryListingTest,
    ::testing::Values(
        ListingCase{"Empty", "", {}, 0},
        ListingCase{"NewestFirst", Record(1) + "\n" + Record(2) + "\n", {Record(2), Record(1)}, 0},
        ListingCase{"BlankLines", "\n" + Record(1) + "\n\n", {Record(1)}, 0},
        ListingCase{"NotJson", Record(1) + "\nrm -rf /\n[1,2]\n" + Record(2) + "\n", {Record(2), Record(1)}, 2},
        ListingCase{
            "TooLong", "{\"t\":\"" + std::string(MaxRecordSize, 'x') + "\"}\n" + Record(1) + "\n", {Record(1)}, 1},
        ListingCase{"LastLineCutShort", Record(1) + "\n{\"n\":2", {Record(1)}, 1},
        ListingCase{"ZeroBytes", Record(1) + "\n" + std::string(100, '\0') + "\n", {Record(1)}, 1}),
    [](const auto& info) { return info.param.name; });

TEST_F(HistoryFolder, MissingHistoryIsEmpty) {
  const HistoryListing listing = ReadHistory(History());
  EXPECT_FALSE(listing.Error);
  EXPECT_TRUE(listing.Records.empty());
}

TEST_F(HistoryFolder, FolderInPlaceOfTheHistoryIsAnError) {
  fs::create_directories(History());
  EXPECT_TRUE(ReadHistory(History()).Error);
}

// Only the last 16 MiB are read; the line cut there is no record and no
// fault of the file.
TEST_F(HistoryFolder, HugeHistoryIsReadFromItsEnd) {
  std::string text = Record(0) + "\n";
  const std::string filler = "{\"t\":\"" + std::string(1000, 'f') + "\"}\n";
  while (text.size() <= MaxHistoryRead + filler.size()) text += filler;
  text += Record(1) + "\n";
  Write(History(), text);
  const HistoryListing listing = ReadHistory(History());
  ASSERT_FALSE(listing.Records.empty());
  EXPECT_EQ(listing.Records.front(), Record(1));
  EXPECT_NE(listing.Records.back(), Record(0));
  EXPECT_EQ(listing.Skipped, 0u);
}

// Runs of the engine, and the records they leave.

std::mutex noticesMutex;
std::vector<std::string> notices;

void RecordNotice(const std::string& text) {
  std::lock_guard lock(noticesMutex);
  notices.push_back(text);
}

constexpr std::uint32_t ImageVersion = 0x04030201;  // the image's record: Full Release 3.2.1
constexpr std::uint32_t CardBefore = 0x03010000;    // Beta Test 1.0.0

class EngineHistory : public HistoryFolder {
 protected:
  void SetUp() override {
    HistoryFolder::SetUp();
    tool::ImageSpec spec;
    spec.status = 4;
    spec.major = 3;
    spec.minor = 2;
    spec.patch = 1;
    spec.size = ApplicationRecordOffset + 8 * 128;
    const auto image = tool::MakeImage(spec);
    ASSERT_FALSE(image.empty());
    tool::HoldImage(image);
    saved_ = TheRunSettings;
    TheRunSettings.Library = library_.Functions();
    TheRunSettings.AnswerLimit = std::chrono::milliseconds(200);
    TheRunSettings.RestartLimit = std::chrono::seconds(30);
    TheRunSettings.Notice = RecordNotice;
    std::lock_guard lock(noticesMutex);
    notices.clear();
  }
  void TearDown() override {
    TheRun = ProgrammingRun{};
    TheRunSettings = saved_;
    ResetImage();
    HistoryFolder::TearDown();
  }

  RunReport StepUntil(RunState left) {
    RunReport report;
    for (int step = 0; step < 20000; ++step) {
      report = StepRun();
      if (report.State != left) return report;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "the run stayed in its state";
    return report;
  }

  void CardBack(std::uint32_t version, std::uint32_t state) {
    card_.SetWord(InterfaceHeader::FirmwareVersion, version);
    card_.SetWord(InterfaceHeader::CardState, state);
    card_.SetWord(InterfaceHeader::Magic, ImageMagic);
  }

  std::vector<JsonValue> Records() const {
    std::vector<JsonValue> records;
    const HistoryListing listing = ReadHistory(History());
    EXPECT_EQ(listing.Skipped, 0u);
    for (const auto& line : listing.Records) records.push_back(*ParseJsonObject(line));
    return records;
  }

  std::vector<std::string> Notices() const {
    std::lock_guard lock(noticesMutex);
    return notices;
  }

  bool PendingExists() const { return fs::exists(PendingRunPath(History())); }

  test::SharedCard card_{CardBefore};
  test::ScriptedLibrary library_;
  RunSettings saved_;
};

std::string Text(const JsonValue& record, const char* key) {
  const JsonValue* value = JsonMemberOf(record, key);
  return value != nullptr && value->kind == JsonValue::Kind::String ? value->text : "<not a text>";
}
double Number(const JsonValue& record, const char* key) {
  const JsonValue* value = JsonMemberOf(record, key);
  return value != nullptr && value->kind == JsonValue::Kind::Number ? value->number : -1;
}
std::string Version(const JsonValue& record, const char* key) {
  const JsonValue* value = JsonMemberOf(record, key);
  if (value == nullptr || value->kind != JsonValue::Kind::Object) return "<none>";
  return Text(*value, "status_name") + " " + Text(*value, "version");
}

struct RecordedRunCase {
  const char* name;
  const char* front;
  std::int32_t dataAnswer;  // to every data command
  std::uint32_t stateBack;  // CardState when the card is back; 0x201 asks for another run
  const char* outcome;
  const char* text;
  double blocks;
};

class RecordedRun : public EngineHistory, public ::testing::WithParamInterface<RecordedRunCase> {};

TEST_P(RecordedRun, LeavesOneRecordOfWhatHappened) {
  const RecordedRunCase& c = GetParam();
  test::BoxRecorder boxes;
  TheRunSettings.Front = c.front;
  library_.SetScript([&](const std::vector<std::uint8_t>& block, int) {
    return test::ScriptedLibrary::Command(block) == InterfaceBlock::CommandData ? c.dataAnswer : 1;
  });
  const auto before = std::chrono::system_clock::now() - std::chrono::seconds(1);

  BeginRun();
  EXPECT_TRUE(PendingExists()) << "the run under way has no pending record";
  StepUntil(RunState::Running);
  CardBack(ImageVersion, c.stateBack);
  RunReport report = StepRun();
  if (report.State == RunState::Running) {  // asked again: the repeated run
    StepUntil(RunState::Running);
    CardBack(ImageVersion, 1);
    report = StepRun();
  }
  ASSERT_TRUE(report.Ended);

  EXPECT_FALSE(PendingExists()) << "the ended run left its pending record";
  EXPECT_TRUE(Notices().empty());
  const auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  const JsonValue& r = records.front();
  EXPECT_EQ(Text(r, "program"), c.front);
  EXPECT_EQ(Text(r, "route"), "PCI");  // the test's card is no named mapping
  EXPECT_EQ(Version(r, "image"), "Full Release 3.2.1");
  EXPECT_EQ(Version(r, "firmware_before"), "Beta Test 1.0.0");
  EXPECT_EQ(Version(r, "firmware_after"), "Full Release 3.2.1");
  EXPECT_EQ(Number(r, "blocks"), c.blocks);
  EXPECT_EQ(Text(r, "outcome"), c.outcome);
  EXPECT_EQ(Text(r, "text"), c.text);
  EXPECT_GE(Number(r, "duration_ms"), 0);
  EXPECT_GE(Text(r, "time"), RecordTimeText(before));
  EXPECT_LE(Text(r, "time"), RecordTimeText(std::chrono::system_clock::now()));
}

INSTANTIATE_TEST_SUITE_P(
    History, RecordedRun,
    ::testing::Values(
        RecordedRunCase{"ProgrammedFromTheWindow", WindowFront, 1, 1, "programmed", "Card Programmed", 16},
        RecordedRunCase{"ProgrammedFromTheCommandLine", CommandLineFront, 1, 1, "programmed", "Card Programmed", 16},
        RecordedRunCase{"ProgrammedTwice", WindowFront, 1, 0x201, "programmed", "Card Programmed", 32},
        RecordedRunCase{"RefusedBlock", CommandLineFront, -1, 1, "block_refused", "Programming Failed", 0},
        // The card runs the image's version but does not call itself up to date.
        RecordedRunCase{"BackInAnotherState", WindowFront, 1, 3, "wrong_firmware", "Programming Failed", 16}),
    [](const auto& info) { return info.param.name; });

// A loader that died in the middle of its run left its pending record: the
// next run puts it into the history before its own.
TEST_F(EngineHistory, RecordOfADeadLoaderGoesInBeforeTheNextRun) {
  RunRecord dead;
  dead.Program = CommandLineFront;
  dead.Route = NamedMappingRoute;
  dead.Outcome = RunOutcome::Interrupted;
  dead.Text = "The loader ended before its run did";
  Write(PendingRunPath(History()), RecordLine(dead));

  BeginRun();
  StepUntil(RunState::Running);
  CardBack(ImageVersion, 1);
  ASSERT_TRUE(StepRun().Ended);

  const auto records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(Text(records[0], "outcome"), "programmed");
  EXPECT_EQ(Text(records[1], "outcome"), "interrupted");
  EXPECT_EQ(Text(records[1], "text"), "The loader ended before its run did");
  EXPECT_EQ(Text(records[1], "route"), "named mapping");
  EXPECT_EQ(JsonMemberOf(records[1], "blocks")->kind, JsonValue::Kind::Null);
  EXPECT_FALSE(PendingExists());
}

// A pending file that holds no whole record is no record.
TEST_F(EngineHistory, BrokenPendingRecordIsDropped) {
  Write(PendingRunPath(History()), "{\"outcome\":\"interr");
  BeginRun();
  StepUntil(RunState::Running);
  CardBack(ImageVersion, 1);
  ASSERT_TRUE(StepRun().Ended);
  const auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(Text(records[0], "outcome"), "programmed");
}

// A history that cannot be written: the run goes on and says so once.
TEST_F(EngineHistory, UnwritableHistoryIsNoticedOnceAndTheRunGoesOn) {
  Write((folder_ / "file").string(), "in the way");
  setenv(HistoryFileVariable, (folder_ / "file" / "history.jsonl").c_str(), 1);
  BeginRun();
  StepUntil(RunState::Running);
  CardBack(ImageVersion, 1);
  const RunReport report = StepRun();
  EXPECT_EQ(report.State, RunState::Programmed);
  const auto said = Notices();
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said.front().find("cannot be written"), std::string::npos) << said.front();
}

// A front end may stop a run only when the window could be closed: not from
// the first acknowledged block until the worker's end.
TEST_F(EngineHistory, StopIsRefusedWhileTheCardIsProgrammed) {
  std::mutex gate;
  std::unique_lock held(gate);
  int dataBlocks = 0;
  library_.SetWriteHook([&](const std::vector<std::uint8_t>& block) {
    if (test::ScriptedLibrary::Command(block) == InterfaceBlock::CommandData && ++dataBlocks == 2)
      std::lock_guard wait(gate);  // the second block waits until the test lets it go
  });
  BeginRun();
  RunReport report;
  for (int step = 0; step < 20000 && report.BlocksDone == 0; ++step) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    report = StepRun();
  }
  ASSERT_EQ(report.BlocksDone, 1);

  const RunReport refused = StopRun();
  EXPECT_FALSE(refused.Ended);
  EXPECT_FALSE(refused.CloseAllowed);
  EXPECT_TRUE(RunUnderWay());
  EXPECT_TRUE(Records().empty());

  held.unlock();
  EXPECT_EQ(StepUntil(RunState::Running).State, RunState::CardResetting);
  const RunReport stopped = StopRun();
  EXPECT_TRUE(stopped.Ended);
  EXPECT_EQ(stopped.State, RunState::Failed);
  EXPECT_EQ(stopped.Comment, "Programming Stopped while the card was still restarting");
  EXPECT_FALSE(RunUnderWay());
  const platform::LockHandle other = card_.OtherLoaderHandle();
  EXPECT_EQ(platform::TryLockExclusive(other), platform::LockAttempt::Taken) << "the stopped run kept the card";
  platform::CloseLockHandle(other);
  const auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(Text(records[0], "outcome"), "stopped");
  EXPECT_EQ(Text(records[0], "text"), "Programming Stopped while the card was still restarting");
  EXPECT_EQ(Number(records[0], "blocks"), 16);
  EXPECT_FALSE(PendingExists());
}

}  // namespace
}  // namespace qvr
