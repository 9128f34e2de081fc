// The card's firmware model in process: its answers to each kind of block,
// what it stores, its restart with the check of its firmware, its reply
// delays and the run word it notes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "card/interface_header.h"
#include "image/firmware_image.h"
#include "platform/byte_order.h"
#include "simcard/mailbox.h"
#include "simcard/memory_layout.h"
#include "simcard/shared_words.h"
#include "simcard/sim/card.h"
#include "tests/simcard/case_name.h"
#include "tools/image_maker.h"

namespace qvr::simcard {
namespace {

using Clock = std::chrono::steady_clock;

// Eight header bytes hold the command and the stated payload length as little-endian words,
// followed by `actualPayload` bytes of 0x5A; Block(2, 131, 100) states 131 but carries only 100.
std::vector<std::uint8_t> Block(std::uint32_t command, std::uint32_t payload, std::size_t actualPayload) {
  std::vector<std::uint8_t> block(8 + actualPayload, 0x5A);
  platform::WriteLittleEndian32(&block[0], command);
  platform::WriteLittleEndian32(&block[4], payload);
  return block;
}
std::vector<std::uint8_t> Block(std::uint32_t command, std::uint32_t payload) {
  return Block(command, payload, payload);
}

// A data block states 131 payload bytes: a 24-bit big-endian address in bytes 8 to 10, then the
// fill from byte 11 to the end, which is 139 - 11 = 128 bytes.
std::vector<std::uint8_t> Data(std::uint32_t address, std::uint8_t fill = 0x5A) {
  auto block = Block(2, 131);
  platform::WriteBigEndian24(&block[8], address);
  std::fill(block.begin() + 11, block.end(), fill);
  return block;
}

// The caller must supply FlashBlockSize readable bytes.
std::vector<std::uint8_t> Data(std::uint32_t address, const std::uint8_t* bytes) {
  auto block = Data(address);
  std::copy_n(bytes, FlashBlockSize, block.begin() + 11);
  return block;
}

// The end command with its payload byte: 1 after a run that sent every block.
std::vector<std::uint8_t> EndWith(std::uint8_t payload) {
  // The payload byte defaults to 0x5A from Block, so it is overwritten here.
  auto block = Block(3, 1);
  block[8] = payload;
  return block;
}

const auto Start = Block(1, 1);
const auto End = EndWith(1);

// Packs status, major, minor and patch from high byte to low; status 2, major 3, minor 1, patch 9
// gives 0x02030109.
std::uint32_t VersionWord(const tool::ImageSpec& spec) {
  return std::uint32_t{spec.status} << 24 | std::uint32_t{spec.major} << 16 | std::uint32_t{spec.minor} << 8 |
         spec.patch;
}

// The loader's 256 KB buffer holding `image` (the rest 0xFF).
std::vector<std::uint8_t> Buffer(const std::vector<std::uint8_t>& image) {
  // The image goes in at offset 0, and every byte past its end stays 0xFF, so SendRun skips those
  // blocks.
  std::vector<std::uint8_t> buffer(ImageSize, 0xFF);
  std::copy(image.begin(), image.end(), buffer.begin());
  return buffer;
}

class CardModel : public ::testing::Test {
 protected:
  // Tests needing other settings call Boot again, which clears the shared words, replaces the
  // card, erases its flash and lays out memory with version 0x04010000 and owner 1234.
  void SetUp() override { Boot(CardSettings{}); }
  void Boot(const CardSettings& settings) {
    std::fill(words_.begin(), words_.end(), 0u);
    card_ = Card{};
    card_.settings = settings;
    EraseFlash(card_.flash);
    LayOutMemory(card_, memory(), 0x04010000, 1234);
  }
  // Backing the memory with uint32_t words keeps it word-aligned for LoadWord and StoreWord.
  std::uint8_t* memory() { return reinterpret_cast<std::uint8_t*>(words_.data()); }
  std::uint32_t Word(std::uint32_t offset) { return LoadWord(memory(), offset); }
  std::optional<std::int32_t> Send(const std::vector<std::uint8_t>& bytes, bool oversized = false) {
    // Request ids run 2, 4, 6 and so on across the test.
    CardRequest request{++id_ * 2, bytes, oversized};
    std::vector<std::uint8_t> reply;
    // The reply bytes are thrown away; only the answer is compared, and nullopt stands for no
    // answer at all.
    return HandleRequest(card_, request, reply);
  }
  // A run as the worker makes it: the start, then every block of `buffer`
  // that is not all 0xFF, each of them accepted; no end command.
  void SendRun(const std::vector<std::uint8_t>& buffer) {
    ASSERT_EQ(buffer.size(), ImageSize);
    ASSERT_EQ(Send(Start), 1);
    for (std::uint32_t a = 0; a < ImageSize; a += FlashBlockSize) {
      const std::uint8_t* block = buffer.data() + a;
      // Blocks that are all 0xFF are never sent, so a case that blanks a block in the buffer
      // leaves that block unprogrammed.
      if (std::all_of(block, block + FlashBlockSize, [](std::uint8_t b) { return b == 0xFF; })) continue;
      // A failed ASSERT here ends only SendRun, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
      ASSERT_EQ(Send(Data(a, block)), 1) << "block " << a;
    }
  }
  // Lets the restart after an end command run to its end.
  void Restart() {
    ASSERT_EQ(card_.phase, Phase::Restarting);
    // Running one second past restartTime ends the restart; ImageMagic is expected even when the
    // check rejected the firmware, as the failing FirmwareCheck cases show.
    Housekeeping(card_, Clock::now() + card_.settings.restartTime + std::chrono::seconds(1));
    ASSERT_EQ(Word(InterfaceHeader::Magic), ImageMagic);
  }

