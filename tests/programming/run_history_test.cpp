// The run history: reading histories that anyone may have written to, where
// records go, and the records that the run engine writes as its runs end (stepped in process against a card in shared
// memory and a scripted interface library), also when something else than a
// history file lies in its place.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "card/card_interface.h"
#include "card/card_lock.h"
#include "card/interface_header.h"
#include "image/firmware_image.h"
#include "platform/file_lock.h"
#include "platform/user_name.h"
#include "programming/json_document.h"
#include "programming/run_engine.h"
#include "programming/run_history.h"
#include "tests/programming/scripted_library.h"
#include "tests/programming/shared_card.h"
#include "tests/support/box_recorder.h"
#include "tools/image_maker.h"

namespace qvr {
namespace {

namespace fs = std::filesystem;

// What the engine's runs said, and what went to the system log.

std::mutex noticesMutex;
std::vector<std::string> notices;

void RecordNotice(const std::string& text) {
  std::lock_guard lock(noticesMutex);
  notices.push_back(text);
}

// What went to the system log.
struct LogLine {
  std::string identity;
  platform::LogPriority priority;
  std::string text;
};
std::vector<LogLine> logged;

void RecordLog(const char* identity, platform::LogPriority priority, const std::string& text) {
  std::lock_guard lock(noticesMutex);
  logged.push_back({identity, priority, text});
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
    savedLog_ = RunLog;
    RunLog = RecordLog;
    std::lock_guard lock(noticesMutex);
    logged.clear();
  }
  void TearDown() override {
    RunLog = savedLog_;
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
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path folder_;
  std::optional<std::string> saved_;
  decltype(RunLog) savedLog_ = nullptr;
};

std::string Record(int n) { return "{\"n\":" + std::to_string(n) + "}"; }
std::string Timed(const char* time, int n) {
  return "{\"time\":\"" + std::string(time) + "\",\"n\":" + std::to_string(n) + "}";
}

std::vector<std::string> Lines(const std::vector<Json>& records) {
  std::vector<std::string> lines;
  for (const Json& record : records) lines.push_back(JsonText(record));
  return lines;
}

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
  const HistoryListing listing = ReadHistory({History()});
  EXPECT_TRUE(listing.errors.empty());
  EXPECT_EQ(Lines(listing.records), c.records);
  EXPECT_EQ(listing.skipped, c.skipped);
}

INSTANTIATE_TEST_SUITE_P(
    History, HistoryListingTest,
    ::testing::Values(
        ListingCase{"Empty", "", {}, 0},
        ListingCase{"NewestFirst", Record(1) + "\n" + Record(2) + "\n", {Record(2), Record(1)}, 0},
        // Newest by the time a run began, also where one run ended after
        // another that began later.
        ListingCase{"ByTheTimeTheyBegan",
                    Timed("2024-06-01T10:00:05Z", 1) + "\n" + Timed("2024-06-01T10:00:00Z", 2) + "\n",
                    {Timed("2024-06-01T10:00:05Z", 1), Timed("2024-06-01T10:00:00Z", 2)},
                    0},
        ListingCase{"BlankLines", "\n" + Record(1) + "\n\n", {Record(1)}, 0},
        ListingCase{"NotJson", Record(1) + "\nrm -rf /\n[1,2]\n" + Record(2) + "\n", {Record(2), Record(1)}, 2},
        ListingCase{
            "TooLong", "{\"t\":\"" + std::string(MaxRecordSize, 'x') + "\"}\n" + Record(1) + "\n", {Record(1)}, 1},
        ListingCase{"LastLineCutShort", Record(1) + "\n{\"n\":2", {Record(1)}, 1},
        ListingCase{"ZeroBytes", Record(1) + "\n" + std::string(100, '\0') + "\n", {Record(1)}, 1}),
    [](const auto& info) { return info.param.name; });

TEST_F(HistoryFolder, MissingHistoryIsEmpty) {
  const HistoryListing listing = ReadHistory({History()});
  EXPECT_TRUE(listing.errors.empty());
  EXPECT_TRUE(listing.records.empty());
}

// The machine's history and the user's own, read as one: newest first, and
// a file that cannot be read is named while the other is still read.
TEST_F(HistoryFolder, TwoHistoriesAreReadAsOne) {
  const std::string user = (folder_ / "own.jsonl").string();
  Write(History(), Timed("2024-06-01T10:00:00Z", 1) + "\n" + Timed("2024-06-01T12:00:00Z", 3) + "\n");
  Write(user, Timed("2024-06-01T11:00:00Z", 2) + "\n" + Timed("2024-06-01T13:00:00Z", 4) + "\n");
  HistoryListing listing = ReadHistory({History(), user});
  EXPECT_TRUE(listing.errors.empty());
  EXPECT_EQ(Lines(listing.records),
            (std::vector<std::string>{Timed("2024-06-01T13:00:00Z", 4), Timed("2024-06-01T12:00:00Z", 3),
                                      Timed("2024-06-01T11:00:00Z", 2), Timed("2024-06-01T10:00:00Z", 1)}));

  fs::remove(History());
  fs::create_directories(History());
  listing = ReadHistory({History(), user});
  ASSERT_EQ(listing.errors.size(), 1u);
  EXPECT_EQ(listing.errors[0].rfind(History() + ": ", 0), 0u) << listing.errors[0];
  EXPECT_EQ(listing.records.size(), 2u);
}

// A history of any size is read whole, its lines across the pieces it is
// read in; a line too long for a record is left out without the record
// after it.
TEST_F(HistoryFolder, HugeHistoryIsReadWhole) {
  std::string text = Record(0) + "\n";
  const std::string filler = "{\"t\":\"" + std::string(1000, 'f') + "\"}\n";
  std::size_t fillers = 0;
  for (; text.size() <= 17 * 1024 * 1024; ++fillers) text += filler;
  text += std::string(3 * MaxRecordSize, 'x') + "\n";
  text += Record(1) + "\n";
  Write(History(), text);
  const HistoryListing listing = ReadHistory({History()});
  ASSERT_EQ(listing.records.size(), fillers + 2);
  EXPECT_EQ(JsonText(listing.records.front()), Record(1));
  EXPECT_EQ(JsonText(listing.records.back()), Record(0));
  EXPECT_EQ(listing.skipped, 1u);
}

// Where a record goes: the first place that takes it, the machine's history
// shared with its folder's group, the user's own kept to the user.
struct PlaceCase {
  const char* name;
  bool machineWritable;
  bool userWritable;
  const char* writtenTo;  // "machine", "user" or none
};

class HistoryPlaceTest : public HistoryFolder, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(HistoryPlaceTest, RecordGoesToTheFirstPlaceThatTakesIt) {
  const PlaceCase& c = GetParam();
  // A place that cannot be written, even by root: its folder's place holds a
  // file.
  Write((folder_ / "in-the-way").string(), "a file");
  const fs::path blocked = folder_ / "in-the-way";
  const std::string machine = ((c.machineWritable ? folder_ / "machine" : blocked) / "history.jsonl").string();
  const std::string user = ((c.userWritable ? folder_ / "user" : blocked) / "user.jsonl").string();
  RunRecord record;
  record.outcome = RunOutcome::Programmed;
  record.text = "Card Programmed";

