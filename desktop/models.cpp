#include "desktop/models.h"

#include <atomic>
#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "desktop/app.h"
#include "desktop/engine_config.h"
#include "desktop/http_texts.h"
#include "extract/engine_paths.h"
#include "extract/http_client.h"
#include "platform/files.h"
#include "platform/private_files.h"
#include "platform/sha256.h"
#include "platform/thread.h"
#include "telemetry/telemetry.h"
#include "varnel-core/try.h"

namespace varnel::desktop {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr ModelVariant kCatalogue[] = {
    {"f16", extract::kModelFileName, 1739},
};

constexpr std::uint64_t kBytesPerMb = 1024 * 1024;

// The base paths of the model files on the server.
constexpr std::string_view kModelFolder = "/models";
constexpr std::string_view kPpocrFolder = "/models/quorvex";

// What one download task shares with each of its file transfers.
struct Download {
  AppHandle& app;
  const std::string& variant;
  const CancelFlag& cancel;
  const DownloadSource& source;
  std::uint64_t total = 0;
};

void emit_model_progress(const Download& download, std::uint64_t received) {
  download.app.emit("model:progress", {{"variant", download.variant},
                                       {"received", received},
                                       {"total", download.total}});
}

// The first byte of a Content-Range "bytes {first}-{last}/{length}" and its length ("*" when
// unknown); nothing when the header says something else.
struct ContentRange {
  std::optional<std::uint64_t> first;   // none for "bytes */{length}"
  std::optional<std::uint64_t> length;  // none for ".../*"
};

std::optional<std::uint64_t> parse_count(std::string_view digits) {
  if (digits.empty() || digits.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

std::optional<ContentRange> parse_content_range(std::string_view header) {
  if (!header.starts_with("bytes ")) return std::nullopt;
  header.remove_prefix(6);
  const auto slash = header.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view range = header.substr(0, slash);
  const std::string_view length = header.substr(slash + 1);
  ContentRange parsed;
  if (length != "*") {
    parsed.length = parse_count(length);
    if (!parsed.length) return std::nullopt;
  }
  if (range != "*") {
    const auto dash = range.find('-');
    if (dash == std::string_view::npos || !parse_count(range.substr(dash + 1))) return std::nullopt;
    parsed.first = parse_count(range.substr(0, dash));
    if (!parsed.first) return std::nullopt;
  }
  return parsed;
}

// The client's words for a status the transfer does not accept, before " for url (...)".
std::string refused_status_text(long status) {
  const std::string kind = status >= 400 && status <= 499   ? "HTTP status client error"
                           : status >= 500 && status <= 599 ? "HTTP status server error"
                                                            : "unexpected HTTP status";
  return kind + " (" + status_text(status) + ")";
}

// How one request for a file ended.
struct Attempt {
  enum class Outcome {
    Done,     // the file is in place; `count` bytes
    Failed,   // `message` is the error of the whole download; the part file is kept
    Refused,  // the same, but what the server sent is not the file, or there was no room for
              // it: the part file goes
    Restart,  // the part file cannot be continued: ask again for the whole file
  };
  Outcome outcome = Outcome::Failed;
  std::uint64_t count = 0;
  std::string message;
};

Attempt failed(std::string message) { return {Attempt::Outcome::Failed, 0, std::move(message)}; }
Attempt refused(std::string message) {
  return {Attempt::Outcome::Refused, 0, std::move(message)};
}

// The system's error number at the end of a text of platform::system_error_text's form ("No
// space left on device (os error 28)"), 0 when it has none.
int system_error_code(std::string_view text) {
  constexpr std::string_view kMarker = " (os error ";
  const auto at = text.rfind(kMarker);
  if (at == std::string_view::npos || !text.ends_with(')')) return 0;
  const std::string_view digits = text.substr(at + kMarker.size(),
                                              text.size() - 1 - at - kMarker.size());
  const auto number = parse_count(digits);
  return number && *number < 4096 ? static_cast<int>(*number) : 0;
}

// Whether a write failed for lack of space: bytes kept in the part file would only fail the
// next attempt at the same place.
bool out_of_space(int code) { return code == ENOSPC || code == EDQUOT; }

// What the user can do about a file the download could not make, read or write.
std::string_view remedy(int code) {
  switch (code) {
    case ENOSPC:
    case EDQUOT: return "free some space and try again";
    case EROFS: return "the file system is read-only; make it writable and try again";
    case EACCES:
    case EPERM: return "allow yourself to write there and try again";
    case EISDIR: return "move the folder of that name away and try again";
    case ENOTDIR: return "a file stands where a folder belongs; move it away and try again";
    default: return "try again";
  }
}

// "download failed: cannot {verb} {path}: {reason}; {remedy}", the reason the system's text
// without its number.
std::string file_failure(std::string_view verb, const fs::path& path,
                         std::string_view system_text) {
  const int code = system_error_code(system_text);
  std::string_view reason = system_text;
  if (code != 0) reason = reason.substr(0, reason.rfind(" (os error "));
  return "download failed: cannot " + std::string(verb) + " " + path.string() + ": " +
         std::string(reason) + "; " + std::string(remedy(code));
}

std::string wrong_size_text(const std::string& size, const std::string& url) {
  return "download failed: wrong size (" + size + ") for url (" + url + ")";
}

// One GET of `url` into the held part `file`, resuming from `existing` bytes when that is above
// 0. The file is `known.size` bytes: the part file never grows past that, and only a file of that
// size whose bytes hash to `known.sha256` is moved into place.
Attempt fetch_into_part(const Download& download, const std::string& url, platform::PartFile& file,
                        const fs::path& destination, std::uint64_t existing,
                        const KnownFile& known, std::uint64_t received_before) {
  const std::uint64_t size = known.size;
  auto client = extract::HttpClient::create(std::chrono::milliseconds(0),
                                            extract::Proxy::FromEnvironment);
  if (!client) return failed("download failed: " + client.error());

  platform::Sha256 hash;
  // The first event of a resumed file comes at once, then at most every kProgressInterval.
  Clock::time_point last_progress{};
  const auto report_progress = [&](std::uint64_t in_file) {
    if (std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_progress) <
        kProgressInterval)
      return;
    emit_model_progress(download, received_before + in_file);
    // Counted from when the event has gone out, so that two events reach the page at least the
    // interval apart however long handing one over took.
    last_progress = Clock::now();
  };
  // The bytes to resume from are hashed before the request, from the file that is then
  // appended to, so the checksum covers exactly what ends up in place; hashing a large part
  // file while the server waits could run into its time-outs or the stall limit. Hashing the
  // better part of the model takes seconds: it reports its progress and stops on a cancel, as
  // the transfer does.
  if (existing > 0) {
    std::uint64_t hashed = 0;
    auto held = file.read_back([&](std::string_view bytes) {
      if (download.cancel->load()) return false;
      hash.update(bytes);
      hashed += bytes.size();
      report_progress(hashed);
      return true;
    });
    if (!held) return failed(file_failure("read", file.path(), held.error()));
    if (download.cancel->load()) return failed("download cancelled");
    // Changed since it was measured: nothing is known about it.
    if (*held != existing) return Attempt{Attempt::Outcome::Restart, 0, {}};
  } else {
    last_progress = Clock::now();
  }

  std::uint64_t count = 0;
  bool accepted = false;           // the answer brings the file (or says it is all there)
  std::optional<Attempt> decided;  // set when the head or the data ends the transfer

  const auto start_fresh = [&] {
    hash = platform::Sha256();
    count = 0;
    if (auto emptied = file.start_over(); !emptied) {
      decided = failed(file_failure("write", file.path(), emptied.error()));
      return false;
    }
    accepted = true;
    return true;
  };
  const auto resume = [&] {
    count = existing;
    accepted = true;
  };

  // A file the server announces at another size is refused before anything is written.
  const auto refuse_size = [&](std::uint64_t announced) {
    decided = refused(wrong_size_text(
        std::to_string(announced) + " bytes, not " + std::to_string(size), url));
    return false;
  };

  extract::StreamHandlers handlers;
  handlers.on_head = [&](const extract::ResponseHead& head) {
    const auto range = parse_content_range(head.content_range);
    if (head.status == 200) {
      if (head.content_length && *head.content_length != size)
        return refuse_size(*head.content_length);
      return start_fresh();
    }
    if (head.status == 206) {
      // Bytes appended anywhere but at the part file's end would make a corrupt model.
      if (!range || range->first != existing) {
        decided = existing > 0 ? Attempt{Attempt::Outcome::Restart, 0, {}}
                               : failed("download failed: the server sent the wrong part of " +
                                        url);
        return false;
      }
      if (range->length && *range->length != size) return refuse_size(*range->length);
      if (existing == 0) return start_fresh();
      resume();
      return true;
    }
    if (head.status == 416 && existing > 0) {
      // The part file is already as long as the file: a run that ended between the last byte
      // and the move, or one whose bytes were refused; the checksum below tells them apart.
      // Anything else about it is unknown, so it starts again.
      if (range && !range->first && range->length == existing) {
        if (existing != size) return refuse_size(existing);
        resume();  // moved into place below
      } else {
        decided = Attempt{Attempt::Outcome::Restart, 0, {}};
      }
      return false;
    }
    decided = failed("download failed: " + refused_status_text(head.status) + " for url (" +
                     url + ")");
    return false;
  };
  handlers.on_data = [&](std::string_view data) {
    // An endless body would otherwise fill the disk.
    const bool too_long = data.size() > size - count;
    if (too_long) {
      decided = refused(wrong_size_text("more than " + std::to_string(size) + " bytes", url));
      return false;
    }
    if (auto written = file.write(data); !written) {
      std::string message = file_failure("write", file.path(), written.error());
      decided = out_of_space(system_error_code(written.error())) ? refused(std::move(message))
                                                                 : failed(std::move(message));
      return false;
    }
    hash.update(data);
    count += data.size();
    report_progress(count);
    return true;
  };
  handlers.keep_going = [&] { return !download.cancel->load(); };

  extract::GetOptions options{
      .stall_limit = download.source.stall_limit,
      .minimum_rate = {download.source.minimum_rate, download.source.rate_window},
      .max_redirects = kMaxRedirects};
  if (existing > 0) options.range_from = existing;
  auto head = client->get_stream(url, options, handlers);

  if (decided) return *decided;
  if (!head) {
    const auto& error = head.error();
    switch (error.stage) {
      case extract::HttpStage::Stopped:
        if (download.cancel->load()) return failed("download cancelled");
        break;
      case extract::HttpStage::Send:
      case extract::HttpStage::Redirect:
      case extract::HttpStage::ProxyAuth:
        return failed("download failed: " + http_failure_text(error, url));
      case extract::HttpStage::Body:
      case extract::HttpStage::Stalled:
      case extract::HttpStage::TooSlow:
        break;
    }
    return failed("download interrupted: " + http_failure_text(error, url));
  }
  if (!accepted) return failed("download failed: no answer to act on from " + url);
  if (count != size)
    return failed("download interrupted: the server sent " + std::to_string(count) + " of " +
                  std::to_string(size) + " bytes");
  if (platform::sha256_hex(hash.finish()) != known.sha256)
    return refused("download failed: the file's checksum does not match");
  if (auto moved = file.finish_as(destination); !moved)
    return failed(file_failure("write", destination, moved.error()));
  return Attempt{Attempt::Outcome::Done, count, {}};
}

// Transfers `file_name` from `folder_url` to `destination` through its part file. Returns the
// bytes in the finished file, a resumed prefix included.
std::expected<std::uint64_t, std::string> download_file(const Download& download,
                                                         const std::string& folder_url,
                                                         std::string_view file_name,
                                                         std::uint64_t received_before,
                                                         const fs::path& destination) {
  const fs::path part = part_path(destination);
  const std::string url = folder_url + "/" + std::string(file_name);
  const auto found = download.source.files.find(file_name);
  const KnownFile known = found == download.source.files.end() ? KnownFile{} : found->second;
  if (known.size == 0)
    return std::unexpected("download failed: no known size for url (" + url + ")");
  if (known.sha256.empty())
    return std::unexpected("download failed: no known checksum for url (" + url + ")");
  // Held until the file is in place or the download ends, so that another running copy of the
  // program cannot write the same file meanwhile.
  auto opened = platform::PartFile::open(part);
  if (!opened) {
    switch (opened.error().refusal) {
      case platform::PartFile::Refusal::InUse:
        return std::unexpected(std::string("a download is already running in another window"));
      case platform::PartFile::Refusal::NotRegular:
        return std::unexpected("download failed: " + part.string() +
                               " is not a regular file; move it away and try again");
      case platform::PartFile::Refusal::System: break;
    }
    return std::unexpected(file_failure("write", part, opened.error().text));
  }
  platform::PartFile& file = *opened;
  const auto length = file.length();
  if (!length) return std::unexpected(file_failure("read", part, length.error()));
  std::uint64_t existing = *length;
  if (existing > known.size) existing = 0;  // cannot be the start of the file: ask for all of it
  // At most one restart: the second request asks for the whole file, which any server answers.
  for (int request = 0; request < 2; ++request) {
    Attempt attempt =
        fetch_into_part(download, url, file, destination, existing, known, received_before);
    switch (attempt.outcome) {
      case Attempt::Outcome::Done: return attempt.count;
      case Attempt::Outcome::Failed: return std::unexpected(std::move(attempt.message));
      case Attempt::Outcome::Refused:
        // Resuming these bytes later would only build on another file. Whether the removal
        // worked changes nothing for the user: a part file left behind is checked again.
        (void)file.remove();
        return std::unexpected(std::move(attempt.message));
      case Attempt::Outcome::Restart: existing = 0; break;
    }
  }
  return std::unexpected("download failed: the server cannot resume or restart " + url);
}

// Whether the file at `destination` is in place: a regular file of its known size is
// (model_file_installed), nothing is not, nor is a regular file of another size, which the
// transfer then replaces. Anything else (a folder, a FIFO) stops the download, since it is no
// model and a finished transfer could not replace it either.
std::expected<bool, std::string> in_place(const fs::path& destination, const KnownFiles& files) {
  std::error_code error;
  const auto status = fs::status(destination, error);
  if (status.type() == fs::file_type::not_found) return false;
  if (status.type() == fs::file_type::regular) return model_file_installed(destination, files);
  return std::unexpected("could not install " + destination.string() + ": not a regular file");
}

std::uint64_t size_or_zero(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? 0 : static_cast<std::uint64_t>(size);
}

std::expected<void, std::string> download_model_files(const Download& download,
                                                      std::uint64_t& received) {
  const ModelVariant* row = find_model_variant(download.variant);
  if (!row) return std::unexpected("unknown model variant: " + download.variant);
  const auto [model, projector] = TRY(model_paths(download.variant));
  // The local data folder also holds the page previews of the user's documents: made for the
  // owner alone, as the previews' own folder is.
  if (auto made = platform::create_private_folders_or_errno(model.parent_path()); !made)
    return std::unexpected(file_failure("make", model.parent_path(),
                                        platform::system_error_text(made.error())));

  const std::string model_folder = download.source.server + std::string(kModelFolder);
  const std::pair<std::string_view, fs::path> pair[] = {
      {row->model_file, model},
      {extract::kProjectorFileName, projector},
  };
  for (const auto& [name, destination] : pair) {
    if (TRY(in_place(destination, download.source.files))) {
      received += size_or_zero(destination);
      continue;
    }
    received += TRY(download_file(download, model_folder, name, received, destination));
  }

  const fs::path models_dir = TRY(app_models_dir());
  const std::string ppocr_folder = download.source.server + std::string(kPpocrFolder);
  for (const std::string_view name : kPpocrModelFiles) {
    const fs::path destination = models_dir / name;
    // One in place adds nothing: the total counts the pair only.
    if (TRY(in_place(destination, download.source.files))) continue;
    received += TRY(download_file(download, ppocr_folder, name, received, destination));
  }
  return {};
}

}  // namespace

std::span<const ModelVariant> model_catalogue() { return kCatalogue; }

const ModelVariant* find_model_variant(std::string_view variant) {
  for (const auto& row : kCatalogue)
    if (row.variant == variant) return &row;
  return nullptr;
}

std::string_view model_server_url() { return VARNEL_MODEL_SERVER_URL; }

bool is_model_server(std::string_view server) {
  std::string_view host = server;
  if (const auto scheme = host.find("://"); scheme != std::string_view::npos)
    host.remove_prefix(scheme + 3);
  host = host.substr(0, host.find_first_of("/:?#"));
  if (host.ends_with('.')) host.remove_suffix(1);  // the root's dot: "models.example."
  std::string lower(host);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return !lower.empty() && lower != "example" && !lower.ends_with(".example");
}

fs::path part_path(const fs::path& destination) {
  const std::string name = destination.filename().string();
  const auto dot = name.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  return destination.parent_path() / (stem + ".part");
}

std::vector<ModelEntry> list_model_entries(std::string_view server, const KnownFiles& known) {
  const auto folder = app_models_dir();
  std::vector<ModelEntry> entries;
  for (const auto& row : kCatalogue) {
    ModelEntry entry{std::string(row.variant), row.size_mb, model_installed(row.variant, known),
                     is_model_server(server), folder ? folder->string() : "",
                     {std::string(row.model_file), extract::kProjectorFileName}};
    for (const std::string_view name : kPpocrModelFiles) entry.files.emplace_back(name);
    entries.push_back(std::move(entry));
  }
  return entries;
}

nlohmann::json serialize_model_entry(const ModelEntry& entry) {
  return {{"variant", entry.variant},           {"sizeMb", entry.size_mb},
          {"installed", entry.installed},       {"downloadable", entry.downloadable},
          {"folder", entry.folder},             {"files", entry.files}};
}

std::expected<void, std::string> start_model_download(AppHandle& app, std::string_view variant,
                                                      DownloadSource source) {
  TRY(model_paths(variant));
  AppState& state = app.state();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  const bool accepted = state.download_cancel.with([&](CancelFlag& slot) {
    if (slot) return false;
    slot = cancel;
    return true;
  });
  if (!accepted) return std::unexpected(std::string("a download is already in progress"));
  telemetry::track(state.telemetry, "model_download");

  auto task = platform::Thread::start(
      "model-download", 2 * 1024 * 1024,
      [&app, variant = std::string(variant), cancel, source = std::move(source)] {
        download_model_task(app, variant, cancel, source);
      });
  if (!task) {
    state.download_cancel.replace(nullptr);
    return std::unexpected("could not start the download: " + task.error());
  }
  task->detach();
  return {};
}

void download_model_task(AppHandle& app, const std::string& variant, const CancelFlag& cancel,
                         const DownloadSource& source) {
  Download download{app, variant, cancel, source};
  std::uint64_t received = 0;
  std::expected<void, std::string> outcome;
  if (const ModelVariant* row = find_model_variant(variant)) {
    download.total = row->size_mb * kBytesPerMb;
    outcome = download_model_files(download, received);
  } else {
    outcome = std::unexpected("unknown model variant: " + variant);
  }
  if (outcome) emit_model_progress(download, download.total);

  // Emptied before the last event, so a download asked for in reaction to it is accepted.
  app.state().download_cancel.replace(nullptr);
  if (outcome) {
    (void)reconfigure_engine(app);  // the files are in place whatever became of this
    app.emit("model:done", {{"variant", variant}});
  } else {
    app.emit("model:error", {{"variant", variant},
                             {"message", extract::text_without_url_secrets(outcome.error())}});
  }
}

void cancel_download(AppState& state) {
  state.download_cancel.with([](CancelFlag& slot) {
    if (slot) slot->store(true);
  });
}

CommandResult download_model_command(AppHandle& app, const CommandArgs& args) {
  const std::string variant = TRY(string_arg(args, "download_model", "variant"));
  TRY_VOID(start_model_download(app, variant));
  return nullptr;
}

CommandResult cancel_download_command(AppHandle& app, const CommandArgs&) {
  cancel_download(app.state());
  return nullptr;
}

CommandResult list_models_command(AppHandle&, const CommandArgs&) {
  nlohmann::json answer = nlohmann::json::array();
  for (const auto& entry : list_model_entries()) answer.push_back(serialize_model_entry(entry));
  return answer;
}

}  // namespace varnel::desktop
