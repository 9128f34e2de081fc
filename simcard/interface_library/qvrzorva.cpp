/*
 * Implements the host side of the block exchange as two C entry points sharing one process-wide
 * Library, whose mutex serialises every call. WriteInterfaceBlock connects to the card's interface
 * memory when needed, posts the block as a mailbox request and waits briefly for the answer.
 * ReadInterfaceBlock polls for that answer and caches its status and reply bytes, so repeated
 * reads return the same result until the next write. Pending tracks the exchange: Nothing before
 * any write, Failed after a local refusal, Waiting once a block is posted, and Answered once the
 * card has replied.
 */
#include "simcard/interface_library/qvrzorva.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/byte_order.h"
#include "simcard/card_memory.h"
#include "simcard/mailbox.h"
#include "simcard/memory_layout.h"

namespace {

using namespace qvr::simcard;

// How long a write waits for the card's answer before it leaves the rest to
// the caller's polling.
constexpr std::chrono::microseconds AnswerWait{20000};
// First-word command code that makes a write reconnect before posting.
constexpr std::uint32_t CommandStart = 1;
// A block must hold at least the command word and the length word, or the write refuses it before
// it reaches the mailbox.
constexpr std::uint32_t BlockHeaderSize = 8;

// ReadInterfaceBlock switches on this to choose between returning 0, repeating an answer, copying
// the cached reply or polling the card.
enum class Pending { Nothing, Waiting, Answered, Failed };

// The single shared state; every field is touched only under mutex, and id is the request id from
// PostRequest that TakeReply must match.
struct Library {
  std::mutex mutex;
  CardMemory memory;
  std::optional<MailboxView> box;
  Pending pending = Pending::Nothing;
  std::uint32_t id = 0;
  std::int32_t answer = 0;
  std::vector<std::uint8_t> reply;  // the card's reply bytes of the last answer
};

// Function-local static built on first call, so all callers share one connection and one pending
// exchange.
Library& TheLibrary() {
  static Library library;
  return library;
}

// Only -1 and 0 are accepted; every other card number is refused with QVRZORVA_BAD_ARGUMENTS.
bool CardSelected(std::int32_t card) { return card == -1 || card == 0; }

// The view points into the memory, so it is dropped before the memory is closed.
void Disconnect(Library& library) {
  library.box.reset();
  CloseCardMemory(library.memory);
}

// The open predicate accepts only memory that holds a valid mailbox. If no view can be kept, the
// memory is closed again, so the library never holds memory without a box. Returns whether a
// mailbox is now held.
bool Connect(Library& library) {
  Disconnect(library);
  library.memory = OpenCardMemory(qvr::MappingNameFromEnvironment(), [](const CardMemory& memory) {
    return FindMailbox(memory.base, memory.size).has_value();
  });
  library.box = FindMailbox(library.memory.base, library.memory.size);
  if (!library.box) CloseCardMemory(library.memory);
  return library.box.has_value();
}

// Marks the exchange as Failed, so the next read repeats this refusal instead of an older answer.
std::int32_t Fail(Library& library, std::int32_t why) {
  library.pending = Pending::Failed;
  library.answer = why;
  return why;
}

// The card's answer as the caller reads it: a non-zero signed byte.
std::int32_t CheckedAnswer(std::int32_t status) {
  // Examples: status 1 stays 1 and -3 stays -3, while 0 or 200 becomes QVRZORVA_BAD_ARGUMENTS's
  // neighbour QVRZORVA_BAD_ANSWER.
  return status != 0 && status >= -128 && status <= 127 ? status : QVRZORVA_BAD_ANSWER;
}

// Copies min(cached bytes, count); with 16 cached bytes and count 8, only the first 8 are copied.
// A null buffer or a count of zero or less copies nothing.
void CopyReply(const Library& library, void* reply, std::int32_t count) {
  if (reply == nullptr || count <= 0) return;
  const auto n = std::min(library.reply.size(), static_cast<std::size_t>(count));
  std::copy_n(library.reply.begin(), n, static_cast<std::uint8_t*>(reply));
}

}  // namespace

extern "C" int32_t QVRZORVA_CALL WriteInterfaceBlock(int32_t card, const void* block, int32_t count) {
  Library& library = TheLibrary();
  std::lock_guard lock(library.mutex);
  if (!CardSelected(card) || block == nullptr || count < static_cast<std::int32_t>(BlockHeaderSize))
    return Fail(library, QVRZORVA_BAD_ARGUMENTS);
  const auto* bytes = static_cast<const std::uint8_t*>(block);
  const std::uint32_t command = qvr::platform::ReadLittleEndian32(bytes);
  // A new run may meet a card that has been replaced since the last one.
  if (command == CommandStart || !library.box || !MailboxServed(*library.box)) {
    if (!Connect(library)) return Fail(library, QVRZORVA_NO_CARD);
  }
  // The whole block must fit the request slot, because PostRequest would otherwise cut it
  // silently.
  if (static_cast<std::uint32_t>(count) > library.box->requestCapacity) return Fail(library, QVRZORVA_BAD_ARGUMENTS);
  library.id = PostRequest(*library.box, bytes, static_cast<std::uint32_t>(count));
  library.pending = Pending::Waiting;
  // Discards the previous reply, so a read can never return bytes from an earlier block.
  library.reply.clear();
  // The result is ignored; whether the card answered is found out by the next read through
  // TakeReply.
  AwaitReply(*library.box, library.id, AnswerWait);
  // Returns count even if the card has not answered yet.
  return count;
}

extern "C" int32_t QVRZORVA_CALL ReadInterfaceBlock(int32_t card, void* reply, int32_t count) {
  Library& library = TheLibrary();
  std::lock_guard lock(library.mutex);
  // A wrong card number is refused without touching the pending state.
  if (!CardSelected(card)) return QVRZORVA_BAD_ARGUMENTS;
  switch (library.pending) {
    case Pending::Nothing:
      return 0;
    case Pending::Failed:
      return library.answer;
    case Pending::Answered:
      CopyReply(library, reply, count);
      return library.answer;
    case Pending::Waiting:
      break;
  }
  // The buffer is sized to the whole reply slot, then trimmed to the length TakeReply actually
  // copied.
  library.reply.resize(library.box->replyCapacity);
  const auto answer =
      TakeReply(*library.box, library.id, library.reply.data(), static_cast<std::uint32_t>(library.reply.size()));
  // No answer yet, or the copy overlapped a change of ReplySeq: the read returns 0 and stays
  // Waiting, so the caller polls again.
  if (!answer) {
    library.reply.clear();
    return 0;
  }
  library.reply.resize(answer->length);
  library.answer = CheckedAnswer(answer->status);
  library.pending = Pending::Answered;
  CopyReply(library, reply, count);
  return library.answer;
}
