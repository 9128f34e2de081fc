// The fleet's tools against qvr-card and the simulated card, the real ones
// from Debian: Prometheus' node exporter reading `qvr-card metrics` through
// its textfile collector and scraped over HTTP, and ansible-playbook running
// the source tree's role on this machine. Everything they write stays in the
// test's own folder.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "image/firmware_image.h"
#include "tests/app/cli/cli_process.h"
#include "tests/support/files.h"
#include "tests/support/simulated_card.h"
#include "tools/image_maker.h"

extern char** environ;

namespace qvr {
namespace {

namespace fs = std::filesystem;
using test::CliOptions;
using test::CliResult;
using test::NewerImage;
using test::ReadText;
using test::RunCli;

constexpr const char* NodeExporter = "/usr/bin/prometheus-node-exporter";
constexpr const char* AnsiblePlaybook = "/usr/bin/ansible-playbook";
constexpr const char* Curl = "/usr/bin/curl";

long long Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A simulated card, a history and a mapping name of the test's own, and the
// newer image as an S-record file.
class FleetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    const std::string unique = std::to_string(getpid()) + "-" + std::to_string(serial++);
    folder_ = fs::temp_directory_path() / ("qvr-fleet-" + unique);
    card_.emplace(folder_, "qvr-fleet");
    fs::create_directories(folder_ / "images");
    fs::permissions(folder_ / "images", fs::perms(0755));
    setenv("QVR_HISTORY_FILE", History().c_str(), 1);
    setenv("QVR_ANSWER_LIMIT_MS", "1000", 1);
    setenv("QVR_RESTART_LIMIT_MS", "2000", 1);
    ASSERT_EQ(tool::WriteSRecordFile(Image(), NewerImage(11)), std::nullopt);
    fs::permissions(Image(), fs::perms(0644));
  }

  void TearDown() override {
    card_.reset();
    for (const char* name : {"QVR_ANSWER_LIMIT_MS", "QVR_RESTART_LIMIT_MS"}) unsetenv(name);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // The card runs Full Release 1.0.0, then what the image makes of it.
  void StartCard(const std::vector<std::string>& caseOptions, bool pci = false) { card_->Start(caseOptions, pci); }

  fs::path Image() const { return folder_ / "images" / "new.q37"; }
  fs::path Flash() const { return card_->FlashPath(); }
  std::string History() const { return (folder_ / "state" / "history.jsonl").string(); }

  // The card saw no run at all.
  void ExpectNoRunStarted() const {
    EXPECT_FALSE(fs::exists(Flash())) << "the card was programmed";
    const CliResult card = RunCli(QVR_CARD_SIM_PROGRAM, {"status"});
    EXPECT_NE(card.out.find("runs: 0 started, 0 ended;"), std::string::npos) << card.out << card.err;
  }

  fs::path folder_;
  std::optional<test::SimulatedCard> card_;
};

// --- Prometheus' node exporter ----------------------------------------------

// A TCP port on 127.0.0.1 that nothing listens on just now.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

// The node exporter with only its textfile collector, reading `folder`, on
// 127.0.0.1 at a free port; its output goes to `log`.
class NodeExporterProcess {
 public:
  NodeExporterProcess(const fs::path& folder, const fs::path& log) {
    // Another program may take the port between the look and the start: a
    // few ports are tried.
    for (int attempt = 0; attempt < 5 && url_.empty(); ++attempt) {
      const int port = FreePort();
      if (port == 0) continue;
      const std::string listen = "--web.listen-address=127.0.0.1:" + std::to_string(port);
      const std::string textfiles = "--collector.textfile.directory=" + folder.string();
      std::vector<std::string> args{NodeExporter,           listen,    "--collector.disable-defaults",
                                    "--collector.textfile", textfiles, "--web.disable-exporter-metrics"};
      std::vector<char*> argv;
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
      const int spawned = posix_spawn(&pid_, NodeExporter, &actions, nullptr, argv.data(), environ);
      posix_spawn_file_actions_destroy(&actions);
      if (spawned != 0) {
        pid_ = -1;
        return;
      }
      const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/metrics";
      // It serves within moments; the limit only ends a wait for one that
      // never does.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        if (RunCli(Curl, {"-sf", "-o", "/dev/null", url}).exitCode == 0) {
          url_ = url;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (url_.empty()) Stop();
    }
  }
  ~NodeExporterProcess() { Stop(); }
  NodeExporterProcess(const NodeExporterProcess&) = delete;
  NodeExporterProcess& operator=(const NodeExporterProcess&) = delete;

