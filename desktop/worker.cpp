#include "desktop/worker.h"

#include <chrono>
#include <utility>

#include <nlohmann/json.hpp>

#include "desktop/app.h"
#include "desktop/app_state.h"
#include "desktop/pages.h"
#include "extract/extract_file.h"
#include "ppocr/ppocr.h"

namespace varnel::desktop {
namespace {

using nlohmann::json;

// Deep enough for PDFium, ONNX Runtime and the layout passes, which run on this thread.
constexpr std::size_t kWorkerStackBytes = 2 * 1024 * 1024;

class Worker {
 public:
  Worker(AppHandle& app, telemetry::Telemetry telemetry, extract::EngineConfig config)
      : app_(app), telemetry_(std::move(telemetry)), config_(std::move(config)) {}

  ~Worker() {
    ppocr_.reset();
    extract::drop_ocr_engine(engine_);
  }

  void run(const ExtractJob& job) {
    const auto started = std::chrono::steady_clock::now();
    drop_engine_if_dead();
    const std::uint64_t id = job.id;
    const ProgressFn progress = [this, id](std::string_view stage, std::uint64_t page,
                                           std::uint64_t pages) {
      emit_job_status(app_, id, stage, page, pages);
    };
    const auto preview_dir = job_preview_dir(id);
    if (preview_dir) clear_job_previews(*preview_dir);
    auto result = extract::extract_file(id, std::filesystem::path(job.path), config_, engine_,
                                        ppocr_, job.masks, preview_dir, progress);
    if (result) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - started);
      telemetry::track_value(telemetry_, "extract_run", static_cast<double>(elapsed.count()));
      app_.emit("job:result", *result);
      return;
    }
    drop_engine_if_dead();
    telemetry::track(telemetry_, "extract_error");
    app_.emit("job:error", json{{"id", id}, {"message", result.error()}});
  }

  // An engine that died after its start (killed, crashed, out of memory) would fail every later
  // page the same way, and extraction reuses an occupied slot untested: empty the slot so the
  // next page that needs recognition starts a fresh engine.
  void drop_engine_if_dead() {
    if (engine_ && engine_->child.exit_code_if_ended()) extract::drop_ocr_engine(engine_);
  }

  void configure(extract::EngineConfig config) {
    config_ = std::move(config);
    extract::drop_ocr_engine(engine_);
    ppocr_.reset();
  }

 private:
  AppHandle& app_;
  telemetry::Telemetry telemetry_;
  extract::EngineConfig config_;
  extract::EngineSlot engine_;
  ppocr::PpOcrSlot ppocr_;
};

}  // namespace

void run_extract_worker(AppHandle& app, WorkerReceiver receiver, telemetry::Telemetry telemetry,
                        extract::EngineConfig config) {
  // Before the first job: the worker is the only writer of previews, and what an earlier run
  // left is of no use to this one (ids start again at 1).
  if (auto pages = pages_dir()) remove_earlier_previews(*pages);
  Worker worker(app, std::move(telemetry), std::move(config));
  while (auto message = receiver.receive()) {
    if (auto* job = std::get_if<ExtractJob>(&*message)) {
      worker.run(*job);
    } else if (auto* configure = std::get_if<Configure>(&*message)) {
      worker.configure(std::move(configure->config));
    } else {
      break;  // Shutdown: what is queued behind it is dropped with the receiver
    }
  }
}

std::expected<platform::Thread, std::string> start_extract_worker(AppHandle& app,
                                                                  WorkerReceiver receiver,
                                                                  telemetry::Telemetry telemetry,
                                                                  extract::EngineConfig config) {
  // std::function needs a copyable callable; the receiver moves in through a shared box.
  auto box = std::make_shared<WorkerReceiver>(std::move(receiver));
  auto thread = platform::Thread::start(
      "extract-worker", kWorkerStackBytes,
      [&app, box, telemetry = std::move(telemetry), config = std::move(config)]() mutable {
        run_extract_worker(app, std::move(*box), std::move(telemetry), std::move(config));
      });
  if (!thread) return std::unexpected("spawn extract worker: " + thread.error());
  return std::move(*thread);
}

std::optional<std::filesystem::path> job_preview_dir(std::uint64_t job_id) {
  auto pages = pages_dir();
  if (!pages) return std::nullopt;
  return *pages / std::to_string(job_id);
}

void emit_job_status(AppHandle& app, std::uint64_t job_id, std::string_view stage,
                     std::uint64_t page, std::uint64_t pages) {
  app.emit("job:status", json{{"id", job_id}, {"stage", stage}, {"page", page}, {"pages", pages}});
}

std::expected<json, std::string> extract_files(AppHandle& app, std::span<const std::string> paths,
                                               std::span<const extract::Mask> masks) {
  if (paths.empty()) return std::unexpected("no files given");
  AppState& state = app.state();
  if (paths.size() > 1)
    telemetry::track_value(state.telemetry, "batch_run", static_cast<double>(paths.size()));
  json reply = json::array();
  for (const std::string& path : paths) {
    const std::uint64_t id = state.next_job_id.fetch_add(1);
    ExtractJob job{id, path, std::vector<extract::Mask>(masks.begin(), masks.end())};
    if (!state.worker_tx.send(std::move(job))) return std::unexpected(std::string(kWorkerGone));
    reply.push_back({{"id", id}, {"path", path}});
  }
  return reply;
}

CommandResult extract_files_command(AppHandle& app, const CommandArgs& args) {
  constexpr std::string_view kCommand = "extract_files";
  auto paths = path_list_arg(args, kCommand, "paths");
  if (!paths) return std::unexpected(paths.error());
  auto masks_value = optional_ref_arg(args, kCommand, "masks");
  if (!masks_value) return std::unexpected(masks_value.error());
  std::vector<extract::Mask> masks;
  if (*masks_value) {
    auto decoded = extract::masks_from_json(**masks_value);
    if (!decoded) return std::unexpected(invalid_args_text("masks", kCommand, decoded.error()));
    masks = std::move(*decoded);
  }
  return extract_files(app, *paths, masks);
}

}  // namespace varnel::desktop