  const auto problem = AppendRunRecord(record, {{machine, true}, {user, false}});
  const std::string written = c.writtenTo == nullptr ? "" : std::string(c.writtenTo) == "machine" ? machine : user;
  EXPECT_EQ(problem.has_value(), written.empty());
  if (problem) {
    EXPECT_NE(problem->find(machine), std::string::npos) << *problem;
    EXPECT_NE(problem->find(user), std::string::npos) << *problem;
  }
  for (const std::string& file : {machine, user}) {
    if (file != written) {
      EXPECT_FALSE(fs::exists(file)) << file;
      continue;
    }
    EXPECT_EQ(Read(file), RecordLine(record));
    const auto mode = fs::status(file).permissions();
    EXPECT_EQ(mode, file == machine ? fs::perms(0664) : fs::perms(0600)) << file;
  }
}

INSTANTIATE_TEST_SUITE_P(History, HistoryPlaceTest,
                         ::testing::Values(PlaceCase{"Machine", true, true, "machine"},
                                           PlaceCase{"UserWhereTheMachineCannot", false, true, "user"},
                                           PlaceCase{"Nowhere", false, false, nullptr}),
                         [](const auto& info) { return info.param.name; });

// Runs of the engine, and the records they leave.

constexpr std::uint32_t ImageVersion = 0x04030201;  // the image's record: Full Release 3.2.1
constexpr std::uint32_t CardBefore = 0x03010000;    // Beta Test 1.0.0

// The record that a loader killed in the middle of its run on `card` left
// pending.
std::string DeadLoaderRecord(const std::string& card) {
  RunRecord dead;
  dead.program = CommandLineFront;
  dead.user = "someone";
  dead.route = NamedMappingRoute;
  dead.card = card;
  dead.outcome = RunOutcome::Interrupted;
  dead.text = OutcomeText(RunOutcome::Interrupted);
  return RecordLine(dead);
}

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
    settings_.library = library_.Functions();
    settings_.limits.answer = std::chrono::milliseconds(200);
    settings_.limits.restart = std::chrono::seconds(30);
    settings_.notice = RecordNotice;
    std::lock_guard lock(noticesMutex);
    notices.clear();
  }
  void TearDown() override {
    TheRun = ProgrammingRun{};
    ResetImage();
    HistoryFolder::TearDown();
  }

  RunReport StepUntil(RunState left) {
    RunReport report;
    for (int step = 0; step < 20000; ++step) {
      report = StepRun();
      if (report.state != left) return report;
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

  // A whole run on a card that takes every block and comes back up to date.
  RunReport ProgrammedRun() {
    BeginRun(settings_);
    StepUntil(RunState::Running);
    CardBack(ImageVersion, 1);
    return StepRun();
  }

  std::vector<Json> Records(std::size_t skipped = 0) const {
    const HistoryListing listing = ReadHistory({History()});
    EXPECT_EQ(listing.skipped, skipped);
    return listing.records;
  }

  std::vector<std::string> Notices() const {
    std::lock_guard lock(noticesMutex);
    return notices;
  }
  std::vector<LogLine> Logged() const {
    std::lock_guard lock(noticesMutex);
    return logged;
  }

  // The pending records of this test's card, and of another card.
  std::string Pending() const { return PendingRunPath(History(), CardRoute(), CardName()); }
  std::string OtherCardPending() const { return PendingRunPath(History(), NamedMappingRoute, CardName() + "-other"); }
  bool PendingExists() const { return fs::exists(fs::symlink_status(Pending())); }

  test::SharedCard card_{CardBefore};
  test::ScriptedLibrary library_;
  RunSettings settings_;  // what each run is given
};

std::string Text(const Json& record, const char* key) { return RecordText(record, key); }
double Number(const Json& record, const char* key) {
  const auto value = record.find(key);
  return value != record.end() && value->is_number() ? value->get<double>() : -1;
}
std::string Version(const Json& record, const char* key) { return RecordVersionText(record, key); }

struct RecordedRunCase {
  const char* name;
  const char* front;
  std::int32_t dataAnswer;  // to every data command
  std::uint32_t stateBack;  // CardState when the card is back; 0x201 asks for another run
  const char* outcome;
  const char* text;
  double blocks;
  platform::LogPriority logged;  // the run's line in the system log
};

class RecordedRun : public EngineHistory, public ::testing::WithParamInterface<RecordedRunCase> {};

TEST_P(RecordedRun, LeavesOneRecordOfWhatHappened) {
  const RecordedRunCase& c = GetParam();
  test::BoxRecorder boxes;
  settings_.front = c.front;
  library_.SetScript([&](const std::vector<std::uint8_t>& block, int) {
    return test::ScriptedLibrary::Command(block) == InterfaceBlock::CommandData ? c.dataAnswer : 1;
  });
  const auto before = std::chrono::system_clock::now() - std::chrono::seconds(1);

  BeginRun(settings_);
  EXPECT_TRUE(PendingExists()) << "the run under way has no pending record";
  StepUntil(RunState::Running);
  CardBack(ImageVersion, c.stateBack);
  RunReport report = StepRun();
  if (report.state == RunState::Running) {  // asked again: the repeated run
    StepUntil(RunState::Running);
    CardBack(ImageVersion, 1);
    report = StepRun();
  }
  ASSERT_TRUE(report.ended);

  EXPECT_FALSE(PendingExists()) << "the ended run left its pending record";
  EXPECT_TRUE(Notices().empty());
  const auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  const Json& r = records.front();
  EXPECT_EQ(Text(r, "program"), c.front);
  EXPECT_EQ(Text(r, "user"), platform::UserName());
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

  const auto lines = Logged();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].identity, c.front);
  EXPECT_EQ(lines[0].priority, c.logged);
  EXPECT_EQ(lines[0].text.rfind(std::string(c.text) + " (" + c.outcome + ")", 0), 0u) << lines[0].text;
  EXPECT_NE(lines[0].text.find("firmware Beta Test 1.0.0 -> Full Release 3.2.1"), std::string::npos) << lines[0].text;
  EXPECT_NE(lines[0].text.find("user " + platform::UserName()), std::string::npos) << lines[0].text;
}

