#include "desktop/setup.h"

#include <system_error>

#include "desktop/app.h"
#include "desktop/engine_config.h"
#include "desktop/pages.h"
#include "desktop/settings.h"
#include "desktop/worker.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "ppocr/onnx_runtime.h"
#include "telemetry/startup.h"

namespace varnel::desktop {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOnnxRuntimeLibrary = "libonnxruntime.so.1";

bool is_existing_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);  // links followed; a folder of that name does not count
}

telemetry::StartedTelemetry start_telemetry_for(const Settings& settings,
                                                telemetry::TelemetryEnvironment environment) {
  // An unresolvable config folder hands telemetry an empty path (its files go to the working
  // folder), and start-up goes on.
  const fs::path config_dir = app_config_dir().value_or(fs::path());
  // Another copy of the program (one whose hand-over to this one failed) may save a new choice:
  // the telemetry thread reads the file again before it uploads.
  if (!environment.saved_analytics_setting)
    environment.saved_analytics_setting = [] { return load_settings().analytics; };
  // The first run: nothing leaves before the set-up wizard's statistics choice.
  if (!onboarded_marker_exists()) environment.await_first_choice = true;
  return telemetry::start_telemetry(config_dir, "varnel", kAppVersion, settings.analytics,
                                    environment);
}

}  // namespace

std::optional<fs::path> exe_dir() {
  auto executable = platform::executable_path();
  if (!executable || !executable->has_parent_path()) return std::nullopt;
  return executable->parent_path();
}

std::vector<fs::path> onnxruntime_candidates(const std::optional<fs::path>& resource_dir,
                                             const std::optional<fs::path>& exe_folder) {
  std::vector<fs::path> candidates;
  if (resource_dir) {
    const fs::path engine = *resource_dir / "resources/engine";
    std::error_code error;
    if (fs::exists(engine, error)) candidates.push_back(engine / kOnnxRuntimeLibrary);
  }
  if (exe_folder) {
    candidates.push_back(*exe_folder / kOnnxRuntimeLibrary);
    candidates.push_back(*exe_folder / "../Frameworks" / kOnnxRuntimeLibrary);
  }
  return candidates;
}

std::optional<fs::path> set_onnxruntime_path(const std::optional<fs::path>& resource_dir,
                                             const std::optional<fs::path>& exe_folder) {
  if (platform::environment_variable(ppocr::kOnnxRuntimePathVariable)) return std::nullopt;
  // Handed to the loader rather than put into the environment: the telemetry thread and the
  // toolkit's threads run by now, and a setenv races with every getenv of theirs.
  for (const fs::path& candidate : onnxruntime_candidates(resource_dir, exe_folder)) {
    if (!is_existing_file(candidate)) continue;
    ppocr::use_onnx_runtime_library(candidate);
    return candidate;
  }
  ppocr::use_onnx_runtime_library({});
  return std::nullopt;
}

std::expected<SetupOutcome, std::string> setup_app(AppHandle& app, SetupOptions options) {
  // Before telemetry's thread starts writing: an export past the file-size limit must answer
  // with its error, not end the program and lose the run's events.
  platform::ignore_file_size_signal();
  const Settings settings = load_settings();
  platform::Thread telemetry_thread;
  std::optional<telemetry::Telemetry> given = std::move(options.telemetry);
  if (!given) {
    telemetry::StartedTelemetry started =
        start_telemetry_for(settings, options.telemetry_environment);
    given = std::move(started.telemetry);
    telemetry_thread = std::move(started.thread);
  } else {
    // Telemetry of the caller's own (the test host): the settings still say what holds
    // statistics off.
    telemetry::set_opt_out_places(telemetry::opt_out_places(
        app_config_dir().value_or(fs::path()), options.telemetry_environment));
  }
  telemetry::Telemetry telemetry = std::move(*given);
  set_onnxruntime_path(app.resource_dir(), exe_dir());

  extract::EngineConfig config = resolve_engine_paths(app, settings);
  EngineStatus status = build_engine_status(config);

  // Made before the worker's clean-up of earlier runs can look, and held until the process ends.
  // Without it jobs run without previews, and say why.
  PreviewsFolder previews = std::unexpected(std::string("no local data folder"));
  if (auto pages = pages_dir()) {
    if (auto made = make_previews_folder(*pages))
      previews = std::make_shared<const platform::OwnFolder>(std::move(*made));
    else
      previews = std::unexpected(std::move(made).error());
  }

  auto [sender, receiver] = platform::make_channel<WorkerMessage>();
  auto worker =
      start_extract_worker(app, std::move(receiver), telemetry, std::move(config), previews);
  if (!worker) {
    telemetry_thread.detach();  // the program ends on this error
    return std::unexpected(worker.error());
  }

  auto state = std::make_unique<AppState>(std::move(sender), std::move(telemetry), settings,
                                          std::move(status));
  state->previews = previews.value_or(nullptr);
  if (auto autoload = platform::environment_variable("VARNEL_AUTOLOAD")) {
    const std::uint64_t id = state->next_job_id.fetch_add(1);
    // A worker that is already gone drops the job without a word.
    state->worker_tx.send(ExtractJob{id, *autoload, {}});
  }
  return SetupOutcome{std::move(state), std::move(*worker), std::move(telemetry_thread)};
}

}  // namespace varnel::desktop
