// The set-up both shells run once their own services are up (the window program after building
// its window, the test host before it listens): settings, telemetry, ONNX Runtime's library
// path, the engine configuration, the extraction worker, AppState, and the autoload job.
// Call on the main thread, once per process, before any command is dispatched.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/app_state.h"
#include "platform/thread.h"
#include "telemetry/startup.h"
#include "telemetry/telemetry.h"

namespace varnel::desktop {

class AppHandle;

// The version the program reports to telemetry and the update check.
inline constexpr const char* kAppVersion = "0.12.0";

struct SetupOptions {
  // A telemetry handle to use instead of starting the telemetry thread (tests read what is
  // tracked through its channel).
  std::optional<telemetry::Telemetry> telemetry;
  // Where the telemetry start looks for the administrator's opt-out (policy roots, the folder
  // beside the executable) and its time limits; this machine's by default. Tests point it at
  // scratch folders.
  telemetry::TelemetryEnvironment telemetry_environment = {};
};

struct SetupOutcome {
  std::unique_ptr<AppState> state;
  // The running "extract-worker" thread. The window detaches it (nothing waits for it at exit);
  // tests send Shutdown and join it.
  platform::Thread worker;
  // The "telemetry" thread, when start-up started it (not with SetupOptions::telemetry). The
  // window detaches it; tests send Shutdown on the state's telemetry handle and join it. An
  // outcome dropped before that (a shell that gives up half way) leaves it running detached.
  platform::Thread telemetry_thread;
};

// Makes writes past the file-size limit fail with an error instead of ending the process
// (platform::ignore_file_size_signal), loads the settings, starts telemetry (or takes
// options.telemetry; a settings file that is there but unreadable starts it disabled), names the
// ONNX Runtime library when ORT_DYLIB_PATH is unset, resolves the engine configuration and
// status, makes this run's previews folder (make_previews_folder; none when it cannot be made),
// starts the worker with its own copies of the handle, the telemetry handle, the configuration
// and the previews folder, builds AppState and, when VARNEL_AUTOLOAD is set, queues its value as
// job 1. The shell stores the returned state so that AppHandle::state()
// finds it. Error: "spawn extract worker: {system error}", the one failure that ends the
// program.
std::expected<SetupOutcome, std::string> setup_app(AppHandle& app,
                                                   SetupOptions options = {});

// The ONNX Runtime library candidates in the order tried: resources/engine/libonnxruntime.so.1
// below the resource folder (only when resources/engine exists), then beside the executable,
// then in the executable's ../Frameworks.
std::vector<std::filesystem::path> onnxruntime_candidates(
    const std::optional<std::filesystem::path>& resource_dir,
    const std::optional<std::filesystem::path>& exe_dir);

// Names the first candidate that is an existing file as the ONNX Runtime library to load
// (ppocr::use_onnx_runtime_library; the environment is left as it is), unless ORT_DYLIB_PATH is
// set (to anything). Returns the library named, if any. Safe while other threads run.
std::optional<std::filesystem::path> set_onnxruntime_path(
    const std::optional<std::filesystem::path>& resource_dir,
    const std::optional<std::filesystem::path>& exe_dir);

// The running executable's folder, when known.
std::optional<std::filesystem::path> exe_dir();

}  // namespace varnel::desktop
