// Signed images end to end: keys made and files signed by Debian's minisign
// in the test's own folder, the machine's policy and trusted keys in a
// configuration folder of the test's own (QVR_CONFIG_DIR), and the real
// programs against the simulated card. Every verdict under every policy, for
// qvr-card run by a script and by a person at a terminal, and for the loader
// started as the log-on check and started by a person.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "image/firmware_image.h"
#include "tests/app/cli/cli_process.h"
#include "tests/support/environment.h"
#include "tests/support/files.h"
#include "tests/support/minisign_keys.h"
#include "tests/support/process.h"
#include "tests/support/simulated_card.h"
#include "tools/image_maker.h"

namespace qvr {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteWhole(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// One bit of one byte changed where the file still reads as the same image:
// the case of a hexadecimal letter in an S-record line (the loader reads
// both cases alike), or a letter of the compiler's note in a program.
void FlipHarmlessByte(const fs::path& path) {
  std::string content = ReadWhole(path);
  const auto note = content.find("GCC: (");
  std::size_t at = note;
  if (note == std::string::npos) {
    at = content.find_first_of("ABCDEF", content.find("\nS1") + 5);
  }
  ASSERT_NE(at, std::string::npos) << path;
  content[at] ^= 0x20;
  WriteWhole(path, content);
}

std::vector<std::string> SignatureLines(const fs::path& file) {
  std::vector<std::string> lines;
  std::istringstream in(ReadWhole(file.string() + ".minisig"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_EQ(lines.size(), 4u);
  lines.resize(4);
  return lines;
}

void WriteSignatureLines(const fs::path& file, const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  WriteWhole(file.string() + ".minisig", text);
}

struct Keys {
  test::MinisignKey trusted, stranger;
};

// How the file beside which the signature lies came to be as it is.
struct VerdictSetup {
  const char* name;
  const char* verdict;  // the word the programs report
  std::function<void(const fs::path& file, const Keys& keys)> make;
};

void Sign(const fs::path& file, const test::MinisignKey& key, bool legacy = false) {
  test::SignWithMinisign(key, file.string(), "release 2.1.0", legacy);
}

const VerdictSetup Verdicts[] = {
    {"good", "signed", [](const fs::path& f, const Keys& k) { Sign(f, k.trusted); }},
    {"legacy", "unreadable_signature", [](const fs::path& f, const Keys& k) { Sign(f, k.trusted, true); }},
    {"none", "unsigned", [](const fs::path&, const Keys&) {}},
    {"unknown key", "unknown_key", [](const fs::path& f, const Keys& k) { Sign(f, k.stranger); }},
    {"file byte flipped", "bad_signature",
     [](const fs::path& f, const Keys& k) {
       Sign(f, k.trusted);
       FlipHarmlessByte(f);
     }},
    {"signature byte flipped", "bad_signature",
     [](const fs::path& f, const Keys& k) {
       Sign(f, k.trusted);
       auto lines = SignatureLines(f);
       lines[1][60] = lines[1][60] == 'A' ? 'B' : 'A';
       WriteSignatureLines(f, lines);
     }},
    {"trusted comment changed", "bad_signature",
     [](const fs::path& f, const Keys& k) {
       Sign(f, k.trusted);
       auto lines = SignatureLines(f);
       lines[2] = "trusted comment: release 9.9.9";
       WriteSignatureLines(f, lines);
     }},
    {"truncated", "unreadable_signature",
     [](const fs::path& f, const Keys& k) {
       Sign(f, k.trusted);
       const std::string text = ReadWhole(f.string() + ".minisig");
       WriteWhole(f.string() + ".minisig", text.substr(0, 120));
     }},
    {"oversized", "unreadable_signature",
     [](const fs::path& f, const Keys& k) {
       Sign(f, k.trusted);
       WriteWhole(f.string() + ".minisig", ReadWhole(f.string() + ".minisig") + std::string(8192, '\n'));
     }},
};

const char* const Policies[] = {"off", "unattended", "always"};

// Who starts the run.
enum class Runner {
  CardScript,    // qvr-card program FILE, standard input no terminal (a unit, a script)
  CardPerson,    // qvr-card program FILE at a terminal
  LogOnCheck,    // the packed loader with the parameter StartupCheck
  LoaderPerson,  // the packed loader without a parameter (its compact window programs the card)
};

struct RunnerRow {
  Runner runner;
  const char* name;
  bool unattended;
};

const RunnerRow Runners[] = {
    {Runner::CardScript, "qvr-card from a script", true},
    {Runner::CardPerson, "qvr-card at a terminal", false},
    {Runner::LogOnCheck, "log-on check", true},
    {Runner::LoaderPerson, "loader started by a person", false},
};

bool Allowed(const std::string& policy, const std::string& verdict, bool unattended) {
  if (verdict == "signed" || policy == "off") return true;
  return policy == "unattended" && !unattended;
}

class SignedImages : public testing::TestWithParam<RunnerRow> {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("qvr-signature-e2e-" + std::to_string(test::ProcessId()) + "-" + std::to_string(serial_++));
    fs::create_directories(folder_ / "config" / "trusted-keys");
    fs::create_directories(folder_ / "keys");
    keys_.trusted = test::MakeMinisignKey((folder_ / "config" / "trusted-keys").string(), "firmware", "Firmware team");
    keys_.stranger = test::MakeMinisignKey((folder_ / "keys").string(), "stranger");
    // The secret key of the trusted one is not left among the trusted keys.
    fs::rename(keys_.trusted.secretKeyFile, folder_ / "keys" / "firmware.key");
    keys_.trusted.secretKeyFile = (folder_ / "keys" / "firmware.key").string();
    test::SetVariable("QVR_CONFIG_DIR", (folder_ / "config").string());
    test::SetVariable("QVR_HISTORY_FILE", (folder_ / "history.jsonl").string());
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) test::UnsetVariable(name);
    image_ = tool::MakeImage(test::NewerImage());
    card_.emplace(folder_, "qvr-signature-e2e");
  }

  void TearDown() override {
    card_.reset();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // The file the runner programs, made afresh: an S-record file for
  // qvr-card, a packed loader for the loader.
  fs::path FreshFile(Runner runner) const {
    const bool loader = runner == Runner::LogOnCheck || runner == Runner::LoaderPerson;
    const fs::path file = folder_ / (loader ? "qvrload" : "firmware.q37");
    fs::remove(file);
    fs::remove(file.string() + ".minisig");
    if (loader) {
      EXPECT_EQ(tool::PackImage(QVR_LOADER_PATH, image_, ApplicationRecordOffset, file.string()), std::nullopt);
    } else {
      EXPECT_EQ(tool::WriteSRecordFile(file.string(), test::NewerImage()), std::nullopt);
    }
    return file;
  }

  test::CliResult Run(Runner runner, const fs::path& file) const {
    test::CliOptions options;
    options.limit = std::chrono::seconds(60);
    switch (runner) {
      case Runner::CardScript:
        return test::RunCli(QVR_CARD_PATH, {"program", file.string()}, options);
      case Runner::CardPerson:
        // script(1) gives the command a terminal of its own on all three streams.
        return test::RunCli("/usr/bin/script",
                            {"-qec", std::string(QVR_CARD_PATH) + " program '" + file.string() + "'", "/dev/null"},
                            options);
      case Runner::LogOnCheck:
        return test::RunCli(file.string(), {"StartupCheck"}, options);
      case Runner::LoaderPerson:
        return test::RunCli(file.string(), {}, options);
    }
    return {};
  }

  std::vector<Json> History() const {
    std::vector<Json> records;
    std::istringstream in(ReadWhole(folder_ / "history.jsonl"));
    for (std::string line; std::getline(in, line);) records.push_back(Json::parse(line, nullptr, false));
    return records;
  }

  static inline int serial_ = 0;
  fs::path folder_;
  Keys keys_;
  std::vector<std::uint8_t> image_;
  std::optional<test::SimulatedCard> card_;
};

TEST_P(SignedImages, EveryVerdictUnderEveryPolicy) {
  const RunnerRow& runner = GetParam();
  for (const char* policy : Policies) {
    WriteWhole(folder_ / "config" / "policy", std::string("# the test's\nsignatures = ") + policy + "\n");
    for (const VerdictSetup& verdict : Verdicts) {
      SCOPED_TRACE(std::string(runner.name) + ", policy " + policy + ", signature " + verdict.name);
      const fs::path file = FreshFile(runner.runner);
      verdict.make(file, keys_);
      fs::remove(folder_ / "history.jsonl");
      card_->Start({});
      const test::CliResult result = Run(runner.runner, file);
      const bool allowed = Allowed(policy, verdict.verdict, runner.unattended);
      const std::string card = card_->Status();
      card_->Stop();
      const std::vector<Json> history = History();
      ASSERT_EQ(history.size(), 1u) << result.out << result.err;
      if (allowed) {
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
        EXPECT_EQ(history[0].value("outcome", ""), "programmed");
        EXPECT_NE(card.find("Full Release 2.1.0"), std::string::npos) << card;
        continue;
      }
      EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
      EXPECT_EQ(history[0].value("outcome", ""), "signature_refused");
      EXPECT_EQ(history[0].value("blocks", -1), 0);
      // The card was not touched: it still runs what it ran.
      EXPECT_NE(card.find("Full Release 1.0.0"), std::string::npos) << card;
      const std::string said = result.out + result.err;
      EXPECT_NE(said.find(std::string("(") + verdict.verdict + ")"), std::string::npos) << said;
      EXPECT_NE(said.find(std::string("policy \"") + policy + "\""), std::string::npos) << said;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Runners, SignedImages, testing::ValuesIn(Runners), [](const auto& info) {
  std::string name = info.param.name;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
});

// qvr-card's JSON names the verdict, the key and the policy; a check of a
// card that already runs the image refuses nothing, whatever its signature.
TEST_F(SignedImages, JsonAndCheckOfAnUpToDateCard) {
  WriteWhole(folder_ / "config" / "policy", "signatures = always\n");
  const fs::path file = FreshFile(Runner::CardScript);
  Sign(file, keys_.trusted);
  card_->Start({});
  test::CliResult result = test::RunCli(QVR_CARD_PATH, {"--json", "program", file.string()});
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  const Json report = Json::parse(result.out);
  EXPECT_EQ(report["signature"]["verdict"], "signed");
  EXPECT_EQ(report["signature"]["key_comment"], "Firmware team");
  EXPECT_EQ(report["signature"]["trusted_comment"], "release 2.1.0");
  EXPECT_EQ(report["signature"]["policy"], "always");

  fs::remove(file.string() + ".minisig");
  result = test::RunCli(QVR_CARD_PATH, {"check", file.string()});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(result.out + result.err, "");
  result = test::RunCli(QVR_CARD_PATH, {"--json", "--dry-run", "program", file.string()});
  EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
  EXPECT_EQ(Json::parse(result.out)["outcome"], "signature_refused");
  card_->Stop();
  // The dry run wrote nothing to the history.
  ASSERT_EQ(History().size(), 1u);
  EXPECT_EQ(History()[0].value("outcome", ""), "programmed");
}

// qvr-card status FILE names the verdict on the signature beside FILE, in
// text and in JSON, for every way the signature can be.
TEST_F(SignedImages, StatusNamesTheVerdict) {
  WriteWhole(folder_ / "config" / "policy", "signatures = unattended\n");
  card_->Start({});
  for (const Runner runner : {Runner::CardScript, Runner::LogOnCheck}) {
    for (const VerdictSetup& verdict : Verdicts) {
      SCOPED_TRACE(verdict.name);
      const fs::path file = FreshFile(runner);
      verdict.make(file, keys_);
      const test::CliResult json = test::RunCli(QVR_CARD_PATH, {"--json", "status", file.string()});
      EXPECT_EQ(json.exitCode, 0) << json.err;
      const Json report = Json::parse(json.out, nullptr, false);
      EXPECT_EQ(report["signature"]["verdict"], verdict.verdict) << json.out;
      EXPECT_EQ(report["image"]["version"], "2.1.0") << json.out;
      const test::CliResult text = test::RunCli(QVR_CARD_PATH, {"status", file.string()});
      EXPECT_NE(text.out.find(std::string("\nsignature: ") + verdict.verdict + " ("), std::string::npos) << text.out;
    }
  }
  card_->Stop();
  EXPECT_EQ(History().size(), 0u) << "status only looks";
}

// A policy file that cannot be understood takes the safe answer, and says so.
TEST_F(SignedImages, UnreadablePolicyRefusesAllButGoodSignatures) {
  WriteWhole(folder_ / "config" / "policy", "signatures = sometimes\n");
  const fs::path file = FreshFile(Runner::CardScript);
  card_->Start({});
  const test::CliResult result = test::RunCli(QVR_CARD_PATH, {"program", file.string()});
  card_->Stop();
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(
      result.err.find("policy: line 1 of the policy file names none of off, unattended, always; taking \"always\""),
      std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("(unsigned)"), std::string::npos) << result.err;
  // The metrics count the refused run among the runs by outcome.
  const test::CliResult metrics = test::RunCli(QVR_CARD_PATH, {"metrics"});
  EXPECT_NE(metrics.out.find("qvr_card_runs_total{outcome=\"signature_refused\"} 1\n"), std::string::npos)
      << metrics.out;
  EXPECT_NE(metrics.out.find("qvr_card_last_run_info{outcome=\"signature_refused\""), std::string::npos) << metrics.out;
}

}  // namespace
}  // namespace qvr
