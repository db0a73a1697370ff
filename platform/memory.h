// Giving memory back to the system once a large piece of work is done.
#pragma once

#include <cstdint>
#include <span>

namespace varnel::platform {

// Returns the heap's free pages to the system, so that memory freed after a document (model
// buffers, page images) stops counting against the process while it waits for the next one.
// Costs a few milliseconds; call it between documents, not inside loops.
void release_free_memory();

// Lets the system take back the memory behind the whole pages that lie inside `bytes`, memory
// the caller owns (a buffer it reads front to back and will only free afterwards): they stop
// counting against the process at once, and read as zeros if read again. The partial pages at
// either end, which may hold the allocator's own records, are left as they are.
void discard_pages(std::span<std::uint8_t> bytes);

}  // namespace varnel::platform
