#include "platform/memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace varnel::platform {

// glibc keeps freed blocks in its arenas for reuse; only malloc_trim hands their pages back.
void release_free_memory() { malloc_trim(0); }

void discard_pages(std::span<std::uint8_t> bytes) {
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(bytes.data());
  const std::uintptr_t first = (start + page - 1) / page * page;
  const std::uintptr_t end = (start + bytes.size()) / page * page;
  if (bytes.empty() || end <= first) return;
  // A hint: where it fails the memory simply stays in use.
  (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

}  // namespace varnel::platform
