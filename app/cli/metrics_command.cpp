// qvr-card metrics [--output FILE] [IMAGE]: the card and this machine's runs
// in Prometheus' text exposition format, for the node exporter's textfile
// collector. Only looks, as status does: nothing is written to the card and
// no lock is taken. With --output the figures replace FILE whole (a
// temporary file beside it, then a rename), so that the collector never
// reads half of them; the temporary file's name does not end in .prom, so
// the collector passes it by.

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/card_runs_image.h"
#include "app/cli/commands.h"
#include "app/cli/error_lines.h"
#include "app/image_file.h"
#include "card/card_interface.h"
#include "card/card_lock.h"
#include "card/interface_header.h"
#include "image/firmware_image.h"
#include "image/validate.h"
#include "platform/output_file.h"
#include "platform/printable_text.h"
#include "platform/standard_streams.h"
#include "programming/run_engine.h"
#include "programming/run_history.h"
#include "programming/run_outcome.h"

namespace qvr::cli {
namespace {

// The node exporter runs as its own user: the file must be readable by all.
constexpr unsigned MetricsFilePermissions = 0644;

// A label value as the text format wants it: backslash, double quote and
// line feed escaped. Bytes that are not UTF-8 are the caller's to avoid.
std::string LabelValue(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '\\')
      escaped += "\\\\";
    else if (c == '"')
      escaped += "\\\"";
    else if (c == '\n')
      escaped += "\\n";
    else
      escaped += c;
  }
  return escaped;
}

using Labels = std::vector<std::pair<const char*, std::string>>;

// The metrics as text: each family's HELP and TYPE once, then its samples.
class Exposition {
 public:
  void Family(const char* name, const char* type, const char* help) {
    text_ += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  }
  void Sample(const char* name, const Labels& labels, long long value) {
    text_ += name;
    if (!labels.empty()) {
      text_ += '{';
      for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i > 0) text_ += ',';
        text_ += std::string(labels[i].first) + "=\"" + LabelValue(labels[i].second) + "\"";
      }
      text_ += '}';
    }
    text_ += " " + std::to_string(value) + "\n";
  }
  // A family of one sample.
  void Gauge(const char* name, const char* help, const Labels& labels, long long value) {
    Family(name, "gauge", help);
    Sample(name, labels, value);
  }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

Labels VersionLabels(std::uint32_t firmwareWord) {
  const RecordVersion v = VersionOfWord(firmwareWord);
  return {{"status", std::to_string(v.status)},
          {"status_name", StatusName(v.status)},
          {"version", VersionText(v.major, v.minor, v.patch)}};
}

// A file name as a label: the text format takes UTF-8 only, so other bytes
// and control characters (line feeds too) are written out.
std::string FileLabel(const std::string& file) { return platform::PrintableText(file, false); }

// The run outcomes that a history records, each word once, in the table's
// order.
std::vector<const char*> RunWords() {
  std::vector<const char*> words;
  for (const auto& row : OutcomeTable()) {
    if (row.outcome >= RunOutcome::UpToDate) break;  // the ends of commands that did not run
    if (words.empty() || std::string_view(words.back()) != row.word) words.push_back(row.word);
  }
  return words;
}

// "2024-06-01T12:00:00Z" as seconds since 1970; none for any other text.
std::optional<long long> RecordSeconds(const std::string& text) {
  using namespace std::chrono;
  constexpr std::string_view Shape = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != Shape.size()) return std::nullopt;
  for (std::size_t i = 0; i < Shape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (Shape[i] == 'd' ? !digit : text[i] != Shape[i]) return std::nullopt;
  }
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2dZ", &y, &mo, &d, &h, &mi, &sec);
  const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!date.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  const auto time = sys_days{date} + hours{h} + minutes{mi} + seconds{sec};
  return static_cast<long long>(time.time_since_epoch().count());
}

struct HistoryFigures {
  bool readable = false;
  std::map<std::string, long long> runs;  // by outcome word, each run word present
  std::optional<std::string> lastOutcome;
  std::optional<long long> lastTime;
};

// The history's records are anyone's text: only records with a known run
// outcome count, and the last run is the newest of those with a time (of
// two that began in the same second, the later one of the first file that
// has them, as the history lists them). The whole history is read, record
// by record, none kept.
HistoryFigures ReadHistoryFigures() {
  HistoryFigures figures;
  for (const char* word : RunWords()) figures.runs[word] = 0;
  std::vector<std::string> files;
  for (const HistoryPlace& place : HistoryPlaces()) files.push_back(place.file);
  if (files.empty()) return figures;
  std::size_t lastFile = 0;
  const HistoryScan scan = ScanHistory(files, [&figures, &lastFile](std::size_t file, Json&& record) {
    const auto outcome = record.find("outcome");
    if (outcome == record.end() || !outcome->is_string()) return;
    const auto counted = figures.runs.find(outcome->get_ref<const std::string&>());
    if (counted == figures.runs.end()) return;
    ++counted->second;
    const auto time = record.find("time");
    if (time == record.end() || !time->is_string()) return;
    const auto seconds = RecordSeconds(time->get_ref<const std::string&>());
    if (!seconds) return;
    if (figures.lastTime && (*seconds < *figures.lastTime || (*seconds == *figures.lastTime && file != lastFile)))
      return;
    figures.lastOutcome = counted->first;
    figures.lastTime = seconds;
    lastFile = file;
  });
  if (!scan.errors.empty()) {
    for (auto& [word, count] : figures.runs) count = 0;
    figures.lastOutcome.reset();
    figures.lastTime.reset();
    return figures;
  }
  figures.readable = true;
  return figures;
}

