// Process-wide behaviour of the standard streams.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace varnel::platform {

// Makes a write to a pipe whose reader has gone fail with an error instead of ending the
// process, so a server can keep reading its input (and release what it holds) after its client
// stopped listening.
void ignore_broken_pipe();

// Writes all of `text` to standard output (descriptor 1, past any stdio buffer). A write that
// fails gives the system's text of why (platform/files.h): a full device ("No space left on
// device (os error 28)"), a pipe whose reader has gone ("Broken pipe": the process ignores
// SIGPIPE from then on, so it is not ended by it), a closed or read-only standard output.
std::expected<void, std::string> write_standard_output(std::string_view text);

}  // namespace varnel::platform
