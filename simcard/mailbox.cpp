/*
 * Implements both ends of the single-slot mailbox in shared interface memory. The host validates a
 * view with FindMailbox, publishes a block with PostRequest under a sequence lock, then collects
 * the answer by id with AwaitReply and TakeReply. The card lays the mailbox out with InitMailbox,
 * loops on AwaitRequest and TakeRequest, answers with PostReply, and clears the magic with
 * WithdrawMailbox. Both readers copy first, then recheck the sequence word after an acquire fence
 * and discard any copy the other side may have changed underneath them.
 */
#include "simcard/mailbox.h"

#include <algorithm>
#include <atomic>

#include "card/interface_header.h"
#include "simcard/memory_layout.h"
#include "simcard/shared_words.h"

namespace qvr::simcard {

namespace {

// Offsets are relative to area A, and the reply slot follows the request slot; for area 0x1000 and
// request capacity 512, the request slot is at 0x1040 and the reply slot at 0x1240.
std::uint32_t Field(const MailboxView& box, std::uint32_t field) { return box.area + field; }
std::uint32_t RequestSlot(const MailboxView& box) { return box.area + Mailbox::Slots; }
std::uint32_t ReplySlot(const MailboxView& box) { return box.area + Mailbox::Slots + box.requestCapacity; }

// The multiple-of-4 rule keeps both slots, and any words after them, 4-aligned.
bool CapacityFits(std::uint32_t value, std::uint32_t low, std::uint32_t high) {
  return value >= low && value <= high && value % 4 == 0;
}

}  // namespace

std::optional<MailboxView> FindMailbox(std::uint8_t* base, std::size_t size) {
  // The header must be fully present before AreaAOffset can be read from it.
  if (base == nullptr || size < InterfaceHeader::HeaderSize) return std::nullopt;
  const std::uint32_t area = LoadWord(base, InterfaceHeader::AreaAOffset, std::memory_order_acquire);
  if (area % 4 != 0 || area < InterfaceHeader::HeaderSize) return std::nullopt;
  // The 64-bit sum cannot wrap; this check proves the fixed fields are inside the memory before
  // any of them is read.
  if (std::uint64_t{area} + Mailbox::Slots > size) return std::nullopt;
  // The acquire pairs with InitMailbox's release store of the magic, so the fields read next are
  // the ones the card laid out.
  if (LoadWord(base, area + Mailbox::Magic, std::memory_order_acquire) != Mailbox::MailboxMagic) return std::nullopt;
  if (LoadWord(base, area + Mailbox::Version) != Mailbox::MailboxVersion) return std::nullopt;
  MailboxView box{base, area, LoadWord(base, area + Mailbox::RequestCapacity),
                  LoadWord(base, area + Mailbox::ReplyCapacity)};
  if (!CapacityFits(box.requestCapacity, Mailbox::MinRequestCapacity, Mailbox::MaxRequestCapacity) ||
      !CapacityFits(box.replyCapacity, Mailbox::MinReplyCapacity, Mailbox::MaxReplyCapacity))
    return std::nullopt;
  // Whole extent check once the capacities are known, e.g. 0x1000 + 64 + 512 + 128 = 0x12C0 must
  // not exceed size.
  if (std::uint64_t{area} + Mailbox::Slots + box.requestCapacity + box.replyCapacity > size) return std::nullopt;
  return box;
}

bool MailboxServed(const MailboxView& box) {
  return LoadWord(box.base, Field(box, Mailbox::Magic), std::memory_order_acquire) == Mailbox::MailboxMagic;
}

MailboxView InitMailbox(std::uint8_t* base, std::uint32_t area, std::uint32_t requestCapacity,
                        std::uint32_t replyCapacity) {
  const MailboxView box{base, area, requestCapacity, replyCapacity};
  // All fields are stored first and the magic last with release, so a reader that sees the magic
  // also sees a complete mailbox.
  StoreWord(base, Field(box, Mailbox::Version), Mailbox::MailboxVersion);
  StoreWord(base, Field(box, Mailbox::RequestCapacity), requestCapacity);
  StoreWord(base, Field(box, Mailbox::ReplyCapacity), replyCapacity);
  StoreWord(base, Field(box, Mailbox::RequestSeq), 0);
  StoreWord(base, Field(box, Mailbox::RequestLength), 0);
  StoreWord(base, Field(box, Mailbox::ReplySeq), 0);
  StoreWord(base, Field(box, Mailbox::ReplyStatus), 0);
  StoreWord(base, Field(box, Mailbox::ReplyLength), 0);
  StoreWord(base, Field(box, Mailbox::Magic), Mailbox::MailboxMagic, std::memory_order_release);
  return box;
}

// Waking both sequence words ends any futex sleeps, so waiters look again and notice that the
// magic is gone.
void WithdrawMailbox(const MailboxView& box) {
  StoreWord(box.base, Field(box, Mailbox::Magic), 0, std::memory_order_release);
  WakeWordWaiters(box.base, Field(box, Mailbox::RequestSeq));
  WakeWordWaiters(box.base, Field(box, Mailbox::ReplySeq));
}

std::uint32_t PostRequest(const MailboxView& box, const std::uint8_t* bytes, std::uint32_t count) {
  count = std::min(count, box.requestCapacity);
  // Even values are finished requests; an odd one means a write in progress
  // (or one that its writer abandoned), which this write completes.
  const std::uint32_t current = LoadWord(box.base, Field(box, Mailbox::RequestSeq));
  // Rounds up to an even value: current 6 gives 6 and id 8, while current 7, an abandoned write,
  // gives 8 and id 10.
  const std::uint32_t even = (current + 1) & ~1u;
  std::uint32_t id = even + 2;
  // After even 0xFFFFFFFE the sum wraps to 0, so the id becomes 2.
  if (id == 0) id = 2;  // 0 means "nothing asked yet"
  // An odd RequestSeq marks a write in progress, and TakeRequest refuses to copy while it sees
  // one.
  StoreWord(box.base, Field(box, Mailbox::RequestSeq), even + 1);
  // Orders the odd mark before the slot stores, so a reader whose copy caught any new byte finds
  // RequestSeq changed when it rechecks.
  std::atomic_thread_fence(std::memory_order_release);
  StoreBytes(box.base, RequestSlot(box), bytes, count);
  StoreWord(box.base, Field(box, Mailbox::RequestLength), count);
  StoreWord(box.base, Field(box, Mailbox::RequestSeq), id, std::memory_order_release);
  WakeWordWaiters(box.base, Field(box, Mailbox::RequestSeq));
  return id;
}

std::optional<HostReply> TakeReply(const MailboxView& box, std::uint32_t id, std::uint8_t* out,
                                   std::uint32_t capacity) {
  // Only a reply carrying this request's id is accepted; a reply left from an earlier request is
  // ignored.
  if (LoadWord(box.base, Field(box, Mailbox::ReplySeq), std::memory_order_acquire) != id) return std::nullopt;
  HostReply reply;
  reply.status = static_cast<std::int32_t>(LoadWord(box.base, Field(box, Mailbox::ReplyStatus)));
  const std::uint32_t length = std::min(LoadWord(box.base, Field(box, Mailbox::ReplyLength)), box.replyCapacity);
  // A null out copies nothing and reports a length of 0.
  reply.length = out == nullptr ? 0 : std::min(length, capacity);
  LoadBytes(box.base, ReplySlot(box), out, reply.length);
  std::atomic_thread_fence(std::memory_order_acquire);
  // If ReplySeq moved during the copy, the bytes may mix two replies, so the result is dropped and
  // the caller retries later.
  if (LoadWord(box.base, Field(box, Mailbox::ReplySeq)) != id) return std::nullopt;
  return reply;
}

// Each loop sleeps only while ReplySeq still holds the value last seen, using the time left until
// the deadline. Spurious or unrelated wakes simply loop again.
bool AwaitReply(const MailboxView& box, std::uint32_t id, std::chrono::microseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const std::uint32_t seen = LoadWord(box.base, Field(box, Mailbox::ReplySeq), std::memory_order_acquire);
    if (seen == id) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    WaitWhileWord(box.base, Field(box, Mailbox::ReplySeq), seen, left);
  }
}

