/*
 * Programs a card from the firmware image on a worker thread that the ProgramCard constructor
 * starts. The constructor counts the image blocks that are not all 0xFF into TotalBlocks, then
 * starts Execute. Execute sends a start command, one data command per non-empty block and finally
 * an end command, and ExchangeBlock waits for the answer to each. Progress and results are
 * published through BlocksDone, FailedBlock, Outcome and Running, and failures are shown in a
 * message box. LoadInterfaceLibrary looks the two functions up by name outside Windows and returns
 * only an error on Windows.
 */
#include "programming/program_card.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <type_traits>
#include <utility>

#include "card/interface_library.h"
#include "image/firmware_image.h"
#include "platform/message_box.h"
#include "platform/thread_name.h"
#ifndef _WIN32
#include "platform/shared_module.h"
#endif

namespace qvr {

namespace {

// Passed as the first argument of every library call.
constexpr std::int32_t AnyCard = -1;
constexpr std::uint32_t FailureFlags = platform::MbOk | platform::MbServiceNotification;
constexpr const char* FailureCaption = "Programming Error";

// A block whose bytes are all 0xFF is empty: it is neither counted nor sent. `offset` plus
// BlockBytes must lie within the image.
bool IsBlockEmpty(std::uint32_t offset) {
  const auto* block = TheImage.Data.data() + offset;
  return std::all_of(block, block + InterfaceBlock::BlockBytes, [](std::uint8_t b) { return b == 0xFF; });
}

template <std::size_t N>
void PutHeader(std::array<std::uint8_t, N>& block, std::uint32_t command, std::uint32_t payload) {
  for (int i = 0; i < 4; ++i) {
    block[i] = static_cast<std::uint8_t>(command >> (8 * i));
    block[4 + i] = static_cast<std::uint8_t>(payload >> (8 * i));
  }
}

// Formats one offset into a message, e.g. "block %x" with 0x1A000 gives "block 1a000".
std::string WithOffset(const char* format, std::uint32_t offset) {
  char text[64];
  std::snprintf(text, sizeof text, format, static_cast<unsigned>(offset));
  return text;
}

}  // namespace

// The functions looked up by name have the contract's types.
static_assert(std::is_same_v<decltype(InterfaceLibrary::WriteInterfaceBlock), decltype(&::WriteInterfaceBlock)>);
static_assert(std::is_same_v<decltype(InterfaceLibrary::ReadInterfaceBlock), decltype(&::ReadInterfaceBlock)>);

InterfaceLibraryLoad LoadInterfaceLibrary() {
#ifdef _WIN32
  return {
      .library = {},
      .error = std::string(InterfaceLibraryFileName) + " is imported by the loader when it starts, not opened by name"};
#else
  // Each function is looked up by its plain name, and the first failure's error is returned with
  // an empty library.
  const platform::ModuleSymbolResult write = platform::ModuleSymbol(InterfaceLibraryFileName, "WriteInterfaceBlock");
  if (write.address == nullptr) return {.library = {}, .error = write.error};
  const platform::ModuleSymbolResult read = platform::ModuleSymbol(InterfaceLibraryFileName, "ReadInterfaceBlock");
  if (read.address == nullptr) return {.library = {}, .error = read.error};
  InterfaceLibraryLoad loaded;
  // The static_asserts above tie these cast types to the declarations of the two functions.
  loaded.library.WriteInterfaceBlock = reinterpret_cast<decltype(loaded.library.WriteInterfaceBlock)>(write.address);
  loaded.library.ReadInterfaceBlock = reinterpret_cast<decltype(loaded.library.ReadInterfaceBlock)>(read.address);
  return loaded;
#endif
}

void NameThread() { platform::NameThisThread("Talk to Card"); }

ProgramCard::ProgramCard(InterfaceLibrary library, std::chrono::milliseconds answerLimit,
                         platform::MessageBoxResponder box)
    : library_(library), answerLimit_(answerLimit), box_(std::move(box)) {
  // Counted before the thread starts, so TotalBlocks is already set when Execute begins adding to
  // BlocksDone.
  std::int32_t total = 0;
  for (std::uint32_t offset = 0; offset < ImageSize; offset += InterfaceBlock::BlockBytes) {
    if (!IsBlockEmpty(offset)) ++total;
  }
  TotalBlocks = total;
  // Last step of construction: the thread sees a finished object.
  thread_ = std::thread(&ProgramCard::Execute, this);
}

ProgramCard::~ProgramCard() {
  // Blocks until Execute returns, end command included; setting StopRequested makes the worker
  // stop before its next non-empty block.
  if (thread_.joinable()) thread_.join();
}

void ProgramCard::ReportFailure(const std::string& text) const { box_(text, FailureCaption, FailureFlags); }

std::int8_t ProgramCard::ExchangeBlock(const std::uint8_t* block, std::uint32_t count) {
  // The deadline is per exchange: each block gets its own answerLimit, counted from just before
  // its write.
  const auto deadline = std::chrono::steady_clock::now() + answerLimit_;
  std::array<std::uint8_t, InterfaceBlock::ReplySize> reply;
  library_.WriteInterfaceBlock(AnyCard, block, static_cast<std::int32_t>(count));
  for (;;) {
    // Keeps the low byte of the library's return value and reads it as signed, e.g. 255 becomes
    // -1. Zero means no answer yet, and the loop polls again after a millisecond.
    const auto answer = static_cast<std::int8_t>(static_cast<std::uint8_t>(
        library_.ReadInterfaceBlock(AnyCard, reply.data(), static_cast<std::int32_t>(reply.size()))));
    if (answer != 0) return answer;
    // Returns 0 once the deadline passes without an answer, and Execute treats that as no answer.
    if (std::chrono::steady_clock::now() >= deadline) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void ProgramCard::Execute() {
  using namespace InterfaceBlock;
  NameThread();

  // The start command's payload byte carries nothing; it is sent as 0.
  std::array<std::uint8_t, HeaderSize + StartEndPayload> command{};
  PutHeader(command, CommandStart, StartEndPayload);
  WorkerOutcome outcome = WorkerOutcome::Complete;
  // If the card does not answer the start command, no data is sent, but the end command still goes
  // out, marked incomplete.
  if (ExchangeBlock(command.data(), command.size()) == 0) {
    ReportFailure("No answer from card");
    outcome = WorkerOutcome::NoAnswer;
  } else {
    std::array<std::uint8_t, HeaderSize + DataPayload> data{};
    // The header is the same for every data block, so it is written once; only the offset and the
    // bytes change.
    PutHeader(data, CommandData, DataPayload);
    for (std::uint32_t offset = 0; offset < ImageSize; offset += BlockBytes) {
      if (IsBlockEmpty(offset)) continue;
      // Checked only before a non-empty block, so a request takes effect between exchanges, never
      // during one.
      if (StopRequested) {
        outcome = WorkerOutcome::Stopped;
        break;
      }
      // The offset goes out as three big-endian bytes after the header, e.g. 0x012340 as 01 23 40;
      // only its low 24 bits are sent.
      data[HeaderSize + 0] = static_cast<std::uint8_t>(offset >> 16);
      data[HeaderSize + 1] = static_cast<std::uint8_t>(offset >> 8);
      data[HeaderSize + 2] = static_cast<std::uint8_t>(offset);
      std::copy_n(TheImage.Data.data() + offset, BlockBytes, data.data() + HeaderSize + 3);
      const std::int8_t answer = ExchangeBlock(data.data(), data.size());
      // FailedBlock records the offset both for a refusal (negative answer) and for a timeout
      // (zero).
      if (answer <= 0) FailedBlock = offset;
      if (answer < 0) {
        ReportFailure(WithOffset("Programming failed @ block %x", offset));
        outcome = WorkerOutcome::Refused;
        break;
      }
      if (answer == 0) {
        ReportFailure(WithOffset("No answer from card @ block %x", offset));
        outcome = WorkerOutcome::NoAnswer;
        break;
      }
      // Counts only blocks the card accepted, so together with TotalBlocks it gives progress.
      BlocksDone.fetch_add(1);
    }
  }

  // The end command's payload byte tells the card whether it got everything.
  PutHeader(command, CommandEnd, StartEndPayload);
  command[HeaderSize] = outcome == WorkerOutcome::Complete ? 1 : 0;
  // The end command is written without waiting for an answer.
  library_.WriteInterfaceBlock(AnyCard, command.data(), static_cast<std::int32_t>(command.size()));
  Outcome = outcome;
  // Running is cleared last, after the end command and the outcome.
  Running = false;
}

}  // namespace qvr
