/*
 * Sets the calling thread's name as the system shows it.
 */
#include <pthread.h>

#include "platform/thread_name.h"

namespace qvr::platform {

void NameThisThread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace qvr::platform
