// A programming run's record, as the run history keeps it: its fields, its
// line (one JSON object on a line of its own, at most MaxRecordSize bytes),
// a line read back, and the texts that show a record's values. Each record
// names who ran the run (the user and the program) and the card.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "image/firmware_image.h"
#include "programming/json_document.h"
#include "programming/run_outcome.h"

namespace qvr {

// A record's line, line feed included, is never longer than this; a free
// text in it is cut to MaxRecordText bytes (shorter when its escapes would
// make the line too long).
inline constexpr std::size_t MaxRecordSize = 4096;
inline constexpr std::size_t MaxRecordText = 256;

// Values of the record's keys: the programs (also their names in the system
// log) and the routes.
inline constexpr const char* WindowFront = "qvrload";
inline constexpr const char* CommandLineFront = "qvr-card";
inline constexpr const char* NamedMappingRoute = "named mapping";
inline constexpr const char* PciRoute = "PCI";

struct RunRecord {
  std::chrono::system_clock::time_point time;   // when the run began
  std::string program;                          // WindowFront or CommandLineFront
  std::string user;                             // who ran it (platform/user_name.h)
  std::string route;                            // NamedMappingRoute or PciRoute
  std::string card;                             // the mapping's name, or the device's path
  std::optional<RecordVersion> image;           // the programmed image's record
  std::optional<std::uint32_t> firmwareBefore;  // the card's FirmwareVersion word
  std::optional<std::uint32_t> firmwareAfter;
  std::optional<std::int32_t> blocks;            // blocks the card acknowledged
  std::optional<std::uint32_t> failedBlock;      // the image offset of a refused or unanswered block
  RunOutcome outcome = RunOutcome::Interrupted;  // written as its word
  std::string text;                              // what the run showed last
  std::optional<std::chrono::milliseconds> duration;
};

// The card of the connection (TheCard) as records name it.
const char* CardRoute();  // NamedMappingRoute or PciRoute
std::string CardName();   // the mapping's name, or the device's path

// "2024-06-01T12:00:00Z"
std::string RecordTimeText(std::chrono::system_clock::time_point time);
// {"status":4,"status_name":"Full Release","version":"2.1.0"}, as the window
// shows a version, from a FirmwareVersion word or an image record.
Json FirmwareJson(std::uint32_t firmwareWord);
Json VersionJson(const RecordVersion& version);

// The record's line: {"time","program","user","route","card","image",
// "firmware_before","firmware_after","blocks","failed_block","outcome",
// "text","duration_ms"}, missing values as null, then a line feed.
std::string RecordLine(const RunRecord& record);

// The record that `text` holds: a single line of at most MaxRecordSize bytes
// with its line feed, holding a JSON object; none for anything else.
std::optional<Json> RecordOfLine(const std::string& text);

// A record's text under `key`, or "?" when it holds none there; a version
// under `key` as the window shows one ("Full Release 2.1.0"), or "unknown".
// As they stand: a record's texts may hold control characters.
std::string RecordText(const Json& record, const char* key);
std::string RecordVersionText(const Json& record, const char* key);

}  // namespace qvr