  // Empty when it never served.
  const std::string& Url() const { return url_; }

 private:
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  std::string url_;
};

// The samples of a scrape: "name{labels}" -> value (the exporter writes
// numbers in a form of its own, 1.767323045e+09 for instance).
std::map<std::string, double> Samples(const std::string& text) {
  std::map<std::string, double> samples;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const auto space = line.rfind(' ');
    if (space != std::string::npos) samples[line.substr(0, space)] = std::stod(line.substr(space + 1));
  }
  return samples;
}

class Metrics : public FleetTest, public ::testing::WithParamInterface<bool> {
 protected:
  // qvr-card metrics into the collector's folder, then what the exporter
  // serves.
  std::map<std::string, double> Publish(const NodeExporterProcess& exporter, const std::string& image) {
    const CliResult written =
        RunCli(QVR_CARD_PATH, {"metrics", "--output", (folder_ / "textfiles" / "qvr_card.prom").string(), image});
    EXPECT_EQ(written.exitCode, 0) << written.err;
    EXPECT_EQ(written.out, "");
    const CliResult scraped = RunCli(Curl, {"-sf", exporter.Url()});
    EXPECT_EQ(scraped.exitCode, 0) << scraped.err;
    return Samples(scraped.out);
  }
};

// The exporter serves what qvr-card wrote before and after a run: the card,
// the firmware, the runs of the history (a failed one already in it, and
// lines that are no run records), and the named image, whose file name needs
// escaping in a label.
TEST_P(Metrics, NodeExporterServesTheCardBeforeAndAfterARun) {
  const bool pci = GetParam();
  StartCard({}, pci);
  fs::create_directories(folder_ / "textfiles");
  fs::create_directories(folder_ / "state");
  std::ofstream(History()) << R"({"time":"2026-01-02T03:04:05Z","program":"command line","outcome":"block_refused"})"
                           << "\nnot a record\n"
                           << R"({"time":"2026-01-03T03:04:05Z","outcome":"exploded\"}"})"
                           << "\n";
  const fs::path quoted = folder_ / "images" / "new \"quoted\" \\ image.q37";
  fs::copy_file(Image(), quoted);
  const std::string file = R"(file=")" + std::string(folder_ / "images") + R"(/new \"quoted\" \\ image.q37")";

  NodeExporterProcess exporter(folder_ / "textfiles", folder_ / "node-exporter.log");
  ASSERT_FALSE(exporter.Url().empty()) << "the node exporter did not serve:\n"
                                       << ReadText(folder_ / "node-exporter.log");

  const std::string route = pci ? R"(route="PCI")" : R"(route="named mapping")";
  auto before = Publish(exporter, quoted.string());
  const std::map<std::string, double> expectedBefore{
      {"node_textfile_scrape_error", 0},
      {"qvr_card_reachable{" + route + "}", 1},
      {R"(qvr_card_firmware_info{status="4",status_name="Full Release",version="1.0.0"})", 1},
      {"qvr_card_state", 1},
      {"qvr_card_run_marker", 0},
      {"qvr_card_run_lock_held", 0},
      {"qvr_card_history_readable", 1},
      {R"(qvr_card_runs_total{outcome="programmed"})", 0},
      {R"(qvr_card_runs_total{outcome="block_refused"})", 1},
      {R"(qvr_card_runs_total{outcome="interrupted"})", 0},
      {R"(qvr_card_last_run_info{outcome="block_refused"})", 1},
      {"qvr_card_last_run_success", 0},
      {"qvr_card_last_run_timestamp_seconds", 1767323045},
      {"qvr_card_image_valid{" + file + "}", 1},
      {"qvr_card_image_info{" + file +
           R"(,source="S-record file",status="4",status_name="Full Release",version="2.1.0"})",
       1},
      {"qvr_card_runs_image{" + file + "}", 0},
  };
  for (const auto& [sample, value] : expectedBefore) {
    ASSERT_EQ(before.count(sample), 1u) << sample;
    EXPECT_EQ(before[sample], value) << sample;
  }
  for (const auto& [sample, value] : before)
    EXPECT_EQ(sample.find("exploded"), std::string::npos) << "an unknown outcome was counted: " << sample;

  const long long began = Now();
  const CliResult run = RunCli(QVR_CARD_PATH, {"--quiet", "program", Image().string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const long long ended = Now();

  auto after = Publish(exporter, quoted.string());
  const std::map<std::string, double> expectedAfter{
      {"node_textfile_scrape_error", 0},
      {R"(qvr_card_firmware_info{status="4",status_name="Full Release",version="2.1.0"})", 1},
      {R"(qvr_card_runs_total{outcome="programmed"})", 1},
      {R"(qvr_card_runs_total{outcome="block_refused"})", 1},
      {R"(qvr_card_last_run_info{outcome="programmed"})", 1},
      {"qvr_card_last_run_success", 1},
      {"qvr_card_runs_image{" + file + "}", 1},
  };
  for (const auto& [sample, value] : expectedAfter) {
    ASSERT_EQ(after.count(sample), 1u) << sample;
    EXPECT_EQ(after[sample], value) << sample;
  }
  EXPECT_EQ(after.count(R"(qvr_card_firmware_info{status="4",status_name="Full Release",version="1.0.0"})"), 0u);
  EXPECT_EQ(after.count(R"(qvr_card_last_run_info{outcome="block_refused"})"), 0u);
  const double last = after["qvr_card_last_run_timestamp_seconds"];
  EXPECT_GE(last, began - 1);
  EXPECT_LE(last, ended);
  // Nothing but the metrics file is left in the collector's folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_ / "textfiles"), fs::directory_iterator()), 1);
}

INSTANTIATE_TEST_SUITE_P(Fleet, Metrics, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Pci" : "NamedMapping"; });

struct MetricsCase {
  const char* name;
  bool card;
  std::vector<std::string> args;  // after "metrics"; {image}, {out} and {missing} are the test's paths
  int exitCode;
  std::vector<std::string> present;  // found in standard output, or in the written file
  std::vector<std::string> absent;   // metric names found on no line
  bool written;                      // {out} holds the metrics afterwards
};

class MetricsCommand : public FleetTest, public ::testing::WithParamInterface<MetricsCase> {};

TEST_P(MetricsCommand, SaysWhatItFoundAndWritesWholeOrNothing) {
  const MetricsCase& c = GetParam();
  if (c.card) StartCard({});
  const fs::path out = folder_ / "out" / "qvr_card.prom";
  fs::create_directories(out.parent_path());
  std::vector<std::string> args{"metrics"};
  for (const auto& arg : c.args) {
    if (arg == "{image}")
      args.push_back(Image().string());
    else if (arg == "{out}")
      args.push_back(out.string());
    else if (arg == "{missing}")
      args.push_back((folder_ / "missing" / "qvr_card.prom").string());
    else if (arg == "{folder}")
      args.push_back((folder_ / "out").string());
    else if (arg == "{nothing}")
      args.push_back((folder_ / "nothing.q37").string());
    else
      args.push_back(arg);
  }
  const CliResult run = RunCli(QVR_CARD_PATH, args);
  EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
  const std::string text = fs::exists(out) ? ReadText(out) : run.out;
  EXPECT_EQ(fs::exists(out), c.written);
  if (c.written) {
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(fs::status(out).permissions(), fs::perms(0644));
  }
  for (const auto& part : c.present) EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  for (const auto& name : c.absent) EXPECT_EQ(text.find("\n" + name), std::string::npos) << name << "\n" << text;
  // Nothing is left beside the output, and the card saw no run.
  EXPECT_EQ(std::distance(fs::directory_iterator(out.parent_path()), fs::directory_iterator()), c.written ? 1 : 0);
  if (c.card) ExpectNoRunStarted();
}

INSTANTIATE_TEST_SUITE_P(
    Fleet, MetricsCommand,
    ::testing::Values(
        MetricsCase{"NoCard",
                    false,
                    {},
                    0,
                    {"qvr_card_reachable 0\n", "qvr_card_history_readable 1\n",
                     "qvr_card_runs_total{outcome=\"programmed\"} 0\n", "# TYPE qvr_card_runs_total counter\n"},
                    {"qvr_card_firmware_info", "qvr_card_state", "qvr_card_last_run"},
                    false},
        MetricsCase{"ImageWithoutACard",
                    false,
                    {"{image}"},
                    0,
                    {"qvr_card_image_valid{file=\"" + (fs::temp_directory_path() / "").string()},
                    {"qvr_card_runs_image"},
                    false},
        MetricsCase{"ToStandardOutput",
                    true,
                    {},
                    0,
                    {"qvr_card_state 1\n", "# TYPE qvr_card_state gauge\n"},
                    {"qvr_card_image_info"},
                    false},
        MetricsCase{"ToAFile", true, {"--output", "{out}"}, 0, {"qvr_card_run_marker 0\n"}, {}, true},
        // The metrics are written all the same, and the image's failure is
        // the exit status.
        MetricsCase{"UnreadableImage",
                    true,
                    {"-o", "{out}", "{nothing}"},
                    2,
                    {"qvr_card_state 1\n", "qvr_card_image_valid{file=\"" + (fs::temp_directory_path() / "").string()},
                    {"qvr_card_image_info", "qvr_card_runs_image"},
                    true},
        MetricsCase{"OutputInAMissingFolder", true, {"--output", "{missing}"}, 2, {}, {}, false},
        MetricsCase{"OutputIsAFolder", true, {"--output", "{folder}"}, 2, {}, {}, false}),
    [](const auto& info) { return info.param.name; });

// The timer and its service are units that systemd accepts, and the service
// writes into the node exporter's textfile folder.
TEST(MetricsUnits, AreValid) {
  const std::string service = ReadText(QVR_METRICS_UNITS "/qvr-card-metrics.service");
  EXPECT_NE(service.find(std::string("ExecStart=") + QVR_CARD_PATH +
                         " metrics --output /var/lib/prometheus/node-exporter/qvr_card.prom $IMAGE\n"),
            std::string::npos)
      << service;
  const std::string timer = ReadText(QVR_METRICS_UNITS "/qvr-card-metrics.timer");
  EXPECT_NE(timer.find("OnUnitActiveSec=5min\n"), std::string::npos) << timer;
  const CliResult verify =
      RunCli("/usr/bin/systemd-analyze", {"verify", "--man=no", QVR_METRICS_UNITS "/qvr-card-metrics.timer",
                                          QVR_METRICS_UNITS "/qvr-card-metrics.service"});
  EXPECT_EQ(verify.exitCode, 0) << verify.err;
  EXPECT_EQ(verify.err, "");
}

// --- Ansible ----------------------------------------------------------------

class Ansible : public FleetTest {
 protected:
  void SetUp() override {
    FleetTest::SetUp();
    if (HasFatalFailure()) return;
    // The role's variables for this test: no packages, the image already in
    // place, the tree's qvr-card and the test's card.
    std::ofstream(folder_ / "vars.json") << R"({"qvr_card_install_packages": false, "qvr_card_image": ")"
                                         << Image().string() << R"(", "qvr_card_image_path": ")" << Image().string()
                                         << R"(", "qvr_card_executable": ")" << QVR_CARD_PATH
                                         << R"(", "qvr_card_environment": {"QVR_MAPPING_NAME": ")"
                                         << getenv("QVR_MAPPING_NAME") << R"(", "QVR_HISTORY_FILE": ")" << History()
                                         << R"("}})";
    std::ofstream(folder_ / "ansible.cfg") << "[defaults]\n";
    // After the role, the facts it returned must name the firmware the card
    // runs then.
    std::ofstream(folder_ / "site.yml") << R"(- hosts: localhost
  gather_facts: false
  roles:
    - qvr_card
  post_tasks:
    - name: The card's firmware is a fact
      ansible.builtin.assert:
        that:
          - ansible_facts.qvr_card.firmware.version == expected_version
          - ansible_facts.qvr_card.firmware.status_name == "Full Release"
)";
  }

  CliResult Play(const std::vector<std::string>& extra) const {
    std::vector<std::string> args{"-i",
                                  "localhost,",
                                  "-c",
                                  "local",
                                  "-e",
                                  "@" + (folder_ / "vars.json").string(),
                                  (folder_ / "site.yml").string()};
    args.insert(args.end() - 1, extra.begin(), extra.end());
    const std::string ansible = (folder_ / "ansible").string();
    // Python writes nothing beside the role's module.
    CliOptions options;
    options.environment = {"HOME=" + folder_.string(),
                           "ANSIBLE_HOME=" + ansible,
                           "ANSIBLE_LOCAL_TEMP=" + ansible + "/tmp",
                           "ANSIBLE_REMOTE_TEMP=" + ansible + "/tmp",
                           "ANSIBLE_ROLES_PATH=" QVR_ANSIBLE_ROLES,
                           "ANSIBLE_PYTHON_INTERPRETER=/usr/bin/python3",
                           "ANSIBLE_NOCOLOR=1",
                           "ANSIBLE_RETRY_FILES_ENABLED=0",
                           "ANSIBLE_CONFIG=" + (folder_ / "ansible.cfg").string(),
                           "PYTHONDONTWRITEBYTECODE=1",
                           "LC_ALL=C.UTF-8"};
    options.limit = std::chrono::seconds(180);
    return RunCli(AnsiblePlaybook, args, options);
  }

  static std::string Recap(const CliResult& play) {
    const auto at = play.out.find("PLAY RECAP");
    return at == std::string::npos ? std::string() : play.out.substr(at);
  }
};

