/*
 * Puts the stream behaviour declared in streams.h into POSIX calls: SIGPIPE is ignored, and text
 * goes straight to descriptor 1.
 */
#include "platform/streams.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include "platform/files.h"

namespace varnel::platform {

void ignore_broken_pipe() { signal(SIGPIPE, SIG_IGN); }

std::expected<void, std::string> write_standard_output(std::string_view text) {
  // Done on every write, so a reader that has gone gives an error code instead of ending the
  // process.
  ignore_broken_pipe();
  if (const int code = write_all(STDOUT_FILENO, text); code != 0)
    return std::unexpected(system_error_text(code));
  return {};
}

}  // namespace varnel::platform
