/*
 * Drives the card simulator for tests: SimTest runs it as a child process under a mapping name of
 * the test's own, and the free functions reach it through the interface library as the programming
 * worker does. Header, StartBlock, DataBlock and EndBlock build blocks, ExchangeBlock sends one
 * and polls for the answer, and ProgramBuffer chains them into a whole run over a 0xFF-padded
 * buffer from BufferOf. Memory opens the mapping lazily for Word and AwaitWord to read.
 */
#include "tests/simcard/sim_harness.h"

#ifndef _WIN32
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "platform/byte_order.h"
#include "platform/shared_memory.h"
#include "simcard/interface_library/qvrzorva.h"
#include "simcard/shared_words.h"

namespace qvr::test {

namespace {

using Clock = std::chrono::steady_clock;

// Every block starts with an 8-byte header holding the command and then the payload length, both
// little-endian 32-bit, followed by the zeroed payload; Header(2, 131) gives 139 bytes.
std::vector<std::uint8_t> Header(std::uint32_t command, std::uint32_t payload) {
  std::vector<std::uint8_t> block(8 + payload, 0);
  platform::WriteLittleEndian32(&block[0], command);
  platform::WriteLittleEndian32(&block[4], payload);
  return block;
}

// Counts tests in this process so that each SetUp makes a name no earlier test used.
int testCounter = 0;

}  // namespace

std::string SimProgram() { return QVR_CARD_SIM_PROGRAM; }

bool MappingExists(const std::string& name) {
  const platform::SharedMemoryHandle mapping = platform::OpenNamedMapping(name);
  platform::CloseMapping(mapping);
  return mapping != platform::NoSharedMemory;
}

void RemoveMapping(const std::string& name) {
#ifndef _WIN32
  shm_unlink(platform::SharedMemoryObjectName(name).c_str());
#else
  static_cast<void>(name);
#endif
}

std::vector<std::uint8_t> StartBlock() { return Header(1, 1); }
std::vector<std::uint8_t> EndBlock(bool complete) {
  std::vector<std::uint8_t> block = Header(3, 1);
  // Payload 1 tells the simulator every block was acknowledged, 0 that the run stopped short.
  block[8] = complete ? 1 : 0;
  return block;
}

std::vector<std::uint8_t> DataBlock(std::uint32_t address, const std::uint8_t* data) {
  // Command 2: a 3-byte big-endian address at bytes 8 to 10, then 128 data bytes from byte 11;
  // address 0x80 gives bytes 00 00 80. `data` must hold at least 128 bytes.
  std::vector<std::uint8_t> block = Header(2, 131);
  platform::WriteBigEndian24(&block[8], address);
  std::copy_n(data, 128, block.begin() + 11);
  return block;
}

std::int8_t ExchangeBlock(const std::vector<std::uint8_t>& block, std::chrono::milliseconds limit) {
  // The reply bytes are never looked at; only the read's return, cut to a signed byte, counts: 0
  // none yet, positive accepted, negative refused.
  std::array<std::uint8_t, 128> reply{};
  WriteInterfaceBlock(-1, block.data(), static_cast<std::int32_t>(block.size()));
  const auto deadline = Clock::now() + limit;
  auto answer = static_cast<std::int8_t>(ReadInterfaceBlock(-1, reply.data(), 128));
  while (answer == 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    answer = static_cast<std::int8_t>(ReadInterfaceBlock(-1, reply.data(), 128));
  }
  return answer;
}

ImageBuffer BufferOf(const std::vector<std::uint8_t>& image) {
  ImageBuffer buffer;
  buffer.fill(0xFF);
  std::copy_n(image.begin(), std::min<std::size_t>(image.size(), buffer.size()), buffer.begin());
  return buffer;
}

RunOutcome ProgramBuffer(const ImageBuffer& buffer) {
  RunOutcome outcome;
  // A start that gets no answer ends the run with nothing more sent, not even an end block.
  if (ExchangeBlock(StartBlock()) == 0) {
    outcome.unanswered = true;
    return outcome;
  }
  for (std::uint32_t address = 0; address < ImageSize; address += 128) {
    const std::uint8_t* data = buffer.data() + address;
    // Blocks that are all 0xFF are neither sent nor counted in `accepted`.
    if (std::all_of(data, data + 128, [](std::uint8_t b) { return b == 0xFF; })) continue;
    const std::int8_t answer = ExchangeBlock(DataBlock(address, data));
    if (answer == 0) {
      outcome.unanswered = true;
      return outcome;
    }
    if (answer < 0) {
      outcome.refusedAt = address;
      break;
    }
    ++outcome.accepted;
  }
  // The end block is written without waiting for its answer; a refused run sends payload 0.
  const auto end = EndBlock(!outcome.refusedAt);
  WriteInterfaceBlock(-1, end.data(), static_cast<std::int32_t>(end.size()));
  return outcome;
}

std::uint32_t Word(const simcard::CardMemory& memory, std::uint32_t offset) {
  return simcard::LoadWord(memory.base, offset, std::memory_order_acquire);
}

bool AwaitWord(const simcard::CardMemory& memory, std::uint32_t offset, std::uint32_t value,
               std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  // The word is checked before the clock, so a value already in place returns true even with a
  // zero limit.
  while (Word(memory, offset) != value) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void SimTest::SetUp() {
  // Process id plus the counter keeps names apart between test processes running at once and
  // between tests of one process.
  name_ = "qvr-simcard-test-" + std::to_string(ProcessId()) + "-" + std::to_string(++testCounter);
  // Children inherit this, so the simulators started here and the library in this process meet on
  // the test's own mapping.
  SetVariable("QVR_MAPPING_NAME", name_);
  UnsetVariable("QVR_DEVICE_DIR");
}

void SimTest::TearDown() {
  if (memory_) simcard::CloseCardMemory(*memory_);
  // A clean exit on SIGTERM also shows that the simulator met no sanitizer error.
  for (auto& sim : sims_) EXPECT_EQ(test::StopSimulator(sim), 0) << "simulator exit";
  sims_.clear();
  RemoveMapping(name_);
  UnsetVariable("QVR_DEVICE_DIR");
}

void SimTest::Start(const std::vector<std::string>& args) {
  const SimulatorStart started = StartSimulator(SimProgram(), args);
  ASSERT_FALSE(started.error) << *started.error;
  sims_.push_back(started.process);
}

int SimTest::Stop(int signal) {
  if (sims_.empty()) return -1;
  if (memory_) simcard::CloseCardMemory(*memory_);
  // Reset so that the next Memory call opens the mapping afresh, as a later simulator publishes
  // its own.
  memory_.reset();
  const int code = test::StopSimulator(sims_.front(), std::chrono::seconds(10), signal);
  sims_.erase(sims_.begin());
  return code;
}

test::ProgramRun SimTest::Run(const std::vector<std::string>& args) { return test::RunProgram(SimProgram(), args); }

simcard::CardMemory& SimTest::Memory() {
  // Opened on first use, and again after Stop or an open that left no base.
  if (!memory_ || memory_->base == nullptr) memory_ = simcard::OpenCardMemory(name_);
  return *memory_;
}

std::string SimTest::UseDeviceFolder() {
  const auto folder = temp_.Path() / "dev";
  std::filesystem::create_directories(folder);
  SetVariable("QVR_DEVICE_DIR", folder.string());
  return folder.string();
}

std::string SimTest::TempPath(const std::string& name) { return temp_ / name; }

}  // namespace qvr::test