// Check mode first on an older card: it would be programmed, and is not
// touched. Then the play programs it once, and a second play finds nothing
// to do.
TEST_F(Ansible, RollsOutCheckModeFirstThenOnceThenNothing) {
  StartCard({});

  const CliResult check = Play({"--check", "-e", "expected_version=1.0.0"});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  EXPECT_NE(Recap(check).find(" changed=1 "), std::string::npos) << check.out;
  ExpectNoRunStarted();
  EXPECT_FALSE(fs::exists(History())) << "a dry run wrote into the history";

  const CliResult first = Play({"-e", "expected_version=2.1.0"});
  EXPECT_EQ(first.exitCode, 0) << first.out << first.err;
  EXPECT_NE(Recap(first).find(" changed=1 "), std::string::npos) << first.out;
  EXPECT_NE(Recap(first).find(" failed=0 "), std::string::npos) << first.out;
  EXPECT_TRUE(fs::exists(Flash())) << "the card was not programmed";
  EXPECT_NE(ReadText(History()).find(R"("outcome":"programmed")"), std::string::npos);

  const CliResult second = Play({"-e", "expected_version=2.1.0"});
  EXPECT_EQ(second.exitCode, 0) << second.out << second.err;
  EXPECT_NE(Recap(second).find(" changed=0 "), std::string::npos) << second.out;
  const CliResult history = RunCli(QVR_CARD_PATH, {"--json", "history"});
  EXPECT_EQ(std::count(history.out.begin(), history.out.end(), '\n'), 1) << "the second play ran the card:\n"
                                                                         << history.out;
}

