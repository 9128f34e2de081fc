/*
 * Parses the simulator's command line from a single table whose rows pair an option's spelling and
 * help with a fill function. That function checks the value and writes it into CardSettings. Two
 * forms are caught before the table: a trailing --version, and the status command as the first
 * word. Otherwise the generic parser turns the words into items indexed by table row, and each
 * row's fill runs in the order given. The help is built from the same rows, and a final check
 * refuses --flash combined with a status or version. Every error is made printable before it is
 * returned.
 */
#include "simcard/sim/options.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "image/firmware_image.h"
#include "image/number_text.h"
#include "platform/command_line.h"
#include "platform/printable_text.h"

namespace qvr::simcard {

namespace {

constexpr std::uint32_t MaxRestartMs = 3600000;        // an hour
constexpr std::uint32_t MaxReplyDelayUs = 60000000;    // a minute
constexpr std::uint32_t MaxStartReplyDelayMs = 60000;  // a minute

// How a row fills the setting it names from its value; false for a value
// that does not do.
using Fill = bool (*)(ParsedOptions& parsed, const std::string& value);

// A number from 0 to Max (a count, an offset, a duration in the setting's unit).
template <auto Setting, std::uint32_t Max = UINT32_MAX>
bool Number(ParsedOptions& parsed, const std::string& value) {
  // The cast converts to the member's own type. With --restart-ms 500, restartTime becomes 500 ms.
  // The status row's bound of 255 keeps a value within its byte, and an optional member receives
  // the number as its value.
  const auto n = ParseNumber(value, Max);
  if (n) parsed.settings.*Setting = static_cast<std::remove_reference_t<decltype(parsed.settings.*Setting)>>(*n);
  return n.has_value();
}

// A file name or a group: any text but an empty one.
template <auto Setting>
bool Text(ParsedOptions& parsed, const std::string& value) {
  // An empty value is stored but reported as false, and parsing stops at the first false, so the
  // stored empty text never reaches the card.
  parsed.settings.*Setting = value;
  return !value.empty();
}

template <auto Setting>
bool Flag(ParsedOptions& parsed, const std::string&) {
  // The assignment yields true, so a flag always succeeds, and any value passed is ignored.
  return parsed.settings.*Setting = true;
}

bool FirmwareVersion(ParsedOptions& parsed, const std::string& value) {
  const auto version = ParseVersionText(value);
  if (version) parsed.settings.firmwareVersion = *version;
  return version.has_value();
}

bool Help(ParsedOptions& parsed, const std::string&) { return parsed.help = true; }

struct SimOption {
  platform::CommandLineOption spelling;
  Fill fill;
};

// This is a named constant so that SetsFirmwareVersion can recognise the row by comparing function
// pointers. Each template instantiation has a single address.
constexpr Fill FirmwareStatus = Number<&CardSettings::firmwareStatus, 255>;

// The options in the order the help lists them. A new knob is a row here,
// its setting and code in the card model (card.h, card.cpp), its end-to-end
// case and its paragraph in the manual page.
constexpr SimOption Table[] = {
    {.spelling = {.name = "status",
                  .value = "N",
                  .help = "release status byte (default 4, Full Release)",
                  .heading = "The initial firmware (--status/--firmware-version, or --flash):"},
     .fill = FirmwareStatus},
    {.spelling = {.name = "firmware-version",
                  .value = "MAJOR.MINOR.PATCH",
                  .help = "firmware version (default 1.0.0); also\n"
                          "--version MAJOR.MINOR.PATCH"},
     .fill = FirmwareVersion},
    // The firmware version's former spelling (the row above speaks of it).
    {.spelling = {.name = "version", .value = "MAJOR.MINOR.PATCH"}, .fill = FirmwareVersion},
    {.spelling = {.name = "flash",
                  .value = "FILE.q37",
                  .help = "start from this S-record image; the version is\n"
                          "that of its record at 0x8000"},
     .fill = Text<&CardSettings::flashFile>},
    {.spelling = {.name = "card-state", .value = "N", .help = "initial CardState (default 1)", .heading = "The card:"},
     .fill = Number<&CardSettings::cardState>},
    {.spelling = {.name = "card-state-after-run",
                  .value = "N",
                  .help = "CardState after a restart with sound firmware\n"
                          "(default 1)"},
     .fill = Number<&CardSettings::cardStateAfterRun>},
    {.spelling = {.name = "restart-ms", .value = "N", .help = "restart time after a run (default 300)"},
     .fill = Number<&CardSettings::restartTime, MaxRestartMs>},
    {.spelling = {.name = "reprogram", .value = "N", .help = "ask for N further runs after the first"},
     .fill = Number<&CardSettings::reprogram>},
    {.spelling = {.name = "refuse-block", .value = "OFFSET", .help = "refuse the data block holding this image offset"},
     .fill = Number<&CardSettings::refuseBlock, ImageSize - 1>},
    {.spelling = {.name = "corrupt-block",
                  .value = "OFFSET",
                  .help = "accept the data block holding this image offset\n"
                          "but store it with bit 0 of that byte flipped"},
     .fill = Number<&CardSettings::corruptBlock, ImageSize - 1>},
    {.spelling = {.name = "reply-delay-us", .value = "N", .help = "answer each command N microseconds late"},
     .fill = Number<&CardSettings::replyDelay, MaxReplyDelayUs>},
    {.spelling = {.name = "start-reply-delay-ms",
                  .value = "N",
                  .help = "answer each start command N milliseconds later\n"
                          "still (other commands as usual)"},
     .fill = Number<&CardSettings::startReplyDelay, MaxStartReplyDelayMs>},
    {.spelling = {.name = "stop-answering-after", .value = "N", .help = "answer N data blocks of a run, then hang"},
     .fill = Number<&CardSettings::stopAnsweringAfter>},
    {.spelling = {.name = "never-restart", .help = "stay away after the end of a run"},
     .fill = Flag<&CardSettings::neverRestart>},
    {.spelling = {.name = "no-magic", .help = "start without the magic in the header"},
     .fill = Flag<&CardSettings::noMagic>},
    {.spelling = {.name = "write-protected",
                  .help = "acknowledge every data block but store none, as a\n"
                          "write-protected flash does: the card restarts with\n"
                          "the firmware it had"},
     .fill = Flag<&CardSettings::writeProtected>},
    {.spelling = {.name = "flash-out", .value = "FILE", .help = "after each run, write the 256 KB flash to FILE"},
     .fill = Text<&CardSettings::flashOut>},
    {.spelling = {.name = "pci",
                  .help = "serve QVZORVA-0 and Pci9054-0 in the device\n"
                          "directory ($QVR_DEVICE_DIR or /dev) instead of\n"
                          "the named mapping"},
     .fill = Flag<&CardSettings::pciRoute>},
    {.spelling = {.name = "group",
                  .value = "NAME|GID",
                  .help = "give the card's memory and devices to this group\n"
                          "with mode 0660 (default: the group qvr when it\n"
                          "exists; otherwise they are the user's own)"},
     .fill = Text<&CardSettings::group>},
    {.spelling = {.name = "help", .help = "this text"}, .fill = Help},
};

// Read before the table, as the last word only: with a value, --version is
// the firmware version's former spelling.
constexpr platform::CommandLineOption ProgramVersion{.name = "version",
                                                     .help = "the program's version (as the last word)"};
// This is the one word the parser accepts as a command, and only as the first argument.
constexpr const char* StatusCommand = "status";

// The rows are told apart by their fill function. Both --firmware-version and its former spelling
// --version share FirmwareVersion, so either one counts.
bool SetsFirmwareVersion(Fill fill) { return fill == FirmwareStatus || fill == FirmwareVersion; }

// The spellings keep the table's order, so an item's option index selects both its Table row and
// its spelling.
std::vector<platform::CommandLineOption> Spellings() {
  std::vector<platform::CommandLineOption> spellings;
  for (const SimOption& option : Table) spellings.push_back(option.spelling);
  return spellings;
}

}  // namespace

// ProgramVersion is added only here and in the help. Because Spellings leaves it out, the parser
// treats --version with a value as the table's former spelling.
std::vector<platform::CommandLineOption> OptionRows() {
  std::vector<platform::CommandLineOption> rows = Spellings();
  rows.push_back(ProgramVersion);
  return rows;
}

std::string UsageText() {
  return "usage: qvr-card-sim [options]     play the card until SIGINT or SIGTERM\n"
         "       qvr-card-sim status        show the live card's header\n"
         "       qvr-card-sim --version     show the program's version\n"
         "\n" +
         platform::OptionHelp(Spellings(), 30) + platform::OptionHelp({&ProgramVersion, 1}, 30) +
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

namespace {

ParsedOptions ParseOptionsAsGiven(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  // Only the last word is checked. "--status 3 --version" prints the program's version and ignores
  // the rest, while "--version 1.2.3" ends in the value and so reaches the table.
  if (!args.empty() && args.back() == std::string("--") + ProgramVersion.name) {
    parsed.showVersion = true;
    return parsed;
  }
  // The status command must stand alone: any word after it is an error, though the flag stays set.
  if (!args.empty() && args[0] == StatusCommand) {
    parsed.statusCommand = true;
    if (args.size() > 1) parsed.error = "status takes no further arguments";
    return parsed;
  }

  const std::vector<platform::CommandLineOption> spellings = Spellings();
  const platform::ParsedCommandLine line = platform::ParseCommandLine(args, spellings);
  if (line.error) {
    parsed.error = line.error;
    parsed.meant = line.meant;
    return parsed;
  }
  // A word that belongs to no option is reported as an unknown option, with the nearest command
  // offered as what was meant.
  if (!line.operands.empty()) {
    parsed.error = "unknown option " + line.operands.front();
    const std::string_view commands[] = {StatusCommand};
    parsed.meant = platform::NearestName(line.operands.front(), commands);
    return parsed;
  }
  // Fills run in argument order, so a repeated option leaves its last value. The first refused
  // value ends parsing and names the option.
  for (const platform::CommandLineItem& item : line.items) {
    if (!Table[item.option].fill(parsed, item.value)) {
      parsed.error = "bad value for --" + std::string(spellings[item.option].name) + ": " + item.value;
      return parsed;
    }
  }
  // Whether a version was given is taken from the items, not the settings, because a given value
  // such as --status 4 equals the default.
  const bool versionGiven =
      std::any_of(line.items.begin(), line.items.end(),
                  [](const platform::CommandLineItem& item) { return SetsFirmwareVersion(Table[item.option].fill); });
  if (versionGiven && parsed.settings.flashFile)
    parsed.error = "--flash cannot be combined with --status or --firmware-version";
  return parsed;
}

}  // namespace

ParsedOptions ParseOptions(const std::vector<std::string>& args) {
  // The error is made printable here, once, so every error path above is covered.
  ParsedOptions parsed = ParseOptionsAsGiven(args);
  // An error quotes what it was given: its control characters (a line feed
  // among them) are written out, so that it stays one line.
  if (parsed.error) parsed.error = platform::PrintableText(*parsed.error, false);
  return parsed;
}

}  // namespace qvr::simcard
