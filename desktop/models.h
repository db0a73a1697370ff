// The model catalogue and the model downloads: the four files that recognition of scanned pages
// needs (the vision-language model and its projector, the two PP-OCR models) come from the model
// server into the models folder, one download at a time, resumable, cancellable, reporting
// "model:progress", then "model:done" or "model:error", to the web view.
//
// Threads: the commands run on the main thread. A download runs as a task on a detached thread
// of its own ("model-download"); AppState's `download_cancel` holds its cancel flag from the
// moment it is accepted until it is finished with its files, and is the only record of it. The
// task emits its events from its thread.
//
// Files: each file arrives in a ".part" file beside it (the file name with its extension
// replaced by "part"), which is moved into place only when complete. A transfer cut short (by
// the network, a slow or silent server, a cancel) keeps its part file, so the next download
// resumes it with a byte range; a transfer refused for what the server sent (another size, too
// many bytes, the wrong checksum) removes it, so nothing of that server's file is ever resumed.
// A file already in place (a regular file of its exact size) is never fetched again; a file of
// another size is no model and the next download replaces it. Each file has an exact size and a
// SHA-256 built into the program: a transfer stops at the size, the bytes are hashed as they
// arrive (a resumed part file from its first byte), and only a file of that size and checksum
// is moved into place, since the OCR engine parses these files. A transfer holds its part file
// locked from opening it to moving it into place: a second running copy of the program that
// downloads the same file answers "a download is already running in another window" instead of
// writing it too. Anything but a regular file at a part file's path (a FIFO, a device) fails the
// download with "download failed: {path} is not a regular file", without waiting on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/app_state.h"
#include "desktop/commands.h"

namespace varnel::desktop {

class AppHandle;

struct ModelVariant {
  std::string_view variant;     // the id commands and events carry
  std::string_view model_file;  // the vision-language model's file name in the models folder
  std::uint64_t size_mb = 0;    // MiB; the progress total is this times 1,048,576 bytes
};

// The built-in catalogue, in order.
std::span<const ModelVariant> model_catalogue();
// The catalogue row of `variant`, or nullptr.
const ModelVariant* find_model_variant(std::string_view variant);

// The two PP-OCR models, downloaded into the models folder beside the model pair whatever the
// variant, in this order.
inline constexpr std::string_view kPpocrModelFiles[] = {"PP-OCRv6_det_small.onnx",
                                                        "PP-OCRv6_rec_small.onnx"};

// The model server built into the program (the CMake cache variable VARNEL_MODEL_SERVER_URL),
// without a trailing slash. Nothing overrides it at run time.
std::string_view model_server_url();

// Whether files can come from `server`: false for an address in the reserved ".example" domain
// (https://models.corvalent.example, the built-in default until the maker sets the real
// server), whose names never resolve, so that a build without a model server says so instead of
// offering a download that fails at once.
bool is_model_server(std::string_view server);

// A download gives up when nothing arrives for this long, so that a silent server cannot hold
// the one download slot until the program restarts.
inline constexpr std::chrono::milliseconds kDownloadStallLimit{30000};
// A download also gives up when less than kDownloadMinimumRate bytes a second arrive over
// kDownloadRateWindow, so that a server that sends a byte now and then cannot hold the slot for
// ever. The rate is far below any working connection; the part file keeps what arrived.
inline constexpr std::uint64_t kDownloadMinimumRate = 1024;
inline constexpr std::chrono::milliseconds kDownloadRateWindow{60000};
// "model:progress" comes at most this often during a transfer.
inline constexpr std::chrono::milliseconds kProgressInterval{200};

// The part file of `destination`: its extension (after the last "." that is not the name's
// first character) replaced by "part", or ".part" added when it has none.
std::filesystem::path part_path(const std::filesystem::path& destination);

struct ModelEntry {
  std::string variant;
  std::uint64_t size_mb = 0;
  bool installed = false;  // model_installed(variant, files)
  // Whether it can be downloaded: is_model_server of the build's model server. Without that,
  // the user puts `files` into `folder` by hand.
  bool downloadable = false;
  std::string folder;               // app_models_dir() as text; empty when it cannot be resolved
  std::vector<std::string> files;   // the model, its projector and the two PP-OCR models
};

// One entry per catalogue row, in order, as a build with the model server `server` lists them,
// its files measured against `known`.
std::vector<ModelEntry> list_model_entries(std::string_view server = model_server_url(),
                                           const KnownFiles& known = known_model_files());
// {"variant", "sizeMb", "installed", "downloadable", "folder", "files"}.
nlohmann::json serialize_model_entry(const ModelEntry& entry);

// Where one download fetches from, the sizes and checksums of the files there, and how long it
// waits for a silent or slow server. The program uses the defaults; tests pass a server on
// 127.0.0.1, the sizes and checksums of its files and shorter limits.
struct DownloadSource {
  std::string server = std::string(model_server_url());
  std::chrono::milliseconds stall_limit = kDownloadStallLimit;
  KnownFiles files = known_model_files();
  std::uint64_t minimum_rate = kDownloadMinimumRate;  // bytes a second
  std::chrono::milliseconds rate_window = kDownloadRateWindow;
};

// Accepts a download of `variant` and starts its task; the answer never waits for the transfer.
// Errors: "unknown model variant: {}" and the models folder's text (checked first, also while a
// download runs), "a download is already in progress", "could not start the download: {}".
// Records "model_download" once accepted.
std::expected<void, std::string> start_model_download(AppHandle& app, std::string_view variant,
                                                      DownloadSource source = {});

// The body of one accepted download, on the calling thread: fetches every missing file, then
// empties `download_cancel`, and on success reconfigures the engine (its failure ignored) and
// emits "model:done" {"variant"}, on failure emits "model:error" {"variant", "message"}.
// "model:progress" {"variant", "received", "total"} comes at most every kProgressInterval while
// data arrives (and while a resumed part file is hashed, the first time at once), and once with
// received equal to total when every file is in place. A cancel also stops that hashing. A file of
// the right size whose bytes do not match its checksum fails the download with "download failed:
// the file's checksum does not match".
void download_model_task(AppHandle& app, const std::string& variant, const CancelFlag& cancel,
                         const DownloadSource& source);

// Sets the running download's cancel flag, if one runs. Its task then ends within about a
// second with "model:error" "download cancelled"; the part file keeps what arrived.
void cancel_download(AppState& state);

// Commands "download_model" {"variant": text}, "cancel_download", "list_models".
CommandResult download_model_command(AppHandle& app, const CommandArgs& args);
CommandResult cancel_download_command(AppHandle& app, const CommandArgs& args);
CommandResult list_models_command(AppHandle& app, const CommandArgs& args);

}  // namespace varnel::desktop
