// The interface library against a running simulator, block by block as the
// programming worker uses it.
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <thread>

#include "card/interface_header.h"
#include "image/srecord.h"
#include "programming/program_card.h"
#include "simcard/interface_library/qvrzorva.h"
#include "simcard/memory_layout.h"
#include "simcard/shared_words.h"
#include "tests/simcard/case_name.h"
#include "tests/simcard/sim_harness.h"
#include "tools/image_maker.h"

namespace qvr::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Counts the 128-byte blocks below `below` that hold any byte other than 0xFF, the number of data
// blocks a run of this buffer is expected to have accepted. All-0xFF blocks count as empty. With
// below = 0x1A80, only the 53 blocks from 0 through 0x1A00 are checked.
int NonEmptyBlocks(const ImageBuffer& buffer, std::uint32_t below = ImageSize) {
  int blocks = 0;
  for (std::uint32_t a = 0; a < below; a += 128)
    blocks +=
        std::all_of(buffer.begin() + a, buffer.begin() + a + 128, [](std::uint8_t b) { return b == 0xFF; }) ? 0 : 1;
  return blocks;
}

// The loader's buffer after loading the image of `recipe`.
ImageBuffer MadeImage(const tool::ImageSpec& recipe) {
  // A refused recipe only marks the test failed. The buffer is still built, so the rest of the
  // test runs and reports its own mismatches.
  const auto refusal = tool::CheckSpec(recipe);
  if (refusal) ADD_FAILURE() << "image recipe refused: " << *refusal;
  return BufferOf(tool::MakeImage(recipe));
}

// Packs the recipe's version the way the header's FirmwareVersion word is expected to read it:
// status in the top byte, then major, minor and patch. Recipe(2, 3, 4, 5, ...) gives 0x02030405.
std::uint32_t VersionWord(const tool::ImageSpec& recipe) {
  return std::uint32_t{recipe.status} << 24 | std::uint32_t{recipe.major} << 16 | std::uint32_t{recipe.minor} << 8 |
         recipe.patch;
}

class LibraryTest : public SimTest {};

// `what` names the case through CaseName; `recipe` is the image it programs.
struct ImageCase {
  const char* what;
  tool::ImageSpec recipe;
};

class ProgrammedImage : public LibraryTest, public ::testing::WithParamInterface<ImageCase> {};

// Programs a built buffer directly, then checks four things: the run's counts, the restarted
// card's header words, the flash file the simulator writes, and its status output.
TEST_P(ProgrammedImage, FlashEqualsTheImageAndTheCardRestartsWithItsVersion) {
  const std::string flashOut = TempPath("flash.bin");
  Start({"--flash-out", flashOut, "--restart-ms", "50"});
  const ImageBuffer buffer = MadeImage(GetParam().recipe);

  // The magic is moved off ImageMagic before the run, so AwaitWord below can only succeed once the
  // card has restarted and put its magic back.
  simcard::StoreWord(Memory().base, InterfaceHeader::Magic, InterfaceHeader::MagicWhileProgramming);
  const RunOutcome outcome = ProgramBuffer(buffer);
  EXPECT_FALSE(outcome.unanswered);
  EXPECT_FALSE(outcome.refusedAt);
  // The accepted count must equal the number of blocks that hold data; blocks that are all 0xFF do
  // not add to it.
  EXPECT_EQ(outcome.accepted, NonEmptyBlocks(buffer));

  // --restart-ms 50 keeps this wait for the restarted card short.
  ASSERT_TRUE(AwaitWord(Memory(), InterfaceHeader::Magic, ImageMagic));
  EXPECT_EQ(Word(Memory(), InterfaceHeader::FirmwareVersion), VersionWord(GetParam().recipe));
  // 1 is the simulator's default card state when no --card-state is given.
  EXPECT_EQ(Word(Memory(), InterfaceHeader::CardState), 1u);
  const auto flash = ReadFile(flashOut);
  // The flash file covers the whole image, not only the written blocks, and must match the buffer
  // byte for byte, including its 0xFF areas.
  ASSERT_EQ(flash.size(), ImageSize);
  EXPECT_TRUE(std::equal(flash.begin(), flash.end(), buffer.begin())) << "flash differs from the image";
  const auto status = Run({"status"});
  EXPECT_NE(status.output.find("last run: " + std::to_string(outcome.accepted) + " blocks\n"), std::string::npos)
      << status.output;
}

