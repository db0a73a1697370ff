#include "platform/memory.h"

#include <malloc.h>

namespace varnel::platform {

// glibc keeps freed blocks in its arenas for reuse; only malloc_trim hands their pages back.
void release_free_memory() { malloc_trim(0); }

}  // namespace varnel::platform
