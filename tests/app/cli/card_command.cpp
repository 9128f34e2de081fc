// The test that runs one command's case, and the tests of every route.
#include "tests/app/cli/card_command.h"

#include <thread>

namespace qvr::card_test {

// Builds what the case's `before` asks for, runs qvr-card with the case's arguments, then checks
// the exit code, texts, JSON fields, flash and history outcomes against the case's row.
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
      // With a 5000 µs reply delay, the 700 ms limit below ends the program mid-run, which the
      // assertion expects, so the run marker stays.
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
      // Polls status up to 100 times, 100 ms apart (about 10 s), until run_marker reads false; a
      // missing or non-boolean key counts as true, so the wait goes on.
      for (int i = 0; i < 100 && Bool(JsonOf(Card({"--json", "status"}).out), "run_marker", true); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      break;
#endif
    }
    case Before::RunUnderWay: {
      StartCard(route, {"--reply-delay-us", "5000"});
      CliOptions patient;
      patient.environment = {"QVR_ANSWER_LIMIT_MS=10000"};
      // The background run gets a 10 s answer limit so it outlasts the slow card, and the 700 ms
      // sleep gives it a head start on the card.
      other = Background({"program", "{new}"}, background, patient);
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      break;
    }
  }
  // StartCard's assertions return only from StartCard, so their fatal failures are caught here
  // before the command runs.
  if (testing::Test::HasFatalFailure()) return;

  std::vector<std::string> args = c.args;
  if (c.json) args.insert(args.begin(), "--json");
  CliOptions options;
  // Beside another run: a wait limit that runs out before that run ends.
  if (c.before == Before::RunUnderWay) options.environment = {"QVR_ANSWER_LIMIT_MS=200", "QVR_RESTART_LIMIT_MS=300"};
  const CliResult run = Card(args, options);
  // Joined before the history is read, so the background run's record is there; a joinable
  // std::thread left unjoined would end the process.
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
    // The route is compared only when the object carries it; Member returns null otherwise.
    if (!Member(object, "route").is_null()) {
      EXPECT_EQ(Str(object, "route"), RouteText(route));
    }
    // Field follows dots, so "a.b" reads member b of member a, and values compare as dumped JSON,
    // so "\"check\"" matches the string check.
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
      // Asks the simulator itself; its run counters show that no start command reached the card.
      const CliResult card = RunCli(QVR_CARD_SIM_PROGRAM, {"status"});
      EXPECT_EQ(card.exitCode, 0) << card.err;
      EXPECT_NE(card.out.find("runs: 0 started, 0 ended;"), std::string::npos) << card.out;
      break;
    }
    case Flash::NotChecked:
      break;
  }
  std::vector<std::string> history = c.history;
  // The background run's record comes first, newest; for example, an empty case history is
  // expected as {"programmed"}.
  if (c.before == Before::RunUnderWay) history.insert(history.begin(), "programmed");  // the other run's
  EXPECT_EQ(HistoryOutcomes(), history);
}

// Each RunOnRoute test runs once per route from Routes(), named NamedMapping or Pci; on Windows
// only the named mapping.
INSTANTIATE_TEST_SUITE_P(EndToEnd, RunOnRoute, ::testing::ValuesIn(Routes()),
                         [](const auto& info) { return RouteName(info.param); });

}  // namespace qvr::card_test