// Check mode on a host that does not hold the image yet: the image would be
// placed, and the card is neither asked about it nor touched.
TEST_F(Ansible, CheckModeBeforeTheImageIsPlaced) {
  StartCard({});
  const fs::path placed = folder_ / "placed" / "new.q37";
  const CliResult check =
      Play({"--check", "-v", "-e", "qvr_card_image_path=" + placed.string(), "-e", "expected_version=1.0.0"});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  // The folder, the image and the card.
  EXPECT_NE(Recap(check).find(" changed=3 "), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("is not on the host yet"), std::string::npos) << check.out;
  EXPECT_FALSE(fs::exists(placed.parent_path()));
  ExpectNoRunStarted();
}

// A card that refuses a block: the play fails with the run's text.
TEST_F(Ansible, PlayFailsWithTheRunsText) {
  StartCard({"--refuse-block", "0x9000"});
  const CliResult play = Play({"-e", "expected_version=2.1.0"});
  EXPECT_NE(play.exitCode, 0) << play.out;
  EXPECT_NE(Recap(play).find(" failed=1 "), std::string::npos) << play.out;
  EXPECT_NE(play.out.find("Programming Failed: Programming failed @ block 9000"), std::string::npos) << play.out;
  EXPECT_NE(ReadText(History()).find(R"("outcome":"block_refused")"), std::string::npos);
}

