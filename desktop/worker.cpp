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
  Worker(AppHandle& app, telemetry::Telemetry telemetry, extract::EngineConfig config,
         PreviewsFolder previews)
      : app_(app),
        telemetry_(std::move(telemetry)),
        config_(std::move(config)),
        previews_(std::move(previews)) {}

  ~Worker() {
    ppocr_.reset();
    extract::drop_ocr_engine(engine_);
  }

  void run(const ExtractJob& job) {
    const auto started = std::chrono::steady_clock::now();
    drop_engine_if_dead();
    const std::uint64_t id = job.id;
    const std::string_view path = job.path;
    const ProgressFn progress = [this, id, path](std::string_view stage, std::uint64_t page,
                                                 std::uint64_t pages) {
      emit_job_status(app_, id, path, stage, page, pages);
    };
    extract::PreviewPlace preview_place;
    if (previews_ && *previews_) {
      clear_job_previews(**previews_, id);
      // Through the folder this copy holds, never its path: what was removed or moved there is
      // not made again without its lock.
      preview_place = extract::PreviewPlace{&(*previews_)->folder(), std::to_string(id), {}};
    } else {
      preview_place.unavailable = previews_ ? "no folder for them" : previews_.error();
    }
    auto result = extract::extract_file(id, std::filesystem::path(job.path), config_, engine_,
                                        ppocr_, job.masks, preview_place, progress);
    if (result) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - started);
      telemetry::track_value(telemetry_, "extract_run", static_cast<double>(elapsed.count()));
      app_.emit("job:result", *result);
      return;
    }
    drop_engine_if_dead();
    telemetry::track(telemetry_, "extract_error");
    app_.emit("job:error", json{{"id", id}, {"path", job.path}, {"message", result.error()}});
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
  PreviewsFolder previews_;
  extract::EngineSlot engine_;
  ppocr::PpOcrSlot ppocr_;
};

}  // namespace

void run_extract_worker(AppHandle& app, WorkerReceiver receiver, telemetry::Telemetry telemetry,
                        extract::EngineConfig config, PreviewsFolder previews) {
  // Here rather than in set-up, which the window waits for: what copies that ended left is of no
  // use to this one, and may be many files.
  if (auto pages = pages_dir()) remove_earlier_previews(*pages);
  Worker worker(app, std::move(telemetry), std::move(config), std::move(previews));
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

std::expected<platform::Thread, std::string> start_extract_worker(
    AppHandle& app, WorkerReceiver receiver, telemetry::Telemetry telemetry,
    extract::EngineConfig config, PreviewsFolder previews) {
  // std::function needs a copyable callable; the receiver moves in through a shared box.
  auto box = std::make_shared<WorkerReceiver>(std::move(receiver));
  auto thread = platform::Thread::start(
      "extract-worker", kWorkerStackBytes,
      [&app, box, telemetry = std::move(telemetry), config = std::move(config),
       previews = std::move(previews)]() mutable {
        run_extract_worker(app, std::move(*box), std::move(telemetry), std::move(config),
                           std::move(previews));
      });
  if (!thread) return std::unexpected("spawn extract worker: " + thread.error());
  return std::move(*thread);
}

void emit_job_status(AppHandle& app, std::uint64_t job_id, std::string_view path,
                     std::string_view stage, std::uint64_t page, std::uint64_t pages) {
  app.emit("job:status", json{{"id", job_id}, {"path", path}, {"stage", stage}, {"page", page},
                              {"pages", pages}});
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