using enum platform::LogPriority;

INSTANTIATE_TEST_SUITE_P(
    History, RecordedRun,
    ::testing::Values(
        RecordedRunCase{"ProgrammedFromTheWindow", WindowFront, 1, 1, "programmed", "Card Programmed", 16, Notice},
        RecordedRunCase{"ProgrammedFromTheCommandLine", CommandLineFront, 1, 1, "programmed", "Card Programmed", 16,
                        Notice},
        RecordedRunCase{"ProgrammedTwice", WindowFront, 1, 0x201, "programmed", "Card Programmed", 32, Notice},
        RecordedRunCase{"RefusedBlock", CommandLineFront, -1, 1, "block_refused", "Programming Failed", 0, Error},
        // The card runs the image's version but does not call itself up to date.
        RecordedRunCase{"BackInAnotherState", WindowFront, 1, 3, "wrong_firmware", "Programming Failed", 16, Error}),
    [](const auto& info) { return info.param.name; });

// A loader that died in the middle of its run on this card left its pending
// record: the next run files it before its own, and the system log hears of
// it under the dead loader's name.
TEST_F(EngineHistory, RecordOfADeadLoaderGoesInBeforeTheNextRun) {
  Write(Pending(), DeadLoaderRecord(CardName()));
  ASSERT_TRUE(ProgrammedRun().ended);

  const auto records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(Text(records[0], "outcome"), "programmed");
  EXPECT_EQ(Text(records[1], "outcome"), "interrupted");
  EXPECT_EQ(Text(records[1], "text"), "The loader ended before its run did");
  EXPECT_EQ(Text(records[1], "user"), "someone");
  EXPECT_TRUE(records[1]["blocks"].is_null());
  EXPECT_FALSE(PendingExists());
  const auto lines = Logged();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].identity, CommandLineFront);
  EXPECT_EQ(lines[0].priority, Error);
  EXPECT_EQ(lines[0].text.rfind("The loader ended before its run did (interrupted)", 0), 0u) << lines[0].text;
}

