// Naming the calling thread for debuggers and system tools.
#pragma once

namespace qvr::platform {

// Gives the calling thread `name` (at most 15 characters are kept on Linux).
// Linux: pthread_setname_np. Windows: the debugger convention, the software
// exception 0x406D1388 with the four words of a thread-name record (type
// 0x1000, the name's address, 0xFFFFFFFF for the calling thread, flags 0),
// raised under a guard that resumes execution: a debugger that knows the
// convention names the thread, and without one the raise has no effect.
void NameThisThread(const char* name);

}  // namespace qvr::platform
