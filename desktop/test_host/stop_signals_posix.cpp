/*
 * Turns the three stop signals into one callback, run on a detached thread that waits for them.
 */
#include "desktop/test_host/stop_signals.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

namespace varnel::desktop {

void call_on_stop_signal(std::function<void()> on_signal) {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, signal_number);
  // sigwait can take only signals that are blocked, and threads created after this inherit the
  // mask.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals, on_signal = std::move(on_signal)] {
    int received = 0;
    sigwait(&signals, &received);
    on_signal();
  }).detach();
}

}  // namespace varnel::desktop
