// Signed images on Windows, under Wine: the files signed by Debian's minisign
// on the Linux side (tests/windows/signed-images, which names their folder
// in QVR_SIGNED_FILES), the machine's policy and trusted keys in the
// registry of this test's own Wine prefix, and qvr-card.exe run by a script
// and the loader's log-on check against the simulated card, every verdict
// under every policy. And the registry's settings as the programs read them.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "image/signature.h"
#include "platform/signature_settings.h"
#include "tests/support/environment.h"
#include "tests/support/process.h"
#include "tests/support/simulated_card.h"
#include "tests/support/temp_dir.h"
#include "tests/windows/desktop_watch.h"

namespace qvr {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr const char* PoliciesKey = "Software\\Policies\\QVR";
constexpr const char* PolicyKey = "Software\\Policies\\QVR\\Firmware Loader";
constexpr const char* TrustedKeysKey = "Software\\Policies\\QVR\\Firmware Loader\\TrustedKeys";

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The folder that tests/windows/signed-images filled; empty, with a failure,
// when the test was started some other way.
fs::path SignedFiles() {
  const char* folder = std::getenv("QVR_SIGNED_FILES");
  if (folder == nullptr || *folder == '\0') {
    ADD_FAILURE() << "QVR_SIGNED_FILES is not set: run this test through tests/windows/signed-images";
    return {};
  }
  return folder;
}

// The machine's policy key, as Group Policy and the installer write it.
void ClearPolicies() { RegDeleteTreeA(HKEY_LOCAL_MACHINE, PoliciesKey); }

void SetValue(const char* key, const std::string& name, DWORD type, const void* data, DWORD size) {
  HKEY opened = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &opened, nullptr),
            ERROR_SUCCESS)
      << key;
  EXPECT_EQ(RegSetValueExA(opened, name.c_str(), 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS)
      << key << "\\" << name;
  RegCloseKey(opened);
}

void SetString(const char* key, const std::string& name, const std::string& text) {
  SetValue(key, name, REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + 1));
}

void SetNumber(const char* key, const std::string& name, DWORD number) {
  SetValue(key, name, REG_DWORD, &number, sizeof number);
}

// A public-key file's second line: the key alone, as the installer stores it.
std::string KeyLine(const fs::path& publicKeyFile) {
  std::istringstream in(ReadWhole(publicKeyFile));
  std::string line;
  std::getline(in, line);
  std::getline(in, line);
  return line;
}

// Each way a signature can be, the folder that signed-images made for it,
// and the verdict the programs must give.
struct VerdictCase {
  const char* folder;
  const char* verdict;
};

const VerdictCase Verdicts[] = {
    {"good", "signed"},
    {"legacy", "unreadable_signature"},
    {"none", "unsigned"},
    {"unknown-key", "unknown_key"},
    {"file-changed", "bad_signature"},
    {"signature-changed", "bad_signature"},
    {"comment-changed", "bad_signature"},
    {"truncated", "unreadable_signature"},
    {"oversized", "unreadable_signature"},
};

const char* const Policies[] = {"off", "unattended", "always"};

// Who starts the run; both are runs nobody watches.
enum class Runner {
  CardScript,  // qvr-card.exe program FILE, standard input not a console
  LogOnCheck,  // the packed loader as the Run value starts it: StartupCheck
};

struct RunnerRow {
  Runner runner;
  const char* name;
};

const RunnerRow Runners[] = {
    {Runner::CardScript, "qvr_card_from_a_script"},
    {Runner::LogOnCheck, "log_on_check"},
};

struct RunResult {
  int exitCode = -1;
  std::string said;  // what the program printed, and the boxes it showed
  bool windowSeen = false;
};

class SignedImages : public testing::TestWithParam<RunnerRow> {
 protected:
  void SetUp() override {
    files_ = SignedFiles();
    ASSERT_FALSE(files_.empty());
    ClearPolicies();
    test::SetVariable("QVR_ANSWER_LIMIT_MS", "1000");
    test::SetVariable("QVR_RESTART_LIMIT_MS", "2000");
    card_.emplace(temp_.Path(), "qvr-windows-signature");
  }

  void TearDown() override {
    card_.reset();
    ClearPolicies();
  }

  // The run, with the history in a file of its own.
  RunResult RunOn(Runner runner, const fs::path& folder) const {
    test::SetVariable("QVR_HISTORY_FILE", HistoryFile().string());
    fs::remove(HistoryFile());
    RunResult run;
    if (runner == Runner::CardScript) {
      const test::ProgramRun program = test::RunProgram(
          (files_ / "card" / "qvr-card.exe").string(), {"program", (folder / "firmware.q37").string()}, {.limit = 60s});
      run.exitCode = program.exitCode;
      run.said = program.output;
      return run;
    }
    test::DesktopWatch watch;
    const test::ProgramRun program =
        test::RunCommandLine("\"" + (folder / "qvrload.exe").string() + "\"  StartupCheck", {.limit = 90s});
    watch.Stop();
    run.exitCode = program.exitCode;
    run.said = program.output + watch.Boxes();
    run.windowSeen = watch.WindowSeen();
    return run;
  }

