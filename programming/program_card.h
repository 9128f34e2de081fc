// The programming worker: a thread that streams the image buffer to the card
// through the card's interface library, one 128-byte block at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "card/interface_library.h"
#include "platform/message_box.h"

namespace qvr {

// Command blocks handed to WriteInterfaceBlock: an 8-byte little-endian
// header (command, payload length) and the payload.
namespace InterfaceBlock {
inline constexpr std::uint32_t CommandStart = 1;
inline constexpr std::uint32_t CommandData = 2;
inline constexpr std::uint32_t CommandEnd = 3;
inline constexpr std::uint32_t HeaderSize = 8;
inline constexpr std::uint32_t StartEndPayload = 1;
inline constexpr std::uint32_t DataPayload = 131;  // 3 address bytes + 128 data bytes
inline constexpr std::uint32_t BlockBytes = 128;
inline constexpr std::uint32_t BlockCount = 2048;
inline constexpr std::uint32_t ReplySize = 128;
}  // namespace InterfaceBlock

// The two functions of the card's interface library that the worker calls
// (card/interface_library.h), with its calling convention. Tests put
// scripted stand-ins here.
struct InterfaceLibrary {
  std::int32_t(QVRZORVA_CALL* WriteInterfaceBlock)(std::int32_t card, const void* block, std::int32_t count) = nullptr;
  std::int32_t(QVRZORVA_CALL* ReadInterfaceBlock)(std::int32_t card, void* reply, std::int32_t count) = nullptr;
};

// The card's interface library. Linux: opened by name on first use, the card
// maker's or the simulated card's stand-in, wherever the dynamic linker
// finds it for this program; when it cannot be opened, the reason in `error`
// (only a programming run needs it). Windows: the loader
// imports the library when it is loaded (LinkedInterfaceLibrary,
// programming/linked_interface_library.h) and hands it to its runs; nothing
// is opened by name, and this answers none.
#ifdef _WIN32
inline constexpr const char* InterfaceLibraryFileName = "QVRZORVA.DLL";
#else
inline constexpr const char* InterfaceLibraryFileName = "libqvrzorva.so";
#endif
struct InterfaceLibraryLoad {
  InterfaceLibrary library;  // both functions set, unless there is an error
  std::optional<std::string> error;
};
InterfaceLibraryLoad LoadInterfaceLibrary();

inline constexpr std::chrono::milliseconds DefaultAnswerLimit{10000};

// How a worker's run ended. The end command tells the card too: its payload
// byte is 1 after a complete run and 0 after one cut short.
enum class WorkerOutcome : std::uint8_t {
  Unfinished,  // the worker is still at work
  Complete,    // every non-empty block was acknowledged
  Refused,     // the card refused a block
  NoAnswer,    // the card did not answer within the answer limit
  Stopped,     // cut short by StopRequested before its last block
};

class ProgramCard {
 public:
  // Counts TotalBlocks from TheImage.Data, then starts the thread (after
  // construction has finished: the thread never sees a half-built object).
  // The worker's failure message ("Programming failed @ block %x", caption
  // "Programming Error") goes to `box`, from the worker's thread.
  explicit ProgramCard(InterfaceLibrary library, std::chrono::milliseconds answerLimit = DefaultAnswerLimit,
                       platform::MessageBoxResponder box = platform::ShowMessageBox);
  // Waits for the thread to end.
  ~ProgramCard();
  ProgramCard(const ProgramCard&) = delete;
  ProgramCard& operator=(const ProgramCard&) = delete;

  std::atomic<std::int32_t> TotalBlocks{0};
  std::atomic<std::int32_t> BlocksDone{0};
  std::atomic<bool> Running{true};
  // Set before Running turns false.
  std::atomic<WorkerOutcome> Outcome{WorkerOutcome::Unfinished};
  // The image offset of the block the card refused or did not answer.
  std::atomic<std::uint32_t> FailedBlock{0};
  // Set by anyone: the worker sends no further data block and ends the run
  // as cut short. A request that comes after the last block was answered
  // changes nothing.
  std::atomic<bool> StopRequested{false};

 private:
  void Execute();
  // Sends one block and polls for the card's answer: positive accepted,
  // negative refused, 0 when no answer came within the limit.
  std::int8_t ExchangeBlock(const std::uint8_t* block, std::uint32_t count);

  void ReportFailure(const std::string& text) const;

  InterfaceLibrary library_;
  std::chrono::milliseconds answerLimit_;
  platform::MessageBoxResponder box_;
  std::thread thread_;
};

// Gives the calling thread the name "Talk to Card".
void NameThread();

}  // namespace qvr
