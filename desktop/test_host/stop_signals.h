// Ending the test host cleanly when it is asked to (SIGTERM, SIGINT, SIGHUP), so that its
// worker stops the OCR engine it started instead of leaving it on the engine port.
#pragma once

#include <functional>

namespace varnel::desktop {

// Blocks the three signals in the calling thread (call it first in main, before any other
// thread starts, so every thread inherits the mask) and starts a thread that calls `on_signal`
// once when one of them arrives.
void call_on_stop_signal(std::function<void()> on_signal);

}  // namespace varnel::desktop
