/*
 * Names the calling thread; the zero-filled 16-byte copy keeps at most 15 bytes and stays
 * terminated.
 */
#include "platform/thread_name.h"

#include <pthread.h>

#include <cstring>

namespace varnel::platform {

void set_current_thread_name(const char* name) {
  char kept[16] = {};
  std::strncpy(kept, name, sizeof kept - 1);
  pthread_setname_np(pthread_self(), kept);
}

}  // namespace varnel::platform