// --- Signed images through the role ----------------------------------------

constexpr const char* Minisign = "/usr/bin/minisign";

// Two key pairs made with Debian's minisign (without a password), the
// image signed with the first, and the role's keys, policy and placed image
// in the test's folder.
class AnsibleSignatures : public Ansible {
 protected:
  void SetUp() override {
    Ansible::SetUp();
    if (HasFatalFailure()) return;
    fs::create_directories(folder_ / "keys");
    for (const char* name : {"first", "second"}) {
      const CliResult made = Sign({"-G", "-W", "-p", Key(name, ".pub"), "-s", Key(name, ".key")});
      ASSERT_EQ(made.exitCode, 0) << made.err;
    }
    const CliResult signedImage = Sign({"-S", "-s", Key("first", ".key"), "-m", Image().string()});
    ASSERT_EQ(signedImage.exitCode, 0) << signedImage.err;
  }

  CliResult Sign(const std::vector<std::string>& args) const {
    CliOptions options;
    options.environment = {"HOME=" + folder_.string()};
    return RunCli(Minisign, args, options);
  }

  std::string Key(const std::string& name, const std::string& suffix) const {
    return (folder_ / "keys" / (name + suffix)).string();
  }

  // The key id that minisign wrote into the comment of a public key.
  std::string KeyId(const std::string& name) const {
    const std::string text = ReadText(Key(name, ".pub"));
    const std::string said = "untrusted comment: minisign public key ";
    EXPECT_EQ(text.rfind(said, 0), 0u) << text;
    return text.substr(said.size(), text.find('\n') - said.size());
  }

