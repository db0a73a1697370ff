/*
 * Starts named pthreads with a chosen stack size and wraps each handle in a movable Thread. start
 * packs the name and body into a heap Start; run_thread takes ownership of it, names the thread
 * and runs the body. started_ records whether the object still holds a handle that nobody has
 * joined or detached. join and detach each clear it, so the destructor and move assignment detach
 * only such a handle.
 */
#include "platform/thread.h"

#include <pthread.h>

#include <memory>
#include <utility>

#include "platform/files.h"

namespace varnel::platform {
namespace {

struct Start {
  std::string name;
  std::function<void()> body;
};

extern "C" void* run_thread(void* argument) {
  // Owned here, so the Start is freed once the body returns.
  std::unique_ptr<Start> start(static_cast<Start*>(argument));
  ::pthread_setname_np(::pthread_self(), start->name.substr(0, 15).c_str());
  start->body();
  return nullptr;
}

}  // namespace

std::expected<Thread, std::string> Thread::start(const std::string& name, std::size_t stack_bytes,
                                                 std::function<void()> body) {
  pthread_attr_t attributes;
  if (const int error = ::pthread_attr_init(&attributes); error != 0)
    return std::unexpected(system_error_text(error));
  if (const int error = ::pthread_attr_setstacksize(&attributes, stack_bytes); error != 0) {
    ::pthread_attr_destroy(&attributes);
    return std::unexpected(system_error_text(error));
  }
  auto start = std::make_unique<Start>(Start{name, std::move(body)});
  pthread_t handle;
  const int error = ::pthread_create(&handle, &attributes, run_thread, start.get());
  ::pthread_attr_destroy(&attributes);
  // On failure the unique_ptr still owns the Start and frees it.
  if (error != 0) return std::unexpected(system_error_text(error));
  start.release();  // the thread owns it now
  Thread thread;
  thread.handle_ = handle;
  thread.started_ = true;
  return thread;
}

// Only the source's started_ is cleared; its stale handle_ is no longer used.
Thread::Thread(Thread&& other) noexcept
    : handle_(other.handle_), started_(std::exchange(other.started_, false)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    // The thread this object held before is detached before the other's is taken over.
    detach();
    handle_ = other.handle_;
    started_ = std::exchange(other.started_, false);
  }
  return *this;
}

Thread::~Thread() { detach(); }

void Thread::join() {
  if (!started_) return;
  ::pthread_join(static_cast<pthread_t>(handle_), nullptr);
  started_ = false;
}

void Thread::detach() {
  if (!started_) return;
  ::pthread_detach(static_cast<pthread_t>(handle_));
  started_ = false;
}

}  // namespace varnel::platform
