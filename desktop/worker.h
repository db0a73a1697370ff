// Extraction jobs and the worker thread "extract-worker" that runs them, one at a time.
//
// extract_files (main thread) queues one Job per document on the worker channel; the worker
// runs extract_file on each and emits "job:status" while it works, then exactly one of
// "job:result" (the ExtractResult object) or "job:error" ({"id", "path", "message"}). Every
// event names the job's document, so that a window that did not queue the job (a document handed
// over by another start) can name its card from the first event it sees. The worker owns the
// running OCR engine and the loaded PP-OCR models and keeps both between jobs; Configure swaps
// the EngineConfig and drops both, Shutdown (or the loss of every sender) ends the thread.
// Only the worker thread touches its engine slot, PP-OCR slot and configuration.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/channel.h"
#include "desktop/commands.h"
#include "extract/engine.h"
#include "extract/masks.h"
#include "platform/own_folder.h"
#include "platform/thread.h"
#include "telemetry/telemetry.h"

namespace varnel::desktop {

class AppHandle;

struct ExtractJob {
  std::uint64_t id = 0;
  std::string path;                // exactly as the caller gave it
  std::vector<extract::Mask> masks;  // in preview pixels; may be empty
};

// A new configuration for every later job; the running engine and the PP-OCR models are dropped.
struct Configure {
  extract::EngineConfig config;
};

struct Shutdown {};

using WorkerMessage = std::variant<ExtractJob, Configure, Shutdown>;
using WorkerSender = platform::Sender<WorkerMessage>;
using WorkerReceiver = platform::Receiver<WorkerMessage>;

// "extraction worker is not running": the answer when the worker's channel is closed.
inline constexpr std::string_view kWorkerGone = "extraction worker is not running";

// This run's previews folder (make_previews_folder), or why none could be made.
using PreviewsFolder = std::expected<std::shared_ptr<const platform::OwnFolder>, std::string>;

// The worker loop: first removes the page previews that earlier runs left (remove_earlier_
// previews; this run's own folder is spared), then takes messages until Shutdown or until every
// sender is gone, then drops the PP-OCR models and stops the engine. Each job writes its previews
// into `previews` (this run's folder), in a folder named by its id that is emptied before the
// job runs. Without the folder, jobs run without previews and every account of each job gets
// the warning "page images could not be saved: {why}", as on a full disk: without previews
// no area can be excluded, and the user must learn why. Runs on the calling thread.
void run_extract_worker(AppHandle& app, WorkerReceiver receiver, telemetry::Telemetry telemetry,
                        extract::EngineConfig config, PreviewsFolder previews);

// Starts run_extract_worker on a new thread named "extract-worker" with a 2 MiB stack.
// Error: "spawn extract worker: {system error}".
std::expected<platform::Thread, std::string> start_extract_worker(
    AppHandle& app, WorkerReceiver receiver, telemetry::Telemetry telemetry,
    extract::EngineConfig config, PreviewsFolder previews);

// Emits "job:status" {"id", "path", "stage", "page", "pages"}; `path` is the job's document as
// it was queued.
void emit_job_status(AppHandle& app, std::uint64_t job_id, std::string_view path,
                     std::string_view stage, std::uint64_t page, std::uint64_t pages);

// Queues one job per path, in order, with ids from AppState's counter; records "batch_run" with
// the number of paths when there are more than one. Returns [{"id", "path"}, ...].
// Errors: "no files given" (nothing queued), kWorkerGone (jobs queued before stay queued).
std::expected<nlohmann::json, std::string> extract_files(AppHandle& app,
                                                        std::span<const std::string> paths,
                                                        std::span<const extract::Mask> masks);

// Command "extract_files": "paths" (list of texts), "masks" (optional list of masks).
CommandResult extract_files_command(AppHandle& app, const CommandArgs& args);

}  // namespace varnel::desktop