  fs::path Config() const { return folder_ / "config"; }
  fs::path Placed() const { return folder_ / "placed" / "firmware.q37"; }
  fs::path RoleKey(const std::string& name) const {
    return Config() / "trusted-keys" / ("ansible-" + KeyId(name) + ".pub");
  }

  // The play with these variables (JSON members) after the fixture's.
  CliResult PlayWith(const std::string& members, const std::vector<std::string>& extra = {}) const {
    std::ofstream(folder_ / "signatures.json")
        << R"({"qvr_config_dir": ")" << Config().string() << R"(", "qvr_card_image_path": ")" << Placed().string()
        << R"(", "expected_version": "2.1.0", )" << members << "}";
    std::vector<std::string> args{"-e", "@" + (folder_ / "signatures.json").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return Play(args);
  }

  // A JSON string of a text.
  static std::string Json(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
      if (c == '\n')
        quoted += "\\n";
      else if (c == '"' || c == '\\')
        quoted += std::string("\\") + c;
      else
        quoted += c;
    }
    return quoted + "\"";
  }
};

// The role trusts a key given by path and one given as text, sets the
// policy and places the image's signature beside the image, and the card is
// programmed; nothing changes the second time. A key no longer listed is
// withdrawn while a key placed by hand stays, and an image without a
// signature takes the earlier one's away.
TEST_F(AnsibleSignatures, PlacesKeysPolicyAndSignatureAndWithdrawsWhatIsNoLongerListed) {
  StartCard({});
  const std::string both = R"("qvr_signature_policy": "unattended", "qvr_trusted_keys": [")" + Key("first", ".pub") +
                           R"(", )" + Json(ReadText(Key("second", ".pub"))) + "]";
  const CliResult first = PlayWith(both);
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  EXPECT_EQ(ReadText(RoleKey("first")), ReadText(Key("first", ".pub")));
  EXPECT_EQ(ReadText(RoleKey("second")), ReadText(Key("second", ".pub")));
  const std::string policy = ReadText(Config() / "policy");
  EXPECT_NE(policy.find("\nsignatures = unattended\n"), std::string::npos) << policy;
  EXPECT_EQ(ReadText(Placed().string() + ".minisig"), ReadText(Image().string() + ".minisig"));
  const CliResult verified = RunCli(Minisign, {"-V", "-p", RoleKey("first").string(), "-m", Placed().string()});
  EXPECT_EQ(verified.exitCode, 0) << verified.err;
  EXPECT_TRUE(fs::exists(Flash())) << "the card was not programmed";

  const CliResult again = PlayWith(both);
  EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
  EXPECT_NE(Recap(again).find(" changed=0 "), std::string::npos) << again.out;

  fs::copy_file(Key("second", ".pub"), Config() / "trusted-keys" / "by-hand.pub");
  const CliResult fewer = PlayWith(R"("qvr_trusted_keys": [")" + Key("first", ".pub") + R"("])");
  EXPECT_EQ(fewer.exitCode, 0) << fewer.out << fewer.err;
  EXPECT_NE(Recap(fewer).find(" changed=1 "), std::string::npos) << fewer.out;
  EXPECT_TRUE(fs::exists(RoleKey("first")));
  EXPECT_FALSE(fs::exists(RoleKey("second"))) << "the key no longer listed is still trusted";
  EXPECT_TRUE(fs::exists(Config() / "trusted-keys" / "by-hand.pub")) << "the role removed a key it did not place";
  EXPECT_EQ(ReadText(Config() / "policy"), policy) << "an empty qvr_signature_policy changed the policy";

  fs::remove(Image().string() + ".minisig");
  const CliResult unsignedImage = PlayWith(R"("qvr_signature_policy": "off")");
  EXPECT_EQ(unsignedImage.exitCode, 0) << unsignedImage.out << unsignedImage.err;
  EXPECT_FALSE(fs::exists(Placed().string() + ".minisig")) << "the earlier image's signature stayed";
  EXPECT_NE(ReadText(Config() / "policy").find("\nsignatures = off\n"), std::string::npos);
}