// A front end that takes the card's lock and then ends without a run files
// the dead loader's record too; without the lock it leaves it, since the
// run it belongs to may still be under way.
TEST_F(EngineHistory, FrontEndThatHoldsTheLockFilesADeadLoadersRecord) {
  Write(Pending(), DeadLoaderRecord(CardName()));
  EXPECT_FALSE(FileInterruptedRuns());
  EXPECT_TRUE(PendingExists());
  EXPECT_TRUE(Records().empty());

  ASSERT_EQ(TryLockCard(), platform::LockAttempt::Taken);
  EXPECT_FALSE(FileInterruptedRuns());
  UnlockCard();
  EXPECT_FALSE(PendingExists());
  const auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(Text(records[0], "outcome"), "interrupted");
}

// What lies at the history's places before a run; each row is a fault that
// once stopped a run, lost one or filed a false one. Whatever it is, the run
// programs the card, ends, and says once each thing that went wrong, with
// the file it concerns.
struct FaultCase {
  const char* name;
  // Puts it in place: the paths of the history, of this card's pending
  // record and of another card's.
  void (*prepare)(const std::string& history, const std::string& pending, const std::string& otherPending);
  std::size_t notices;
  std::vector<std::string> outcomes;  // of the history's records afterwards, newest first
  std::size_t skipped;                // lines of the history that are no records
  std::size_t logged;                 // lines in the system log: every run, kept or not, and what it filed
};

class HistoryFault : public EngineHistory, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(HistoryFault, RunEndsAndKeepsWhatItCan) {
  const FaultCase& c = GetParam();
  c.prepare(History(), Pending(), OtherCardPending());
  const std::string otherBefore = Read(OtherCardPending());
  const std::string linkedBefore = Read(History() + ".target");

  const RunReport report = ProgrammedRun();
  EXPECT_TRUE(report.ended);
  EXPECT_EQ(report.state, RunState::Programmed);
  const auto said = Notices();
  EXPECT_EQ(said.size(), c.notices);
  for (const auto& notice : said) {
    EXPECT_NE(notice.find("cannot be"), std::string::npos) << notice;
    EXPECT_NE(notice.find(History()), std::string::npos) << notice;
  }
  EXPECT_EQ(Logged().size(), c.logged);

  if (fs::is_regular_file(fs::symlink_status(History()))) {
    std::vector<std::string> outcomes;
    for (const Json& record : Records(c.skipped)) outcomes.push_back(Text(record, "outcome"));
    EXPECT_EQ(outcomes, c.outcomes);
  }
  EXPECT_EQ(Read(OtherCardPending()), otherBefore) << "the run touched another card's pending record";
  EXPECT_EQ(Read(History() + ".target"), linkedBefore) << "the run wrote through a link";
}

void Fifo(const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path; }

