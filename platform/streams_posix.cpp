#include "platform/streams.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include "platform/files.h"

namespace varnel::platform {

void ignore_broken_pipe() { signal(SIGPIPE, SIG_IGN); }

std::expected<void, std::string> write_standard_output(std::string_view text) {
  ignore_broken_pipe();
  while (!text.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error_text(errno));
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace varnel::platform