// Under the policy the role set, qvr-card refuses an image signed by a key
// the host does not trust: the play fails with the run's text and the card
// is not touched. Trusting the signer's key lets the same image through.
TEST_F(AnsibleSignatures, CardRefusesAnImageSignedByAKeyTheHostDoesNotTrust) {
  StartCard({});
  const CliResult refused =
      PlayWith(R"("qvr_signature_policy": "unattended", "qvr_trusted_keys": [")" + Key("second", ".pub") + R"("])");
  EXPECT_NE(refused.exitCode, 0) << refused.out;
  EXPECT_NE(Recap(refused).find(" failed=1 "), std::string::npos) << refused.out;
  EXPECT_NE(refused.out.find("unknown_key"), std::string::npos) << refused.out;
  EXPECT_NE(ReadText(History()).find(R"("outcome":"signature_refused")"), std::string::npos);
  ExpectNoRunStarted();

  const CliResult trusted =
      PlayWith(R"("qvr_signature_policy": "unattended", "qvr_trusted_keys": [")" + Key("first", ".pub") + R"("])");
  EXPECT_EQ(trusted.exitCode, 0) << trusted.out << trusted.err;
  EXPECT_TRUE(fs::exists(Flash())) << "the card was not programmed";
}

struct BadSettingsCase {
  const char* name;
  std::string members;  // JSON members; {pub}, {sig} and {missing} are the test's files
  std::string said;     // in the play's output
};

