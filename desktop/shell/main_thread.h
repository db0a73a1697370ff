// Running work on the window's main thread (the GTK event loop's), from any thread.
#pragma once

#include <functional>

namespace varnel::desktop::shell {

// Records the calling thread as the main thread. Call once, at start-up, before any other
// thread can call on_main_thread.
void note_main_thread();

// Runs `work` now when called on the main thread; otherwise queues it for the main loop, in the
// order of the calls of each thread. Never runs it on the calling thread, even before the main
// loop runs.
void on_main_thread(std::function<void()> work);

}  // namespace varnel::desktop::shell
