#include "desktop/shell/run_app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "extract/engine_paths.h"
#include "desktop/setup.h"
#include "desktop/shell/command_line.h"
#include "desktop/shell/documents.h"
#include "desktop/shell/exit_handler.h"
#include "desktop/shell/main_thread.h"
#include "desktop/shell/window_app.h"
#include "platform/instance_guard.h"
#include "platform/streams.h"
#include "platform/thread.h"

namespace varnel::desktop::shell {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kConfigStackBytes = 8u << 20;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "varnel-desktop-app: %s\n", message.c_str());
  std::fflush(nullptr);
  std::_Exit(1);
}

std::string working_dir() {
  std::error_code error;
  const fs::path here = fs::current_path(error);
  return error ? std::string() : here.string();
}

// The configuration is assembled on a thread with a large stack of its own, which start-up
// waits for.
WindowConfig assemble_config(Automation automation) {
  WindowConfig config;
  auto thread = platform::Thread::start("window-config", kConfigStackBytes,
                                        [&config] { config = built_in_window_config(); });
  if (!thread) fail("unable to create thread with 8MiB stack");
  thread->join();
  config.automation = automation == Automation::On;
  return config;
}

gboolean end_loop(gpointer) {
  gtk_main_quit();
  return G_SOURCE_CONTINUE;
}

}  // namespace

void run_app(int argc, char** argv, Automation automation) {
  note_main_thread();
  const std::vector<char*> given(argv, argv + argc);
  // The toolkit takes its own options (--display, --name, ...) without opening a display; what
  // is left is ours, and is answered or refused here, before any hand-over: a later launch's
  // "--help" must not reach the open window as a document.
  gtk_parse_args(&argc, &argv);
  const std::vector<std::string> arguments(argv, argv + argc);
  const auto launch = read_launch(arguments);
  if (!launch) {
    std::fprintf(stderr, "varnel-desktop-app: %s\nTry 'varnel-desktop-app --help'.\n",
                 launch.error().c_str());
    std::fflush(nullptr);
    std::_Exit(2);
  }
  if (launch->action != LaunchAction::Run) {
    const std::string text = launch->action == LaunchAction::Help ? std::string(usage_text())
                                                                  : version_text();
    // An answer that did not arrive (a full device, a closed pipe) is a failure, not a success.
    if (auto written = platform::write_standard_output(text); !written)
      fail("cannot write to standard output: " + written.error());
    std::_Exit(0);
  }

  platform::InstanceGuard guard =
      platform::InstanceGuard::claim(extract::kAppFolderName, {working_dir(), arguments});
  if (guard.role() == platform::InstanceGuard::Role::HandedOver) {
    std::fflush(nullptr);
    std::_Exit(0);
  }

  if (!gtk_init_check(&argc, &argv))
    fail("failed to run: cannot open the display (is DISPLAY set?)");

  auto* app = new WindowApp(assemble_config(automation),  // lives until exit
                            restart_arguments(given, std::span<char* const>(argv, argv + argc)),
                            std::move(guard));
  auto setup = setup_app(*app);
  if (!setup) fail(setup.error());
  if (setup->telemetry_thread.joinable()) setup->telemetry_thread.detach();
  app->adopt(std::move(setup->state), std::move(setup->worker));
  app->queue_documents(documents_of_launch(arguments, working_dir()));

  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, end_loop, nullptr);
  app->start();
  gtk_main();

  run_exit_handler(app->state_if_set());
  app->release_instance();
  std::fflush(nullptr);
  // The worker and telemetry threads are not joined: they end with the process.
  std::_Exit(0);
}

}  // namespace varnel::desktop::shell