class AnsibleBadSignatureSettings : public AnsibleSignatures, public ::testing::WithParamInterface<BadSettingsCase> {};

// Settings that cannot work fail the play before it changes anything: no
// key, policy or image is placed, and the card sees no run.
TEST_P(AnsibleBadSignatureSettings, FailThePlayBeforeAnythingChanges) {
  StartCard({});
  std::string members = GetParam().members;
  const std::map<std::string, std::string> files{{"{pub}", Key("first", ".pub")},
                                                 {"{sig}", Json(ReadText(Image().string() + ".minisig"))},
                                                 {"{missing}", (folder_ / "keys" / "missing.pub").string()}};
  for (const auto& [name, value] : files)
    for (auto at = members.find(name); at != std::string::npos; at = members.find(name))
      members.replace(at, name.size(), value);
  if (std::string(GetParam().name) == "UnsignedImageUnderAPolicy") fs::remove(Image().string() + ".minisig");

  const CliResult play = PlayWith(members);
  EXPECT_NE(play.exitCode, 0) << play.out;
  EXPECT_NE(Recap(play).find(" failed=1 "), std::string::npos) << play.out;
  EXPECT_NE(play.out.find(GetParam().said), std::string::npos) << play.out << play.err;
  EXPECT_FALSE(fs::exists(Config())) << "the play wrote keys or a policy";
  EXPECT_FALSE(fs::exists(Placed().parent_path())) << "the play placed the image";
  ExpectNoRunStarted();
}

INSTANTIATE_TEST_SUITE_P(
    Fleet, AnsibleBadSignatureSettings,
    ::testing::Values(
        BadSettingsCase{"UnknownPolicy", R"("qvr_signature_policy": "sometimes")",
                        "qvr_signature_policy is 'sometimes': it must be off, unattended or always"},
        BadSettingsCase{"PolicyInCapitals", R"("qvr_signature_policy": "Always")", "qvr_signature_policy is 'Always'"},
        BadSettingsCase{"ASignatureForAKey", R"("qvr_trusted_keys": ["{pub}", {sig}])",
                        "qvr_trusted_keys[1] is no minisign public key"},
        BadSettingsCase{"AKeyLineCutShort",
                        R"("qvr_trusted_keys": ["RWQyBvwjM5eZc8aTcELTAx/PIkCKINBlwx5N8maeKfkXt/Nu+CTnFG3"])",
                        "could not locate file"},
        BadSettingsCase{
            "AKeyLineThatIsNoEd25519Key",
            R"("qvr_trusted_keys": ["untrusted comment: x\nRWAyBvwjM5eZc8aTcELTAx/PIkCKINBlwx5N8maeKfkXt/Nu+CTnFG35"])",
            "qvr_trusted_keys[0] is no minisign Ed25519 public key"},
        BadSettingsCase{"AMissingKeyFile", R"("qvr_trusted_keys": ["{missing}"])", "missing.pub"},
        BadSettingsCase{"UnsignedImageUnderAPolicy", R"("qvr_signature_policy": "unattended")", "has no signature"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qvr
