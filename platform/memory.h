// Giving memory back to the system once a large piece of work is done.
#pragma once

namespace varnel::platform {

// Returns the heap's free pages to the system, so that memory freed after a document (model
// buffers, page images) stops counting against the process while it waits for the next one.
// Costs a few milliseconds; call it between documents, not inside loops.
void release_free_memory();

}  // namespace varnel::platform