  fs::path HistoryFile() const { return temp_.Path() / "history.jsonl"; }

  std::vector<Json> History() const {
    std::vector<Json> records;
    std::istringstream in(ReadWhole(HistoryFile()));
    for (std::string line; std::getline(in, line);) records.push_back(Json::parse(line, nullptr, false));
    return records;
  }

  fs::path files_;
  test::TempDir temp_{"qvr-windows-signature"};
  std::optional<test::SimulatedCard> card_;
};

// The trusted key is where each program finds it: for qvr-card.exe in the
// folder trusted-keys beside it (the registry holds none then), for the
// loader in the registry, as the installer writes it (no folder beside it).
// A refused run leaves the card untouched, so the card runs on until a run
// programs it.
TEST_P(SignedImages, EveryVerdictUnderEveryPolicy) {
  const RunnerRow& runner = GetParam();
  if (runner.runner == Runner::LogOnCheck)
    SetString(TrustedKeysKey, "Installed", KeyLine(files_ / "keys" / "firmware.pub"));
  bool cardRuns = false;
  for (const char* policy : Policies) {
    SetString(PolicyKey, "Signatures", policy);
    for (const VerdictCase& verdict : Verdicts) {
      SCOPED_TRACE(std::string(runner.name) + ", policy " + policy + ", signature " + verdict.folder);
      if (!cardRuns) card_->Start({});
      cardRuns = true;
      const RunResult run = RunOn(runner.runner, files_ / verdict.folder);
      const std::string card = card_->Status();
      const std::vector<Json> history = History();
      ASSERT_EQ(history.size(), 1u) << run.said;
      const bool allowed = std::string(verdict.verdict) == "signed" || std::string(policy) == "off";
      if (allowed) {
        EXPECT_EQ(run.exitCode, 0) << run.said;
        EXPECT_EQ(history[0].value("outcome", ""), "programmed");
        EXPECT_NE(card.find("firmware: Full Release 2.1.0"), std::string::npos) << card;
        card_->Stop();
        cardRuns = false;
        continue;
      }
      EXPECT_EQ(run.exitCode, 1) << run.said;
      EXPECT_EQ(history[0].value("outcome", ""), "signature_refused");
      EXPECT_EQ(history[0].value("blocks", -1), 0);
      // Not a run begun: the card still runs what it ran.
      EXPECT_NE(card.find("firmware: Full Release 1.0.0"), std::string::npos) << card;
      EXPECT_NE(card.find("runs: 0 started, 0 ended"), std::string::npos) << card;
      EXPECT_NE(run.said.find(std::string("(") + verdict.verdict + ")"), std::string::npos) << run.said;
      EXPECT_NE(run.said.find(std::string("policy \"") + policy + "\""), std::string::npos) << run.said;
      if (runner.runner == Runner::LogOnCheck) {
        EXPECT_NE(run.said.find("Signature Refused: "), std::string::npos) << run.said;
        EXPECT_FALSE(run.windowSeen) << "a refused image opens no window";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Runners, SignedImages, testing::ValuesIn(Runners),
                         [](const auto& info) { return std::string(info.param.name); });

// A policy value that is not a word refuses all but a good signature, and
// says why.
TEST_F(SignedImages, PolicyNotAWordRefusesAllButGoodSignatures) {
  SetNumber(PolicyKey, "Signatures", 0);
  card_->Start({});
  const RunResult run = RunOn(Runner::CardScript, files_ / "none");
  EXPECT_EQ(run.exitCode, 1) << run.said;
  EXPECT_NE(run.said.find("qvr-card: HKLM\\Software\\Policies\\QVR\\Firmware Loader\\Signatures: not a string value; "
                          "taking \"always\""),
            std::string::npos)
      << run.said;
  EXPECT_NE(run.said.find("(unsigned)"), std::string::npos) << run.said;
  EXPECT_NE(card_->Status().find("runs: 0 started, 0 ended"), std::string::npos);
}

// The registry's settings as the programs read them, each case on a policy
// key of its own making.
class SignatureRegistry : public testing::Test {
 protected:
  void SetUp() override { ClearPolicies(); }
  void TearDown() override { ClearPolicies(); }
};

TEST_F(SignatureRegistry, PolicyValue) {
  struct Case {
    const char* name;
    void (*set)();
    platform::SignaturePolicy policy;
    const char* problem;  // a part of the message; null: none
  };
  const std::string where = "HKLM\\Software\\Policies\\QVR\\Firmware Loader\\Signatures: ";
  const Case cases[] = {
      {"no key", [] {}, platform::SignaturePolicy::Off, nullptr},
      {"a key without the value", [] { SetString(PolicyKey, "Other", "always"); }, platform::SignaturePolicy::Off,
       nullptr},
      {"off", [] { SetString(PolicyKey, "Signatures", "off"); }, platform::SignaturePolicy::Off, nullptr},
      {"unattended", [] { SetString(PolicyKey, "Signatures", "unattended"); }, platform::SignaturePolicy::Unattended,
       nullptr},
      {"always", [] { SetString(PolicyKey, "Signatures", "always"); }, platform::SignaturePolicy::Always, nullptr},
      {"another word", [] { SetString(PolicyKey, "Signatures", "sometimes"); }, platform::SignaturePolicy::Always,
       "the signature policy \"sometimes\" is none of off, unattended, always; taking \"always\""},
      {"empty", [] { SetString(PolicyKey, "Signatures", ""); }, platform::SignaturePolicy::Always,
       "is none of off, unattended, always; taking \"always\""},
      {"a number", [] { SetNumber(PolicyKey, "Signatures", 0); }, platform::SignaturePolicy::Always,
       "not a string value; taking \"always\""},
      {"too long", [] { SetString(PolicyKey, "Signatures", "off" + std::string(5000, ' ')); },
       platform::SignaturePolicy::Always, "longer than 4096 bytes; taking \"always\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearPolicies();
    c.set();
    const platform::SignaturePolicySetting setting = platform::ReadSignaturePolicy();
    EXPECT_EQ(setting.policy, c.policy);
    if (c.problem == nullptr) {
      EXPECT_EQ(setting.problem, std::nullopt);
    } else {
      ASSERT_TRUE(setting.problem.has_value());
      EXPECT_TRUE(setting.problem->starts_with(where)) << *setting.problem;
      EXPECT_NE(setting.problem->find(c.problem), std::string::npos) << *setting.problem;
    }
  }
}

// Each TrustedKeys value holds one key, as its base64 line or as a whole
// public-key file (either line end); one that is not a key is left out with
// its problem, and the others are still taken.
TEST_F(SignatureRegistry, TrustedKeysValues) {
  const fs::path files = SignedFiles();
  ASSERT_FALSE(files.empty());
  const std::string firmware = ReadWhole(files / "keys" / "firmware.pub");
  const std::string stranger = ReadWhole(files / "keys" / "stranger.pub");
  std::string withCrLf;
  for (const char c : stranger) withCrLf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  SetString(TrustedKeysKey, "a line", KeyLine(files / "keys" / "firmware.pub"));
  SetString(TrustedKeysKey, "b file", firmware);
  SetString(TrustedKeysKey, "c file, CR LF", withCrLf);
  SetString(TrustedKeysKey, "d not a key", "untrusted comment: nothing\nRWQ=\n");
  SetNumber(TrustedKeysKey, "e number", 1);
  SetString(TrustedKeysKey, "f " + std::string(300, 'n'), KeyLine(files / "keys" / "stranger.pub"));

  std::string problem;
  const auto expectedFirmware = ParsePublicKey(firmware, "firmware.pub", problem);
  const auto expectedStranger = ParsePublicKey(stranger, "stranger.pub", problem);
  ASSERT_TRUE(expectedFirmware && expectedStranger) << problem;

  std::vector<std::string> problems;
  const std::vector<TrustedKey> keys = MachineTrustedKeys(problems);
  const std::string in = std::string("HKLM\\") + TrustedKeysKey + "\\";
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys[0].source, in + "a line");
  EXPECT_EQ(keys[0].comment, in + "a line") << "a key line alone is called by its value";
  EXPECT_EQ(keys[1].source, in + "b file");
  EXPECT_EQ(keys[1].comment, "Firmware team");
  EXPECT_EQ(keys[2].source, in + "c file, CR LF");
  EXPECT_EQ(keys[3].source, in + "f " + std::string(300, 'n'));
  for (int i : {0, 1}) {
    EXPECT_EQ(keys[i].id, expectedFirmware->id);
    EXPECT_EQ(keys[i].key, expectedFirmware->key);
  }
  for (int i : {2, 3}) {
    EXPECT_EQ(keys[i].id, expectedStranger->id);
    EXPECT_EQ(keys[i].key, expectedStranger->key);
  }
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0], in + "d not a key: not the base64 of an Ed25519 public key");
  EXPECT_EQ(problems[1], in + "e number: not a string value");
}

}  // namespace
}  // namespace qvr
