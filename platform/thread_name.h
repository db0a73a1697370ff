// Naming threads, so that crash reports and system tools can tell them apart.
#pragma once

namespace varnel::platform {

// Names the calling thread (at most 15 bytes are kept: the system's limit).
void set_current_thread_name(const char* name);

}  // namespace varnel::platform
