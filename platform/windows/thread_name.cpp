// The thread-naming exception of Windows debuggers. The compiler has no
// structured exception guard (__try/__except) of its own, so the guard is a
// vectored exception handler, installed for the raise only and last in the
// list: it resumes execution for this exception alone, as a guard whose
// filter answers "continue execution" would. An attached debugger, and any
// handler installed before it, sees the exception first.
#include <windows.h>

#include "platform/thread_name.h"

namespace qvr::platform {

namespace {

constexpr DWORD ThreadNameException = 0x406D1388;
constexpr ULONG_PTR ThreadNameRecordType = 0x1000;
constexpr ULONG_PTR CallingThread = 0xFFFFFFFF;

LONG CALLBACK ResumeAfterThreadName(EXCEPTION_POINTERS* exception) {
  return exception->ExceptionRecord->ExceptionCode == ThreadNameException ? EXCEPTION_CONTINUE_EXECUTION
                                                                          : EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void NameThisThread(const char* name) {
  const ULONG_PTR record[4] = {ThreadNameRecordType, reinterpret_cast<ULONG_PTR>(name), CallingThread, 0};
  void* guard = AddVectoredExceptionHandler(0, ResumeAfterThreadName);
  if (guard == nullptr) return;  // unguarded, the raise would end the process
  RaiseException(ThreadNameException, 0, 4, record);
  RemoveVectoredExceptionHandler(guard);
}

}  // namespace qvr::platform
