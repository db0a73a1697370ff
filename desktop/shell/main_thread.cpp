#include "desktop/shell/main_thread.h"

#include <glib.h>

#include <memory>
#include <thread>

namespace varnel::desktop::shell {
namespace {

std::thread::id main_thread_id;

}  // namespace

void note_main_thread() { main_thread_id = std::this_thread::get_id(); }

void on_main_thread(std::function<void()> work) {
  if (std::this_thread::get_id() == main_thread_id) {
    work();
    return;
  }
  // Not g_main_context_invoke: before the loop runs, any thread may own the context and would
  // run the work itself.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace varnel::desktop::shell
