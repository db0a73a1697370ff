// The window program's application handle: the one GTK window "main" with its web view, the
// "app:" scheme that serves the UI and the previews, the bridge between the page and
// dispatch_command, the shell services of the page (dialogs, alert, clipboard, links, file drops)
// and the single-instance hand-overs.
//
// Threads: everything here runs on the main thread (the GTK event loop) except `emit`, which
// any thread may call. The object lives until the process ends.
#pragma once

#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "desktop/app.h"
#include "desktop/app_state.h"
#include "desktop/shell/hand_overs.h"
#include "platform/instance_guard.h"
#include "platform/thread.h"

namespace varnel::desktop::shell {

// The built-in configuration the window is built from.
struct WindowConfig {
  std::string label = "main";
  std::string title = "Corvalent Varnel";
  int width = 1080;
  int height = 720;
  int min_width = 720;
  int min_height = 520;
  // The only folder previews are served from: this run's previews folder, set by adopt().
  std::optional<std::filesystem::path> pages_root;
  std::string entry_uri = "app://localhost/index.html";
  // Lets WebKitWebDriver drive the page (the UI benchmark's window, never the shipped program).
  bool automation = false;
};

// The configuration as compiled into the program.
WindowConfig built_in_window_config();

class WindowApp : public AppHandle {
 public:
  // Builds the window and its web view from `config` (not shown yet). `restart_arguments` are
  // what a restart passes on (restart_arguments in documents.h); `guard` is this instance's
  // single-instance guard. Needs gtk_init.
  WindowApp(WindowConfig config, std::vector<std::string> restart_arguments,
            platform::InstanceGuard guard);
  WindowApp(const WindowApp&) = delete;
  WindowApp& operator=(const WindowApp&) = delete;

  void emit(std::string_view event, const nlohmann::json& payload) override;
  AppState& state() override { return *state_; }
  std::optional<std::filesystem::path> resource_dir() const override;
  [[noreturn]] void restart() override;

  // Stores what set-up made and serves previews from its previews folder; from here on commands
  // can run.
  void adopt(std::unique_ptr<AppState> state, platform::Thread worker);
  AppState* state_if_set() { return state_.get(); }
  // Gives up the single-instance guard: its socket and lock file leave the runtime folder, as
  // they do when a copy ends normally.
  void release_instance() { guard_.release(); }

  // Queues `paths` as extraction jobs, as if the page had asked for them. Before set-up, or
  // with nothing to queue, does nothing.
  void queue_documents(const std::vector<std::string>& paths);

  // Starts listening for later launches (their documents are queued), shows the window and
  // loads the UI.
  void start();

  // Shows "main" and gives it the focus: the answer to a later launch.
  void focus_main_window();

  GtkWindow* window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }
  const WindowConfig& config() const { return config_; }

  // Delivers the events queued so far to the page, in order, once it listens (main thread).
  void flush_events();

  // The user asked to close the window: the page is asked first whether it holds edits not
  // saved since (window.__varnelCloseRequest()). Returns true while the window stays open for
  // that: the page answers true and asks the person itself, who may close it with
  // close_window(); any other answer, or none (a page not loaded or broken), closes it, and so
  // does a second request before the page answered.
  bool close_requested();
  // Closes the window for good, which ends the program's main loop.
  void close_window();

 private:
  struct PendingEvent {
    std::string name;
    std::string payload_json;
  };
  void deliver(PendingEvent event);

  WindowConfig config_;
  std::vector<std::string> restart_arguments_;
  platform::InstanceGuard guard_;
  std::unique_ptr<HandOverWatch> hand_overs_;
  std::unique_ptr<AppState> state_;
  platform::Thread worker_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::deque<PendingEvent> events_;
  std::size_t events_in_flight_ = 0;
  bool asking_page_ = false;
  bool closing_ = false;
};

}  // namespace varnel::desktop::shell
