#include "simcard/sim/options.h"

#include <functional>
#include <utility>

#include "image/firmware_image.h"
#include "image/number_text.h"
#include "platform/command_line.h"

namespace qvr::simcard {

namespace {

constexpr std::uint32_t MaxRestartMs = 3600000;        // an hour
constexpr std::uint32_t MaxReplyDelayUs = 60000000;    // a minute
constexpr std::uint32_t MaxStartReplyDelayMs = 60000;  // a minute

}  // namespace

std::string UsageText() {
  return "usage: qvr-card-sim [options]     play the card until SIGINT or SIGTERM\n"
         "       qvr-card-sim status        show the live card's header\n"
         "       qvr-card-sim --version     show the program's version\n"
         "\n"
         "The initial firmware (--status/--firmware-version, or --flash):\n"
         "  --status N                  release status byte (default 4, Full Release)\n"
         "  --firmware-version MAJOR.MINOR.PATCH\n"
         "                              firmware version (default 1.0.0); also\n"
         "                              --version MAJOR.MINOR.PATCH\n"
         "  --flash FILE.q37            start from this S-record image; the version is\n"
         "                              that of its record at 0x8000\n"
         "The card:\n"
         "  --card-state N              initial CardState (default 1)\n"
         "  --card-state-after-run N    CardState after a restart with sound firmware\n"
         "                              (default 1)\n"
         "  --restart-ms N              restart time after a run (default 300)\n"
         "  --reprogram N               ask for N further runs after the first\n"
         "  --refuse-block OFFSET       refuse the data block holding this image offset\n"
         "  --corrupt-block OFFSET      accept the data block holding this image offset\n"
         "                              but store it with bit 0 of that byte flipped\n"
         "  --reply-delay-us N          answer each command N microseconds late\n"
         "  --start-reply-delay-ms N    answer each start command N milliseconds later\n"
         "                              still (other commands as usual)\n"
         "  --stop-answering-after N    answer N data blocks of a run, then hang\n"
         "  --never-restart             stay away after the end of a run\n"
         "  --no-magic                  start without the magic in the header\n"
         "  --flash-out FILE            after each run, write the 256 KB flash to FILE\n"
         "  --pci                       serve QVZORVA-0 and Pci9054-0 in the device\n"
         "                              directory ($QVR_DEVICE_DIR or /dev) instead of\n"
         "                              the named mapping\n"
         "  --group NAME|GID            give the card's memory and devices to this group\n"
         "                              with mode 0660 (default: the group qvr when it\n"
         "                              exists; otherwise they are the user's own)\n"
         "  --help                      this text\n"
         "  --version                   the program's version (as the last word)\n"
         "\n"
         "At each restart after a run the card checks its firmware: an end command\n"
         "whose payload byte is not 1 (0: the run was cut short), or a flash that\n"
         "fails the image's checksums (with the lengths its own records state), leaves\n"
         "it without firmware: FirmwareVersion 0xFFFFFFFF and CardState 0.\n"
         "\n"
         "The named mapping is \"QVRZORVA mapped file\" unless QVR_MAPPING_NAME names\n"
         "another. Numbers are decimal, or hexadecimal after 0x. Once serving, the\n"
         "program prints \"qvr-card-sim: ready\" on standard output.\n";
}

ParsedOptions ParseOptions(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  SimOptions& o = parsed.options;
  // --version with a value is the firmware version's former spelling; as the
  // last word, with none, it asks for the program's version.
  if (!args.empty() && args.back() == "--version") {
    o.showVersion = true;
    return parsed;
  }
  if (!args.empty() && args[0] == "status") {
    o.statusCommand = true;
    if (args.size() > 1) parsed.error = "status takes no further arguments";
    return parsed;
  }

  bool versionGiven = false;
  std::uint32_t status = o.status;
  const auto number = [](std::uint32_t limit, std::uint32_t& to) {
    return [limit, &to](const std::string& value) {
      const auto n = ParseNumber(value, limit);
      if (n) to = *n;
      return n.has_value();
    };
  };
  const auto optionalNumber = [](std::uint32_t limit, std::optional<std::uint32_t>& to) {
    return [limit, &to](const std::string& value) {
      to = ParseNumber(value, limit);
      return to.has_value();
    };
  };
  const auto flag = [](bool& to) { return [&to](const std::string&) { return to = true; }; };
  using Setter = std::function<bool(const std::string&)>;
  const Setter firmwareVersion = [&](const std::string& v) {
    versionGiven = true;
    const auto version = ParseVersionText(v);
    if (version) {
      o.major = version->major;
      o.minor = version->minor;
      o.patch = version->patch;
    }
    return version.has_value();
  };
  const std::pair<platform::CommandLineOption, Setter> settings[] = {
      {{"status", true},
       [&](const std::string& v) {
         versionGiven = true;
         return number(255, status)(v);
       }},
      {{"firmware-version", true}, firmwareVersion},
      {{"version", true}, firmwareVersion},
      {{"flash", true},
       [&](const std::string& v) {
         o.flashFile = v;
         return !v.empty();
       }},
      {{"card-state", true}, number(UINT32_MAX, o.cardState)},
      {{"card-state-after-run", true}, number(UINT32_MAX, o.cardStateAfterRun)},
      {{"restart-ms", true}, number(MaxRestartMs, o.restartMs)},
      {{"reprogram", true}, number(UINT32_MAX, o.reprogram)},
      {{"refuse-block", true}, optionalNumber(ImageSize - 1, o.refuseBlock)},
      {{"corrupt-block", true}, optionalNumber(ImageSize - 1, o.corruptBlock)},
      {{"reply-delay-us", true}, number(MaxReplyDelayUs, o.replyDelayUs)},
      {{"start-reply-delay-ms", true}, number(MaxStartReplyDelayMs, o.startReplyDelayMs)},
      {{"stop-answering-after", true}, optionalNumber(UINT32_MAX, o.stopAnsweringAfter)},
      {{"flash-out", true},
       [&](const std::string& v) {
         o.flashOut = v;
         return !v.empty();
       }},
      {{"group", true},
       [&](const std::string& v) {
         o.group = v;
         return !v.empty();
       }},
      {{"never-restart"}, flag(o.neverRestart)},
      {{"no-magic"}, flag(o.noMagic)},
      {{"pci"}, flag(o.pci)},
      {{"help"}, flag(o.help)},
  };
  std::vector<platform::CommandLineOption> options;
  for (const auto& setting : settings) options.push_back(setting.first);

  const platform::ParsedCommandLine line = platform::ParseCommandLine(args, options);
  if (line.error) {
    parsed.error = line.error;
    return parsed;
  }
  if (!line.operands.empty()) {
    parsed.error = "unknown option " + line.operands.front();
    return parsed;
  }
  for (const platform::CommandLineItem& item : line.items) {
    if (!settings[item.option].second(item.value)) {
      parsed.error = "bad value for --" + std::string(options[item.option].name) + ": " + item.value;
      return parsed;
    }
  }
  o.status = static_cast<std::uint8_t>(status);
  if (versionGiven && o.flashFile) parsed.error = "--flash cannot be combined with --status or --firmware-version";
  return parsed;
}

}  // namespace qvr::simcard