INSTANTIATE_TEST_SUITE_P(
    History, HistoryFault,
    ::testing::Values(
        // A FIFO where the pending record goes: neither opening it nor
        // filing from it waits for a writer or a reader (and each is said).
        FaultCase{"FifoAsPendingRecord",
                  [](const std::string&, const std::string& pending, const std::string&) { Fifo(pending); },
                  2,
                  {"programmed"},
                  0,
                  1},
        // A FIFO in the history's place: the run ends all the same.
        FaultCase{"FifoAsHistory",
                  [](const std::string& history, const std::string&, const std::string&) { Fifo(history); },
                  1,
                  {},
                  0,
                  1},
        // A link in the history's place is not followed: what it points to
        // is left alone.
        FaultCase{"LinkAsHistory",
                  [](const std::string& history, const std::string&, const std::string&) {
                    std::ofstream(history + ".target") << "not the history\n";
                    fs::create_symlink(history + ".target", history);
                  },
                  1,
                  {},
                  0,
                  1},
        FaultCase{
            "FolderAsHistory",
            [](const std::string& history, const std::string&, const std::string&) { fs::create_directories(history); },
            1,
            {},
            0,
            1},
        // A last line without its line feed (a record cut short by a full
        // disk): the next record starts a line of its own.
        FaultCase{"LastLineCutShort",
                  [](const std::string& history, const std::string&, const std::string&) {
                    std::ofstream(history) << "{\"time\":\"2024-06-01T10:00:00Z\",\"outcome\":\"programmed\"}\n"
                                           << "{\"time\":\"2024-06-01T10:05:00Z\",\"outc";
                  },
                  0,
                  {"programmed", "programmed"},
                  1,
                  1},
        FaultCase{"JunkAtTheEnd",
                  [](const std::string& history, const std::string&, const std::string&) {
                    std::ofstream(history) << "junk";
                  },
                  0,
                  {"programmed"},
                  1,
                  1},
        // Another card's run under way (or its dead loader's record): not
        // this run's to file.
        FaultCase{"AnotherCardsPendingRecord",
                  [](const std::string&, const std::string&, const std::string& otherPending) {
                    std::ofstream(otherPending) << DeadLoaderRecord("another card");
                  },
                  0,
                  {"programmed"},
                  0,
                  1},
        // This card's dead loader's record, and one cut short, which is
        // dropped.
        FaultCase{"DeadLoadersRecord",
                  [](const std::string&, const std::string& pending, const std::string&) {
                    std::ofstream(pending) << DeadLoaderRecord("");
                  },
                  0,
                  {"programmed", "interrupted"},
                  0,
                  2},
        FaultCase{"DeadLoadersRecordCutShort",
                  [](const std::string&, const std::string& pending, const std::string&) {
                    std::ofstream(pending) << "{\"outcome\":\"interr";
                  },
                  0,
                  {"programmed"},
                  0,
                  1}),
    [](const auto& info) { return info.param.name; });

// A history that cannot be written: the run goes on and says once that
// its pending record cannot be written and once that its record cannot.
TEST_F(EngineHistory, UnwritableHistoryIsNoticedOnceAndTheRunGoesOn) {
  Write((folder_ / "file").string(), "in the way");
  setenv(HistoryFileVariable, (folder_ / "file" / "history.jsonl").c_str(), 1);
  const RunReport report = ProgrammedRun();
  EXPECT_EQ(report.state, RunState::Programmed);
  const auto said = Notices();
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[0].rfind("the run's pending record cannot be written: ", 0), 0u) << said[0];
  EXPECT_EQ(said[1].rfind("the run's record cannot be written to the history: ", 0), 0u) << said[1];
  EXPECT_NE(said[1].find("this run is not in the history"), std::string::npos) << said[1];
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
  BeginRun(settings_);
  RunReport report;
  for (int step = 0; step < 20000 && report.blocksDone == 0; ++step) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    report = StepRun();
  }
  ASSERT_EQ(report.blocksDone, 1);

  const RunReport refused = StopRun();
  EXPECT_FALSE(refused.ended);
  EXPECT_FALSE(refused.closeAllowed);
  EXPECT_TRUE(RunUnderWay());
  EXPECT_TRUE(Records().empty());

  held.unlock();
  EXPECT_EQ(StepUntil(RunState::Running).state, RunState::CardResetting);
  const RunReport stopped = StopRun();
  EXPECT_TRUE(stopped.ended);
  EXPECT_EQ(stopped.state, RunState::Failed);
  EXPECT_EQ(stopped.comment, "Programming Stopped while the card was still restarting");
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