// kernelCopy sets both the kernel and kernelCopy fields, so in these recipes a kernel copy never
// comes without a kernel.
tool::ImageSpec Recipe(std::uint8_t status, std::uint8_t major, std::uint8_t minor, std::uint8_t patch,
                       std::uint32_t size, bool kernelCopy = false) {
  tool::ImageSpec recipe;
  recipe.status = status;
  recipe.major = major;
  recipe.minor = minor;
  recipe.patch = patch;
  recipe.size = size;
  recipe.kernel = kernelCopy;
  recipe.kernelCopy = kernelCopy;
  return recipe;
}

INSTANTIATE_TEST_SUITE_P(Images, ProgrammedImage,
                         ::testing::Values(ImageCase{"small application", Recipe(2, 3, 4, 5, 0x9000)},
                                           ImageCase{"kernel, copy and a long application",
                                                     Recipe(4, 1, 12, 200, 0x30000, true)}),
                         [](const auto& info) { return CaseName(info.param.what); });

// Drives the real programming worker. The recipe is written as an S-record file and loaded into
// the process-wide TheImage. The worker is then polled through its Running flag for at most 60
// seconds.
TEST_F(LibraryTest, TheProgrammingWorkerProgramsTheCard) {
  const std::string flashOut = TempPath("flash.bin");
  const std::string file = TempPath("image.q37");
  Start({"--flash-out", flashOut});
  const tool::ImageSpec recipe = Recipe(1, 2, 3, 4, 0x9000, true);
  ASSERT_EQ(tool::WriteSRecordFile(file, recipe), std::nullopt);
  ClearImage();
  ASSERT_FALSE(LoadSRecordFile(file));

  auto worker = std::make_unique<ProgramCard>(InterfaceLibrary{&::WriteInterfaceBlock, &::ReadInterfaceBlock});
  const auto deadline = Clock::now() + 60s;
  while (worker->Running && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_FALSE(worker->Running);
  EXPECT_EQ(worker->BlocksDone.load(), worker->TotalBlocks.load());
  EXPECT_GT(worker->TotalBlocks.load(), 0);
  worker.reset();

  // The card takes the new version once it is back; its magic alone may be
  // the one from before the restart.
  ASSERT_TRUE(AwaitWord(Memory(), InterfaceHeader::FirmwareVersion, VersionWord(recipe)));
  EXPECT_TRUE(AwaitWord(Memory(), InterfaceHeader::Magic, ImageMagic));
  const auto flash = ReadFile(flashOut);
  ASSERT_EQ(flash.size(), ImageSize);
  // The reference is the loaded image, since that is what the worker sent.
  EXPECT_TRUE(std::equal(flash.begin(), flash.end(), TheImage.Data.begin()));
  // TheImage was filled by this test through LoadSRecordFile; it is reset before the test ends.
  ResetImage();
}

// `option` is the text given to --refuse-block. `refusedBlock` is where the run is expected to
// stop: the option rounded down to a 128-byte block start, so "0x1a85" gives 0x1A80 and "65535"
// gives 0xFF80.
struct RefusalCase {
  const char* option;
  std::uint32_t refusedBlock;
};

class RefusedBlock : public LibraryTest, public ::testing::WithParamInterface<RefusalCase> {};

// Only the blocks before the refused one count as accepted. The refusal ends the run, but the card
// still restarts.
TEST_P(RefusedBlock, EndsTheRunThere) {
  Start({"--refuse-block", GetParam().option});
  const ImageBuffer buffer = MadeImage(Recipe(4, 1, 0, 0, 0x10000, true));
  simcard::StoreWord(Memory().base, InterfaceHeader::Magic, InterfaceHeader::MagicWhileProgramming);
  const RunOutcome outcome = ProgramBuffer(buffer);
  EXPECT_FALSE(outcome.unanswered);
  EXPECT_EQ(outcome.refusedAt, GetParam().refusedBlock);
  EXPECT_EQ(outcome.accepted, NonEmptyBlocks(buffer, GetParam().refusedBlock));
  // The end command still reaches the card, which comes back without firmware.
  ASSERT_TRUE(AwaitWord(Memory(), simcard::RecordStart + simcard::Record::RunsEnded, 1));
  EXPECT_EQ(Word(Memory(), simcard::RecordStart + simcard::Record::RefusedBlocks), 1u);
  ASSERT_TRUE(AwaitWord(Memory(), InterfaceHeader::Magic, ImageMagic));
  EXPECT_EQ(Word(Memory(), InterfaceHeader::FirmwareVersion), simcard::NoFirmware);
  // After a refused run the card state reads 0, not the default 1.
  EXPECT_EQ(Word(Memory(), InterfaceHeader::CardState), 0u);
  const auto status = Run({"status"});
  EXPECT_NE(status.output.find("firmware: none (0xFFFFFFFF)\n"), std::string::npos) << status.output;
}

INSTANTIATE_TEST_SUITE_P(Offsets, RefusedBlock,
                         ::testing::Values(RefusalCase{"0", 0}, RefusalCase{"0x1a85", 0x1A80},
                                           RefusalCase{"0x8000", 0x8000}, RefusalCase{"65535", 0xFF80}),
                         [](const auto& info) { return CaseName(info.param.option); });

// --corrupt-block across the process boundary: acknowledged, stored with one
// bit flipped, and the card restarts without firmware.
TEST_F(LibraryTest, CorruptBlockIsAcknowledgedButTheCardComesBackWithoutFirmware) {
  const std::string flashOut = TempPath("flash.bin");
  Start({"--corrupt-block", "0x9005", "--flash-out", flashOut, "--restart-ms", "50"});
  const ImageBuffer buffer = MadeImage(Recipe(4, 1, 0, 0, 0x10000));
  simcard::StoreWord(Memory().base, InterfaceHeader::Magic, InterfaceHeader::MagicWhileProgramming);
  const RunOutcome outcome = ProgramBuffer(buffer);
  EXPECT_FALSE(outcome.unanswered);
  EXPECT_FALSE(outcome.refusedAt);
  EXPECT_EQ(outcome.accepted, NonEmptyBlocks(buffer));
  ASSERT_TRUE(AwaitWord(Memory(), InterfaceHeader::Magic, ImageMagic));
  EXPECT_EQ(Word(Memory(), InterfaceHeader::FirmwareVersion), simcard::NoFirmware);
  EXPECT_EQ(Word(Memory(), InterfaceHeader::CardState), 0u);
  const auto flash = ReadFile(flashOut);
  ASSERT_EQ(flash.size(), ImageSize);
  // Unlike --refuse-block, the corrupt offset names a single byte: only 0x9005 differs from the
  // image, in its lowest bit.
  for (std::uint32_t a = 0; a < ImageSize; ++a)
    ASSERT_EQ(flash[a], a == 0x9005 ? buffer[a] ^ 0x01 : buffer[a]) << "at " << a;
}

// The write returns before the card answers. The answer is polled with a bare, zero-length read,
// which gives 0 until the card replies. A refused block answers with a value whose low byte, read
// as signed, is negative.
TEST_F(LibraryTest, RefusalIsANegativeLowByte) {
  Start({"--refuse-block", "0x80"});
  const std::vector<std::uint8_t> data(128, 0);
  ASSERT_EQ(ExchangeBlock(StartBlock()), 1);
  const auto block = DataBlock(0x80, data.data());
  WriteInterfaceBlock(-1, block.data(), static_cast<std::int32_t>(block.size()));
  std::int32_t result = 0;
  const auto deadline = Clock::now() + 20s;
  while (result == 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
    result = ReadInterfaceBlock(-1, nullptr, 0);
  }
  EXPECT_LT(static_cast<std::int8_t>(result), 0);
  EXPECT_EQ(ReadInterfaceBlock(-1, nullptr, 0), result) << "the answer stays until the next write";
}

class ReplyDelay : public LibraryTest, public ::testing::WithParamInterface<int> {};

TEST_P(ReplyDelay, AnswersComeNoSoonerThanTheDelay) {
  // Each delay is in microseconds.
  const int delayUs = GetParam();
  Start({"--reply-delay-us", std::to_string(delayUs)});
  const std::vector<std::uint8_t> data(128, 0x3C);
  // Both a start block and a data block are timed, so the delay holds for start answers as well as
  // data answers.
  for (const auto& block : {StartBlock(), DataBlock(0x400, data.data())}) {
    const auto sent = Clock::now();
    EXPECT_EQ(ExchangeBlock(block), 1);
    EXPECT_GE(Clock::now() - sent, std::chrono::microseconds(delayUs));
  }
}

// One within the library's own wait inside the write, one well beyond it.
INSTANTIATE_TEST_SUITE_P(Delays, ReplyDelay, ::testing::Values(5000, 150000));

// --start-reply-delay-ms holds back only the start block's answer. The data block after it is
// still answered.
TEST_F(LibraryTest, StartAnswerComesNoSoonerThanItsDelay) {
  Start({"--start-reply-delay-ms", "300"});
  const auto sent = Clock::now();
  EXPECT_EQ(ExchangeBlock(StartBlock()), 1);
  EXPECT_GE(Clock::now() - sent, 300ms);
  const std::vector<std::uint8_t> data(128, 0x3C);
  EXPECT_EQ(ExchangeBlock(DataBlock(0x400, data.data())), 1);
}

class StopAnswering : public LibraryTest, public ::testing::WithParamInterface<int> {};

// With --stop-answering-after N, the start block and N data blocks are answered. Block N+1 gets no
// answer within 200 ms, so ExchangeBlock returns 0 and the bare read stays at 0. With N = 0, the
// very first data block goes unanswered.
TEST_P(StopAnswering, LeavesTheReadAtZero) {
  const int answered = GetParam();
  Start({"--stop-answering-after", std::to_string(answered)});
  const std::vector<std::uint8_t> data(128, 1);
  ASSERT_EQ(ExchangeBlock(StartBlock()), 1);
  for (int b = 0; b < answered; ++b) EXPECT_EQ(ExchangeBlock(DataBlock(b * 128u, data.data())), 1) << b;
  EXPECT_EQ(ExchangeBlock(DataBlock(answered * 128u, data.data()), 200ms), 0);
  EXPECT_EQ(ReadInterfaceBlock(-1, nullptr, 0), 0);
  // The simulator records that it has gone silent, and its status command reports it.
  ASSERT_TRUE(AwaitWord(Memory(), simcard::RecordStart + simcard::Record::Phase,
                        static_cast<std::uint32_t>(simcard::Phase::Silent)));
  EXPECT_NE(Run({"status"}).output.find("not answering"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Counts, StopAnswering, ::testing::Values(0, 3));

// After a data block at 0x12380, a 128-byte read returns 1 and fills four words: 2, 1, the block's
// offset and 1. The 0xEE fill shows that only those 16 bytes of the caller's buffer are written.
TEST_F(LibraryTest, ReplyBytesDescribeTheAnswer) {
  Start({});
  const std::vector<std::uint8_t> data(128, 0);
  ASSERT_EQ(ExchangeBlock(StartBlock()), 1);
  ASSERT_EQ(ExchangeBlock(DataBlock(0x12380, data.data())), 1);
  std::array<std::uint8_t, 128> reply{};
  reply.fill(0xEE);
  ASSERT_EQ(ReadInterfaceBlock(-1, reply.data(), 128), 1);
  const auto word = [&](int at) { return simcard::LoadWord(reply.data(), static_cast<std::uint32_t>(at)); };
  EXPECT_EQ(word(0), 2u);
  EXPECT_EQ(word(4), 1u);
  EXPECT_EQ(word(8), 0x12380u);
  EXPECT_EQ(word(12), 1u);
  EXPECT_EQ(reply[16], 0xEE) << "nothing beyond the reply";
}

// The library in this process reaches the second simulator with no explicit reconnect. RunsStarted
// 1 in the new simulator's record shows the start block arrived there.
TEST_F(LibraryTest, FollowsTheCardToANewSimulator) {
  Start({});
  ASSERT_EQ(ExchangeBlock(StartBlock()), 1);
  ASSERT_EQ(Stop(), 0);
  Start({"--version", "7.7.7"});
  EXPECT_EQ(ExchangeBlock(StartBlock()), 1);
  EXPECT_EQ(Word(Memory(), simcard::RecordStart + simcard::Record::RunsStarted), 1u);
}

// `card` is the card number passed to WriteInterfaceBlock, `block` says whether a buffer is
// passed, and `count` is its claimed length. Each case differs from the valid call (-1, a buffer,
// 9) in exactly one field.
struct BadCall {
  const char* what;
  std::int32_t card;
  bool block;
  std::int32_t count;
};

class BadArguments : public LibraryTest, public ::testing::WithParamInterface<BadCall> {};

// The refusal shows on both paths: the write returns QVRZORVA_BAD_ARGUMENTS, and the following
// bare read gives the same code in its low byte. RunsStarted 0 shows that nothing reached the
// simulator.
TEST_P(BadArguments, AreRefusedWithoutReachingTheCard) {
  Start({});
  std::vector<std::uint8_t> block = StartBlock();
  // The buffer really is 1024 bytes long, so only the count decides the "more than the mailbox
  // holds" case.
  block.resize(1024);
  const BadCall& call = GetParam();
  EXPECT_EQ(WriteInterfaceBlock(call.card, call.block ? block.data() : nullptr, call.count), QVRZORVA_BAD_ARGUMENTS)
      << call.what;
  EXPECT_EQ(static_cast<std::int8_t>(ReadInterfaceBlock(-1, nullptr, 0)), QVRZORVA_BAD_ARGUMENTS);
  EXPECT_EQ(Word(Memory(), simcard::RecordStart + simcard::Record::RunsStarted), 0u);
}

INSTANTIATE_TEST_SUITE_P(Calls, BadArguments,
                         ::testing::Values(BadCall{"another card", 5, true, 9}, BadCall{"no block", -1, false, 9},
                                           BadCall{"shorter than a header", -1, true, 7},
                                           BadCall{"negative count", -1, true, -9},
                                           BadCall{"more than the mailbox holds", -1, true, 1024}),
                         [](const auto& info) { return CaseName(info.param.what); });

// Named objects that are there but are no card the library can use.
struct ForeignMemory {
  const char* what;
  // Bytes the object is created with; below 20, no header word is written.
  std::size_t size;
  // Stored as the header's area A offset. The cases point it past the object, exactly at its end,
  // or inside it, where the 0xA5 fill holds no mailbox.
  std::uint32_t areaA;
};

class ForeignMapping : public LibraryTest, public ::testing::WithParamInterface<ForeignMemory> {};

// With no simulator started, an object is created under Name() and shaped by the case. The library
// must then report no card on both the write and the following read.
TEST_P(ForeignMapping, MeansNoCard) {
#ifdef _WIN32
  if (GetParam().size == 0) GTEST_SKIP() << "Windows makes no empty named mapping";
  // Held until the test ends: a Windows mapping goes with its last handle.
  const HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                            static_cast<DWORD>(GetParam().size), Name().c_str());
  ASSERT_NE(mapping, nullptr);
  void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
  ASSERT_NE(view, nullptr);
  auto* base = static_cast<std::uint8_t*>(view);
  // The 0xA5 fill means that only the area A word carries a chosen value.
  std::fill(base, base + GetParam().size, 0xA5);
  if (GetParam().size >= 20) simcard::StoreWord(base, InterfaceHeader::AreaAOffset, GetParam().areaA);
  UnmapViewOfFile(view);
#else
  // POSIX shared-memory names begin with a slash. O_EXCL fails the test rather than reuse an
  // object already under that name.
  const std::string object = "/" + Name();
  const int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  // With 0 or 8 bytes the object is left zero-filled and is never mapped.
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(GetParam().size)), 0);
  if (GetParam().size >= 20) {
    void* view = mmap(nullptr, GetParam().size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(view, MAP_FAILED);
    auto* base = static_cast<std::uint8_t*>(view);
    std::fill(base, base + GetParam().size, 0xA5);
    simcard::StoreWord(base, InterfaceHeader::AreaAOffset, GetParam().areaA);
    munmap(view, GetParam().size);
  }
  // Closing the descriptor does not remove the object, which stays in place for the library calls
  // below.
  close(fd);
#endif
  const auto block = StartBlock();
  EXPECT_EQ(WriteInterfaceBlock(-1, block.data(), 9), QVRZORVA_NO_CARD) << GetParam().what;
  EXPECT_EQ(static_cast<std::int8_t>(ReadInterfaceBlock(-1, nullptr, 0)), QVRZORVA_NO_CARD);
#ifdef _WIN32
  // The handle is closed only after the library calls, so the mapping existed during them.
  CloseHandle(mapping);
#endif
}

INSTANTIATE_TEST_SUITE_P(Objects, ForeignMapping,
                         ::testing::Values(ForeignMemory{"empty object", 0, 0}, ForeignMemory{"8 bytes", 8, 0},
                                           ForeignMemory{"area A beyond the end", 0x1000, 0xFFFFFFF0},
                                           ForeignMemory{"area A at the end", 0x1000, 0x1000},
                                           ForeignMemory{"no mailbox in area A", 0x1000, 0x100}),
                         [](const auto& info) { return CaseName(info.param.what); });

// With no simulator and no object under the name, both the write and the read report no card.
TEST_F(LibraryTest, NoCardAnywhere) {
  UseDeviceFolder();
  const auto block = StartBlock();
  EXPECT_EQ(WriteInterfaceBlock(-1, block.data(), 9), QVRZORVA_NO_CARD);
  EXPECT_EQ(static_cast<std::int8_t>(ReadInterfaceBlock(-1, nullptr, 0)), QVRZORVA_NO_CARD);
}

}  // namespace
}  // namespace qvr::test
