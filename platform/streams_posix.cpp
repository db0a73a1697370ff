#include "platform/streams.h"

#include <signal.h>

namespace varnel::platform {

void ignore_broken_pipe() { signal(SIGPIPE, SIG_IGN); }

}  // namespace varnel::platform