// The image of `file`: whether it can be used, and what it holds. False
// when it cannot be used.
bool AddImage(Exposition& out, const std::string& file, bool card) {
  const ImageFileResult read = ReadImageFile(file);
  std::optional<std::string> invalid;
  if (read.outcome == ImageFileOutcome::NoRecord) invalid = read.message.substr(0, read.message.find('\n'));
  if (read.outcome == ImageFileOutcome::Loaded) {
    // The validation's diagnostic lines would mix with the figures.
    platform::RunWithStandardOutputDiscarded([&] { invalid = ValidateImage(); });
    if (!invalid && IsImageEmpty()) invalid = "No Code is loaded!";
  }
  const bool usable = read.outcome == ImageFileOutcome::Loaded && !invalid;
  const Labels fileLabel{{"file", FileLabel(file)}};
  out.Gauge("qvr_card_image_valid", "Whether the named image file holds an image that passes validation.", fileLabel,
            usable ? 1 : 0);
  if (!usable) {
    ErrorLines(Priority::Error, platform::PrintableText("qvr-card: " + file + ": " +
                                                        (invalid ? *invalid : std::string("no usable image"))));
    return false;
  }
  Labels info = fileLabel;
  info.emplace_back("source", read.source == ImageFileSource::CarriedImage ? "carried image" : "S-record file");
  const auto version = VersionLabels(FirmwareWord(RecordVersionAt(*TheImage.CurrentRecord)));
  info.insert(info.end(), version.begin(), version.end());
  out.Gauge("qvr_card_image_info", "The release status and version of the named image.", info, 1);
  if (card)
    out.Gauge("qvr_card_runs_image",
              "Whether the card runs the named image with CardState 1, as the log-on check decides (0: a check would "
              "program it).",
              fileLabel, CardRunsImage(*TheImage.CurrentRecord) ? 1 : 0);
  return true;
}

}  // namespace

int MetricsCommand(const std::string& output, const std::string& file) {
  Exposition out;
  const bool card = ConnectCard();
  Labels route;
  if (card) route.emplace_back("route", CardRoute());
  out.Gauge("qvr_card_reachable", "Whether a card is reachable (1) or not (0); the label names the route.", route,
            card ? 1 : 0);
  if (card) {
    out.Gauge("qvr_card_firmware_info", "The release status and version of the firmware the card runs.",
              VersionLabels(ReadInterfaceWord(InterfaceHeader::FirmwareVersion)), 1);
    out.Gauge("qvr_card_state", "The card's CardState word (1: the card calls itself up to date).", {},
              ReadInterfaceWord(InterfaceHeader::CardState));
    out.Gauge("qvr_card_run_marker",
              "Whether the card carries the run marker: a run is under way, or one was cut short.", {},
              ReadInterfaceWord(InterfaceHeader::Magic) == InterfaceHeader::MagicWhileProgramming ? 1 : 0);
    out.Gauge("qvr_card_run_lock_held", "Whether a loader's run holds the card.", {}, CardLockedElsewhere() ? 1 : 0);
  }

  const HistoryFigures history = ReadHistoryFigures();
  out.Gauge("qvr_card_history_readable", "Whether this machine's run history could be read.", {},
            history.readable ? 1 : 0);
  if (history.readable) {
    out.Family("qvr_card_runs_total", "counter", "Programming runs in this machine's history, by outcome.");
    for (const auto& [word, count] : history.runs) out.Sample("qvr_card_runs_total", {{"outcome", word}}, count);
    if (history.lastOutcome) {
      out.Gauge("qvr_card_last_run_timestamp_seconds",
                "When the newest run in the history began, in seconds since 1970.", {}, *history.lastTime);
      out.Gauge("qvr_card_last_run_info", "The outcome of the newest run in the history.",
                {{"outcome", *history.lastOutcome}}, 1);
      out.Gauge("qvr_card_last_run_success", "Whether the newest run in the history programmed the card.", {},
                *history.lastOutcome == OutcomeOf(RunOutcome::Programmed).word ? 1 : 0);
    }
  }

  const bool imageUsable = file.empty() || AddImage(out, file, card);
  const int exitCode = imageUsable ? ExitSuccess : ExitUsage;

  if (output.empty()) {
    std::fputs(out.Text().c_str(), stdout);
    if (std::fflush(stdout) != 0) {
      ErrorLines(Priority::Error, "qvr-card: the metrics could not be written to standard output");
      return ExitUsage;
    }
    return exitCode;
  }
  platform::OutputFile target(output, MetricsFilePermissions);
  if (!target.IsOpen() || !target.Write(out.Text().data(), out.Text().size()) || !target.Finish()) {
    ErrorLines(Priority::Error, platform::PrintableText("qvr-card: " + output + ": " + target.Problem()));
    return ExitUsage;
  }
  return exitCode;
}

}  // namespace qvr::cli
