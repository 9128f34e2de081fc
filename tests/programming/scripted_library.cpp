/*
 * Records each call a programming worker makes through the two interface functions and answers
 * reads from a script. The functions are plain static function pointers, so they reach the most
 * recently constructed object through a process-wide atomic pointer. Each Write copies the handed
 * bytes, notes the calling thread's name, makes that block the one later reads are answered for
 * and resets the read count. Each Read fills the reply, counts itself and returns the script's
 * answer for that block and count. Calls and Writes hand back copies taken under the same mutex,
 * so a test may inspect them while a worker runs.
 */
#include "tests/programming/scripted_library.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <atomic>
#include <cstdlib>

#include "platform/byte_order.h"

namespace qvr::test {

namespace {
// Set by the constructor and cleared by the destructor; Write and Read abort while it is null.
std::atomic<ScriptedLibrary*> Installed{nullptr};

#ifdef _WIN32
// The name that a debugger would give the calling thread: taken from the
// thread-naming exception as the thread raises it (type 0x1000, the name, the
// calling thread), before the raiser's guard resumes it.
constexpr DWORD ThreadNameException = 0x406D1388;
thread_local std::string debuggerName;

// Copies the name pointer only for an exception that matches every field of the naming record, and
// keeps the search going so the raiser's own guard still resumes the thread.
LONG CALLBACK NoteThreadName(EXCEPTION_POINTERS* exception) {
  const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
  if (record.ExceptionCode == ThreadNameException && record.ExceptionFlags == 0 && record.NumberParameters == 4 &&
      record.ExceptionInformation[0] == 0x1000 && record.ExceptionInformation[2] == 0xFFFFFFFF &&
      record.ExceptionInformation[3] == 0) {
    debuggerName = reinterpret_cast<const char*>(record.ExceptionInformation[1]);
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

// Per thread, and empty until this thread has raised the naming exception while a handler is
// installed.
std::string CurrentThreadName() { return debuggerName; }
#else
std::string CurrentThreadName() {
  // Zeroed first, so a failed call yields an empty name.
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}
#endif
}  // namespace

ScriptedLibrary::ScriptedLibrary(ReplyScript script) : script_(std::move(script)) {
  // Without a script, every read answers 1.
  if (!script_) script_ = [](const std::vector<std::uint8_t>&, int) { return 1; };
#ifdef _WIN32
  // Registered first in line, so it sees the naming exception before other handlers.
  nameWatch_ = AddVectoredExceptionHandler(1, NoteThreadName);
#endif
  Installed = this;
}

ScriptedLibrary::~ScriptedLibrary() {
  // Cleared before anything else, so a later call through Functions aborts instead of reaching a
  // destroyed object.
  Installed = nullptr;
#ifdef _WIN32
  if (nameWatch_ != nullptr) RemoveVectoredExceptionHandler(nameWatch_);
#endif
}

InterfaceLibrary ScriptedLibrary::Functions() const { return {&Write, &Read}; }

std::vector<LibraryCall> ScriptedLibrary::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<LibraryCall> ScriptedLibrary::Writes() const {
  std::vector<LibraryCall> writes;
  // Filters a snapshot from Calls, so the lock is not held while filtering.
  for (auto& call : Calls()) {
    if (call.write) writes.push_back(call);
  }
  return writes;
}

void ScriptedLibrary::SetScript(ReplyScript script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

void ScriptedLibrary::SetWriteHook(std::function<void(const std::vector<std::uint8_t>& block)> hook) {
  std::lock_guard lock(mutex_);
  writeHook_ = std::move(hook);
}

std::uint32_t ScriptedLibrary::Command(const std::vector<std::uint8_t>& block) {
  // A block too short for a field gives 0 instead of reading past its end; the header holds the
  // little-endian command at byte 0, the length at 4 and the big-endian address at 8 to 10.
  if (block.size() < 4) return 0;
  return platform::ReadLittleEndian32(&block[0]);
}

std::uint32_t ScriptedLibrary::PayloadLength(const std::vector<std::uint8_t>& block) {
  if (block.size() < 8) return 0;
  return platform::ReadLittleEndian32(&block[4]);
}

std::uint32_t ScriptedLibrary::Address(const std::vector<std::uint8_t>& block) {
  if (block.size() < 11) return 0;
  return platform::ReadBigEndian24(&block[8]);
}

std::int32_t QVRZORVA_CALL ScriptedLibrary::Write(std::int32_t card, const void* block, std::int32_t count) {
  ScriptedLibrary* self = Installed;
  if (self == nullptr) std::abort();
  LibraryCall call;
  call.write = true;
  call.card = card;
  call.count = count;
  const auto* bytes = static_cast<const std::uint8_t*>(block);
  // A negative count copies no bytes, but it is still recorded and returned as it came.
  call.block.assign(bytes, bytes + (count > 0 ? count : 0));
  call.threadName = CurrentThreadName();
  // Copied under the lock and called after it is released, so a hook that waits does not stall
  // Calls, SetScript or Read on other threads.
  std::function<void(const std::vector<std::uint8_t>&)> hook;
  {
    std::lock_guard lock(self->mutex_);
    self->lastBlock_ = call.block;
    // Restarts the count, so the first read after this write passes 1 to the script.
    self->reads_ = 0;
    self->calls_.push_back(call);
    hook = self->writeHook_;
  }
  if (hook) hook(call.block);
  return count;
}

std::int32_t QVRZORVA_CALL ScriptedLibrary::Read(std::int32_t card, void* reply, std::int32_t count) {
  ScriptedLibrary* self = Installed;
  if (self == nullptr) std::abort();
  // The reply buffer must hold what the worker promises: fill it whole.
  auto* bytes = static_cast<std::uint8_t*>(reply);
  // Every byte the caller asked for is overwritten, whatever the script answers.
  for (std::int32_t i = 0; i < count; ++i) bytes[i] = 0x5A;
  LibraryCall call;
  call.card = card;
  call.count = count;
  call.threadName = CurrentThreadName();
  // Held through the script call, so SetScript cannot swap the script mid-answer; a write followed
  // by two reads calls the script with that block and 1, then 2.
  std::lock_guard lock(self->mutex_);
  self->calls_.push_back(std::move(call));
  ++self->reads_;
  return self->script_(self->lastBlock_, self->reads_);
}

}  // namespace qvr::test
