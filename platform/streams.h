// Process-wide behaviour of the standard streams.
#pragma once

namespace varnel::platform {

// Makes a write to a pipe whose reader has gone fail with an error instead of ending the
// process, so a server can keep reading its input (and release what it holds) after its client
// stopped listening.
void ignore_broken_pipe();

}  // namespace varnel::platform
