// qvr-card metrics end to end: a history past 16 MiB counted whole.
#include <gtest/gtest.h>

#include "tests/app/cli/card_command.h"

namespace qvr::card_test {
namespace {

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

}  // namespace
}  // namespace qvr::card_test