std::optional<CardRequest> TakeRequest(const MailboxView& box, std::uint32_t lastId) {
  const std::uint32_t seq = LoadWord(box.base, Field(box, Mailbox::RequestSeq), std::memory_order_acquire);
  // No new request, or an odd value because the host is still writing one.
  if (seq == lastId || seq % 2 != 0) return std::nullopt;
  CardRequest request;
  request.id = seq;
  const std::uint32_t length = LoadWord(box.base, Field(box, Mailbox::RequestLength));
  // A length beyond the slot is flagged, and only the slot's bytes are copied.
  request.oversized = length > box.requestCapacity;
  request.bytes.resize(std::min(length, box.requestCapacity));
  LoadBytes(box.base, RequestSlot(box), request.bytes.data(), static_cast<std::uint32_t>(request.bytes.size()));
  std::atomic_thread_fence(std::memory_order_acquire);
  // The same recheck as in TakeReply: a request overwritten during the copy is not handed out.
  if (LoadWord(box.base, Field(box, Mailbox::RequestSeq)) != seq) return std::nullopt;
  return request;
}

void AwaitRequest(const MailboxView& box, std::uint32_t lastSeq, std::chrono::microseconds limit) {
  WaitWhileWord(box.base, Field(box, Mailbox::RequestSeq), lastSeq, limit);
}

// The serve loop reads this before TakeRequest, so a request posted in between changes the word
// and AwaitRequest returns at once.
std::uint32_t RequestSequence(const MailboxView& box) {
  return LoadWord(box.base, Field(box, Mailbox::RequestSeq), std::memory_order_acquire);
}

void PostReply(const MailboxView& box, std::uint32_t id, std::int32_t status, const std::uint8_t* bytes,
               std::uint32_t count) {
  count = std::min(count, box.replyCapacity);
  // Status, length and bytes are stored before the release store of ReplySeq, so a host that sees
  // its id reads this reply's fields.
  StoreWord(box.base, Field(box, Mailbox::ReplyStatus), static_cast<std::uint32_t>(status));
  StoreWord(box.base, Field(box, Mailbox::ReplyLength), count);
  StoreBytes(box.base, ReplySlot(box), bytes, count);
  StoreWord(box.base, Field(box, Mailbox::ReplySeq), id, std::memory_order_release);
  WakeWordWaiters(box.base, Field(box, Mailbox::ReplySeq));
}

}  // namespace qvr::simcard
