// The application handle: what the desktop code needs of the shell that runs it (the window
// program, or the test host that serves the same commands over HTTP on 127.0.0.1).
//
// The shell owns one AppHandle for the life of the process. Commands get it by reference; the
// extraction worker keeps a reference on its own thread. Every member is callable from any thread
// unless its comment says otherwise.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace varnel::desktop {

struct AppState;

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends the event `event` with `payload` to every window of the program (for the test host:
  // to every listener of its event stream). Callable from any thread and never blocks on the
  // page; the window marshals to its main thread. A failure to deliver is ignored.
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;

  // The program-wide state; only valid once set-up has stored it (see setup.h).
  virtual AppState& state() = 0;

  // The folder that holds "resources/" (resources/engine/, resources/chat_template.jinja,
  // resources/sample-statement.pdf), or nothing when the shell cannot tell.
  virtual std::optional<std::filesystem::path> resource_dir() const = 0;

  // Ends this process with exit code 0 the orderly way (unsent usage events kept, the engine
  // stopped) and starts the program's own executable again with the same arguments, less the
  // documents this run was started with. Never returns. Call on the main thread.
  [[noreturn]] virtual void restart() = 0;

 protected:
  AppHandle() = default;
  AppHandle(const AppHandle&) = default;
  AppHandle& operator=(const AppHandle&) = default;
};

}  // namespace varnel::desktop