  std::vector<std::uint32_t> words_ = std::vector<std::uint32_t>(MemorySize / 4);
  Card card_;
  std::uint32_t id_ = 0;
};

TEST_F(CardModel, LaysOutTheHeader) {
  EXPECT_EQ(Word(InterfaceHeader::Magic), ImageMagic);
  EXPECT_EQ(Word(InterfaceHeader::FirmwareVersion), 0x04010000u);
  EXPECT_EQ(Word(InterfaceHeader::AreaAOffset), AreaAStart);
  EXPECT_EQ(Word(InterfaceHeader::AreaBOffset), AreaBStart);
  EXPECT_EQ(Word(InterfaceHeader::CardState), 1u);
  EXPECT_EQ(Word(RecordStart + Record::OwnerPid), 1234u);
}

struct Exchange {
  const char* what;
  std::vector<std::vector<std::uint8_t>> blocks;
  std::vector<std::optional<std::int32_t>> answers;
};

class CardAnswers : public CardModel, public ::testing::WithParamInterface<Exchange> {};

TEST_P(CardAnswers, AsExpected) {
  const Exchange& exchange = GetParam();
  // The lengths must match, or the loop would read past `answers`.
  ASSERT_EQ(exchange.blocks.size(), exchange.answers.size());
  for (std::size_t i = 0; i < exchange.blocks.size(); ++i)
    EXPECT_EQ(Send(exchange.blocks[i]), exchange.answers[i]) << exchange.what << ", block " << i;
}

// Each case runs on a freshly booted card; 0x3FF80 is the last 128-byte block below 0x40000, and a
// stated length of 0xFFFFFFF8 plus the 8-byte header wraps a 32-bit sum to 0.
INSTANTIATE_TEST_SUITE_P(
    Sequences, CardAnswers,
    ::testing::Values(
        Exchange{"a run", {Start, Data(0), Data(0x3FF80), End}, {1, 1, 1, 1}},
        Exchange{"data before a start", {Data(0)}, {Answer::OutOfOrder}},
        Exchange{"end before a start", {End}, {Answer::OutOfOrder}},
        Exchange{"start with a longer payload", {Block(1, 2)}, {Answer::Malformed}},
        Exchange{"data with a short payload", {Start, Block(2, 130)}, {1, Answer::Malformed}},
        Exchange{"length word larger than the block", {Start, Block(2, 131, 100)}, {1, Answer::Malformed}},
        Exchange{"length word smaller than the block", {Start, Block(2, 131, 140)}, {1, Answer::Malformed}},
        Exchange{"length word near 2^32", {Start, Block(2, 0xFFFFFFF8, 131)}, {1, Answer::Malformed}},
        Exchange{"address past the flash", {Start, Data(0x40000)}, {1, Answer::Malformed}},
        Exchange{"address inside a block", {Start, Data(0x40)}, {1, Answer::Malformed}},
        Exchange{"unknown command", {Block(7, 1)}, {Answer::UnknownCommand}},
        Exchange{"shorter than a header", {std::vector<std::uint8_t>{1, 0, 0}}, {Answer::Malformed}},
        Exchange{"a second start begins again", {Start, Data(0), Start, End}, {1, 1, 1, 1}},
        Exchange{"end with a longer payload", {Start, Block(3, 4)}, {1, Answer::Malformed}}),
    [](const auto& info) { return test::CaseName(info.param.what); });

// The oversized flag alone turns an otherwise well-formed start into Malformed.
TEST_F(CardModel, OversizedRequestIsRefused) { EXPECT_EQ(Send(Start, true), Answer::Malformed); }

TEST_F(CardModel, StoresAcceptedBlocksOnly) {
  CardSettings settings;
  // 0x1A85 lies inside the block at 0x1A80, so that whole block is refused; the unaligned block at
  // 0x40 is Malformed and is counted neither as stored nor as refused.
  settings.refuseBlock = 0x1A85;
  Boot(settings);
  ASSERT_EQ(Send(Start), 1);
  EXPECT_EQ(Send(Data(0x1A00, 0x11)), 1);
  EXPECT_EQ(Send(Data(0x1A80, 0x22)), Answer::Refused);
  EXPECT_EQ(Send(Data(0x1B00, 0x33)), 1);
  EXPECT_EQ(Send(Data(0x40, 0x44)), Answer::Malformed);
  EXPECT_EQ(card_.flash.bytes[0x1A00], 0x11);
  EXPECT_EQ(card_.flash.bytes[0x1A80], 0xFF);
  EXPECT_EQ(card_.flash.bytes[0x1AFF], 0xFF);
  EXPECT_EQ(card_.flash.bytes[0x1B7F], 0x33);
  EXPECT_EQ(card_.flash.bytes[0x40], 0xFF);
  EXPECT_EQ(card_.runBlocks, 2u);
  EXPECT_EQ(Word(RecordStart + Record::RefusedBlocks), 1u);
}

TEST_F(CardModel, StartErasesTheFlash) {
  // Byte 0x9000 is cleared only so that the erase done by the start has something to restore.
  card_.flash.bytes[0x9000] = 0;
  ASSERT_EQ(Send(Start), 1);
  EXPECT_TRUE(
      std::all_of(card_.flash.bytes.begin(), card_.flash.bytes.end(), [](std::uint8_t b) { return b == 0xFF; }));
}

TEST_F(CardModel, StopsAnsweringAfterItsCount) {
  CardSettings settings;
  // With a count of 2, the start and two data blocks are answered, and the third data block gets
  // no answer.
  settings.stopAnsweringAfter = 2;
  Boot(settings);
  ASSERT_EQ(Send(Start), 1);
  EXPECT_EQ(Send(Data(0)), 1);
  EXPECT_EQ(Send(Data(0x80)), 1);
  EXPECT_EQ(Send(Data(0x100)), std::nullopt);
  EXPECT_EQ(card_.phase, Phase::Silent);
}

// Restart after a run that programmed an image of the given version.
struct RestartCase {
  std::uint32_t reprogram;
  std::uint32_t initialState;
  std::vector<std::uint32_t> statesAfterRuns;
};

class CardRestart : public CardModel, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(CardRestart, TakesTheVersionFromTheFlashAndAsksForMoreRuns) {
  CardSettings settings;
  settings.reprogram = GetParam().reprogram;
  settings.cardState = GetParam().initialState;
  // A one-hour restart lets the test probe at 59 minutes (the restart is still running) and at 61
  // minutes (it has finished).
  settings.restartTime = std::chrono::hours(1);
  Boot(settings);
  EXPECT_EQ(Word(InterfaceHeader::CardState), GetParam().initialState);
  for (std::size_t run = 0; run < GetParam().statesAfterRuns.size(); ++run) {
    // Each run programs minor = run, so each restart must report a different version: 0x02030009 |
    // run << 8.
    const auto image = tool::MakeImage({.status = 2, .major = 3, .minor = static_cast<std::uint8_t>(run), .patch = 9});
    ASSERT_NO_FATAL_FAILURE(SendRun(Buffer(image)));
    const std::uint32_t blocks = card_.runBlocks;
    // The test writes MagicWhileProgramming itself, so the "too early" probe can see that the
    // magic is still untouched before restartTime.
    StoreWord(memory(), InterfaceHeader::Magic, InterfaceHeader::MagicWhileProgramming);
    ASSERT_EQ(Send(End), 1);
    const auto ended = Clock::now();
    EXPECT_EQ(card_.phase, Phase::Restarting);

    Housekeeping(card_, ended + std::chrono::minutes(59));
    EXPECT_EQ(Word(InterfaceHeader::Magic), InterfaceHeader::MagicWhileProgramming) << "too early";
    Housekeeping(card_, ended + std::chrono::minutes(61));
    EXPECT_EQ(Word(InterfaceHeader::Magic), ImageMagic);
    EXPECT_EQ(Word(InterfaceHeader::FirmwareVersion), 0x02030009u | run << 8);
    EXPECT_EQ(Word(InterfaceHeader::CardState), GetParam().statesAfterRuns[run]) << "after run " << run + 1;
    EXPECT_EQ(Word(RecordStart + Record::LastRunBlocks), blocks);
  }
}

// With reprogram 2 and state 1, the first two runs leave CardState 0x201 and the next two leave 1;
// a card that starts in state 0 reports 1 after its first run.
INSTANTIATE_TEST_SUITE_P(Cases, CardRestart,
                         ::testing::Values(RestartCase{0, 1, {1, 1}}, RestartCase{0, 0, {1}},
                                           RestartCase{2, 1, {0x201, 0x201, 1, 1}}),
                         [](const auto& info) {
                           // For example, "reprogram_2_state_1".
                           return "reprogram_" + std::to_string(info.param.reprogram) + "_state_" +
                                  std::to_string(info.param.initialState);
                         });

// The firmware's check at restart: the end command's payload byte and the
// checksums of what the flash holds, with the lengths its records state.
struct FirmwareCase {
  const char* what;
  tool::ImageSpec spec;
  std::function<void(std::vector<std::uint8_t>&)> change;  // to the buffer sent
  std::uint8_t endPayload;
  std::uint32_t reprogram;
  bool runs;  // the card comes back running the image
};

class FirmwareCheck : public CardModel, public ::testing::WithParamInterface<FirmwareCase> {};

TEST_P(FirmwareCheck, DecidesWhatTheCardRestartsWith) {
  const FirmwareCase& c = GetParam();
  CardSettings settings;
  settings.reprogram = c.reprogram;
  Boot(settings);
  auto buffer = Buffer(tool::MakeImage(c.spec));
  // The change is made to the buffer after the image is built and before the run is sent, so the
  // flash receives the altered bytes.
  c.change(buffer);
  ASSERT_NO_FATAL_FAILURE(SendRun(buffer));
  StoreWord(memory(), InterfaceHeader::Magic, InterfaceHeader::MagicWhileProgramming);
  ASSERT_EQ(Send(EndWith(c.endPayload)), 1);
  ASSERT_NO_FATAL_FAILURE(Restart());
  if (c.runs) {
    EXPECT_EQ(Word(InterfaceHeader::FirmwareVersion), VersionWord(c.spec));
    // While a further run is asked for, the card reports 0x201 and has taken one off
    // ReprogramsLeft.
    EXPECT_EQ(Word(InterfaceHeader::CardState), c.reprogram > 0 ? 0x201u : 1u);
    EXPECT_EQ(Word(RecordStart + Record::ReprogramsLeft), c.reprogram > 0 ? c.reprogram - 1 : 0u);
  } else {
    EXPECT_EQ(Word(InterfaceHeader::FirmwareVersion), NoFirmware);
    EXPECT_EQ(Word(InterfaceHeader::CardState), 0u) << "no further run asked for either";
    EXPECT_EQ(Word(RecordStart + Record::ReprogramsLeft), c.reprogram) << "a card without firmware asks nothing";
  }
}

const auto Unchanged = [](std::vector<std::uint8_t>&) {};

// 0x8000 is where the application record sits, so clearing its first byte removes the record; the
// kernel copy starts at 0x10000, so 0x10000 + 0x2001 changes one byte in the copy only.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirmwareCheck,
    ::testing::Values(
        FirmwareCase{"complete run", {.minor = 4}, Unchanged, 1, 0, true},
        FirmwareCase{"kernel and its copy", {.kernelCopy = true, .size = 0x12345}, Unchanged, 1, 0, true},
        FirmwareCase{"complete run, a further run asked for", {}, Unchanged, 1, 1, true},
        FirmwareCase{"run cut short", {}, Unchanged, 0, 0, false},
        FirmwareCase{"run cut short, a further run asked for", {}, Unchanged, 0, 1, false},
        FirmwareCase{"end payload neither 0 nor 1", {}, Unchanged, 2, 0, false},
        FirmwareCase{"application byte changed", {}, [](auto& b) { b[0x9001] ^= 0x40; }, 1, 0, false},
        FirmwareCase{
            "block never stored", {}, [](auto& b) { std::fill_n(b.begin() + 0xA000, 128, 0xFF); }, 1, 0, false},
        FirmwareCase{
            "kernel copy differs", {.kernelCopy = true}, [](auto& b) { b[0x10000 + 0x2001] ^= 0x01; }, 1, 0, false},
        FirmwareCase{"no application record", {}, [](auto& b) { b[0x8000] = 0; }, 1, 0, false}),
    [](const auto& info) { return test::CaseName(info.param.what); });

// --corrupt-block: the block is acknowledged and stored with one bit flipped;
// the check at restart finds it where the checksums cover it.
struct CorruptCase {
  const char* what;
  tool::ImageSpec spec;
  std::uint32_t offset;
  bool runs;
};

class CorruptBlock : public CardModel, public ::testing::WithParamInterface<CorruptCase> {};

TEST_P(CorruptBlock, IsAcknowledgedAndStoredWithOneBitFlipped) {
  const CorruptCase& c = GetParam();
  CardSettings settings;
  settings.corruptBlock = c.offset;
  Boot(settings);
  const auto buffer = Buffer(tool::MakeImage(c.spec));
  ASSERT_NO_FATAL_FAILURE(SendRun(buffer));
  // Every byte of the 256 KB is compared, so a flipped bit anywhere other than `offset`, or at the
  // wrong position, fails the test.
  for (std::uint32_t a = 0; a < ImageSize; ++a) {
    const std::uint8_t expected = a == c.offset ? buffer[a] ^ 0x01 : buffer[a];
    ASSERT_EQ(card_.flash.bytes[a], expected) << "at " << a;
  }
  ASSERT_EQ(Send(End), 1);
  ASSERT_NO_FATAL_FAILURE(Restart());
  EXPECT_EQ(Word(InterfaceHeader::FirmwareVersion), c.runs ? VersionWord(c.spec) : NoFirmware);
  EXPECT_EQ(Word(InterfaceHeader::CardState), c.runs ? 1u : 0u);
}

// 0x9005 lies in the application, 0x8000 + ImageRecord::Patch lies in its record, and with a
// kernel 0x6001 lies in the gap no checksum reads.
INSTANTIATE_TEST_SUITE_P(Offsets, CorruptBlock,
                         ::testing::Values(CorruptCase{"application", {}, 0x9005, false},
                                           CorruptCase{"application record", {}, 0x8000 + ImageRecord::Patch, false},
                                           // With a kernel, the gap below the application lies outside every checksum.
                                           CorruptCase{"gap outside the checksums", {.kernel = true}, 0x6001, true}),
                         [](const auto& info) { return test::CaseName(info.param.what); });

// The card served on a thread of its own, as the simulator runs it, with the
// host's side of the mailbox in the test.
class ServedCard : public CardModel {
 protected:
  void Serve(const CardSettings& settings) {
    Boot(settings);
    // The thread keeps references to card_ and stop_, so both must outlive it; TearDown joins the
    // thread before the fixture is destroyed.
    server_ = std::thread(ServeCard, std::ref(card_), std::cref(stop_));
  }
  void TearDown() override { StopServing(); }
  void StopServing() {
    stop_ = true;
    // The joinable check lets a test call StopServing itself and TearDown call it again.
    if (server_.joinable()) server_.join();
  }
  // Posts `bytes`; the answer, or none when it did not come within `limit`.
  std::optional<std::int32_t> Exchange(const std::vector<std::uint8_t>& bytes, std::chrono::milliseconds limit) {
    const std::uint32_t id = PostRequest(card_.box, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    if (!AwaitReply(card_.box, id, limit)) return std::nullopt;
    std::uint8_t reply[Reply::Size];
    const auto answer = TakeReply(card_.box, id, reply, sizeof reply);
    // Only the status of the reply is returned; nullopt also covers TakeReply finding no reply for
    // `id`.
    return answer ? std::optional(answer->status) : std::nullopt;
  }

  std::atomic<bool> stop_{false};
  std::thread server_;
};

TEST_F(ServedCard, StartReplyDelayHoldsBackTheStartAnswerOnly) {
  CardSettings settings;
  settings.startReplyDelay = std::chrono::milliseconds(150);
  Serve(settings);
  // Data sent before a start is refused straight away, which shows the delay applies only to the
  // start answer.
  EXPECT_EQ(Exchange(Data(0), std::chrono::seconds(20)), Answer::OutOfOrder) << "other commands as usual";
  const auto posted = Clock::now();
  ASSERT_EQ(Exchange(Start, std::chrono::seconds(20)), 1);
  EXPECT_GE(Clock::now() - posted, settings.startReplyDelay);
  EXPECT_EQ(Exchange(Data(0x80), std::chrono::seconds(20)), 1);
  EXPECT_EQ(Exchange(End, std::chrono::seconds(20)), 1);
}

TEST_F(ServedCard, StopsWhileAnAnswerIsHeldBack) {
  CardSettings settings;
  settings.startReplyDelay = std::chrono::hours(1);
  Serve(settings);
  // The answer is due in an hour, so none arrives within 200 ms; StopServing must still return, so
  // the served card stops while it is holding an answer back.
  EXPECT_EQ(Exchange(Start, std::chrono::milliseconds(200)), std::nullopt) << "answered before its delay";
  StopServing();  // returns although the answer is still due
}

TEST_F(CardModel, RestartTakesTheMagicAway) {
  ASSERT_EQ(Send(Start), 1);
  // A start followed at once by an end, with no data between them, leaves the magic at 0.
  ASSERT_EQ(Send(End), 1);
  EXPECT_EQ(Word(InterfaceHeader::Magic), 0u);
}

TEST_F(CardModel, NeverRestartStaysAway) {
  CardSettings settings;
  settings.neverRestart = true;
  // Even with a zero restart time and an hour of housekeeping, the card stays Halted and never
  // writes ImageMagic back.
  settings.restartTime = std::chrono::milliseconds(0);
  Boot(settings);
  ASSERT_EQ(Send(Start), 1);
  ASSERT_EQ(Send(End), 1);
  Housekeeping(card_, Clock::now() + std::chrono::hours(1));
  EXPECT_EQ(card_.phase, Phase::Halted);
  EXPECT_NE(Word(InterfaceHeader::Magic), ImageMagic);
}

TEST_F(CardModel, NotesEachRunWordOnceItHasStood) {
  const std::uint32_t runWord = AreaBStart + InterfaceHeader::AreaBRunWord;
  const auto t = Clock::now();
  StoreWord(memory(), runWord, 1);
  // A pass at the same moment as the store leaves the value in place and notes nothing yet.
  Housekeeping(card_, t);
  EXPECT_EQ(Word(runWord), 1u) << "the host's read-back must still find its value";
  EXPECT_EQ(Word(RecordStart + Record::RunWordWrites), 0u);
  // After 2 ms the card takes the word, clears it and counts one write.
  Housekeeping(card_, t + std::chrono::milliseconds(2));
  EXPECT_EQ(Word(runWord), 0u);
  EXPECT_EQ(Word(RecordStart + Record::RunWordWrites), 1u);

  // Overwritten before the card took it: noted once, with the later value.
  StoreWord(memory(), runWord, 1);
  Housekeeping(card_, t + std::chrono::milliseconds(3));
  StoreWord(memory(), runWord, 7);
  // The store of 7 replaces 1 before the card took it, so the pass at 6 ms notes one write with
  // value 7 rather than two writes.
  Housekeeping(card_, t + std::chrono::milliseconds(4));
  Housekeeping(card_, t + std::chrono::milliseconds(6));
  EXPECT_EQ(Word(RecordStart + Record::RunWordWrites), 2u);
  EXPECT_EQ(Word(RecordStart + Record::RunWordLast), 7u);
  // The history keeps the noted values in order: 1 from the first write, then 7.
  EXPECT_EQ(Word(RecordStart + Record::RunWordHistory), 1u);
  EXPECT_EQ(Word(RecordStart + Record::RunWordHistory + 4), 7u);
}

}  // namespace
}  // namespace qvr::simcard
