/*
 * Serves the program's commands over loopback HTTP so tests can drive it without a window, and
 * rejects any request without the token before routing. Commands posted to /api/invoke run one at
 * a time through dispatch_command. Shell services and a few model and update commands are answered
 * instead from the test's log or model server. The host's emit fans each event out to every open
 * /api/events stream as server-sent events. The /test routes queue dialog answers, inject drops
 * and report the log and tracked telemetry names. When serving ends, the worker is shut down and
 * joined and the page images are removed.
 */
#include "desktop/test_host/test_host.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <list>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "desktop/app.h"
#include "desktop/app_state.h"
#include "desktop/commands.h"
#include "desktop/content_policy.h"
#include "desktop/export.h"
#include "desktop/models.h"
#include "desktop/pages.h"
#include "desktop/setup.h"
#include "desktop/test_host/stop_signals.h"
#include "desktop/updates.h"
#include "desktop/ui_bundle.h"
#include "extract/engine.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace varnel::desktop {
namespace {

using nlohmann::json;

constexpr const char* kJson = "application/json";

// Dumps without indentation and replaces invalid UTF-8 instead of throwing, so a payload with odd
// bytes still becomes a response or an event.
std::string compact(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// One open event stream: what is waiting to be written to it.
struct EventStream {
  // Guards pending: emit pushes under it, and the content provider swaps the queue out under it.
  std::mutex mutex;
  // Notified after each push, so the provider wakes before its 250 ms wait runs out.
  std::condition_variable ready;
  // Complete event texts, each ending in a blank line, in the order they were emitted.
  std::deque<std::string> pending;
};

class TestHost final : public AppHandle {
 public:
  explicit TestHost(std::optional<std::filesystem::path> resource_dir)
      : resource_dir_(std::move(resource_dir)) {}

  // Formats one server-sent event and queues it on every open stream; for example
  // emit("job:status", {"p":1}) queues "event: job:status\ndata: {"p":1}\n\n". With no stream
  // open, the event goes nowhere.
  void emit(std::string_view event, const json& payload) override {
    const std::string text = "event: " + std::string(event) + "\ndata: " + compact(payload) + "\n\n";
    // The list lock is held across the loop, so no stream is removed while events are queued to
    // it; each stream's lock is always taken inside it.
    std::lock_guard lock(streams_mutex_);
    for (const auto& stream : streams_) {
      {
        std::lock_guard stream_lock(stream->mutex);
        stream->pending.push_back(text);
      }
      stream->ready.notify_all();
    }
  }
  AppState& state() override { return *state_; }
  std::optional<std::filesystem::path> resource_dir() const override { return resource_dir_; }
  // The test host does not start itself again: it ends (stopping the OCR engine it started, so
  // the engine port is free) and leaves a new start to whoever runs it.
  [[noreturn]] void restart() override {
    // exchange(0) takes the pid out, so the engine tree is killed at most once; zero means no
    // engine is recorded.
    if (const std::uint32_t pid = extract::engine_pid.exchange(0); pid != 0)
      platform::kill_process_tree(pid);
    // std::_Exit does not flush streams, so anything written to cout is flushed by hand first.
    std::cout.flush();
    std::_Exit(0);
  }

  // The stream is registered before it is returned, so every event emitted from then on reaches
  // it. The leading comment line gives the client bytes at once.
  std::shared_ptr<EventStream> open_stream() {
    auto stream = std::make_shared<EventStream>();
    stream->pending.push_back(": connected\n\n");
    std::lock_guard lock(streams_mutex_);
    streams_.push_back(stream);
    return stream;
  }
  // remove compares the shared pointers, so only this stream leaves the list.
  void close_stream(const std::shared_ptr<EventStream>& stream) {
    std::lock_guard lock(streams_mutex_);
    streams_.remove(stream);
  }

  // Filled from setup_app before the server listens; state() dereferences it without a check.
  std::unique_ptr<AppState> state_;
  // Set by the stop-signal thread; each event stream finishes its response once it sees this.
  std::atomic<bool> stopping{false};

 private:
  std::optional<std::filesystem::path> resource_dir_;
  std::mutex streams_mutex_;
  // Shared because each stream is held both here and by its content provider.
  std::list<std::shared_ptr<EventStream>> streams_;
};

// What the shell's services were asked to do, and the dialog answers tests queued.
struct ShellLog {
  // Guards every field below, for both the shell services and the /test routes.
  std::mutex mutex;
  // Queued by POST /test/dialog and taken oldest first by the next open or save dialog.
  std::deque<json> dialog_answers;
  json alerts = json::array();
  json clipboard = json::array();
  json urls = json::array();
  json save_paths = json::array();  // what each save dialog proposed
  // Counts shell:close_window calls; no window is closed.
  int closes = 0;
};

// A success becomes {"ok": value} and a failure {"error": text}; the status is left as the caller
// set it.
void answer(httplib::Response& response, const CommandResult& result) {
  const json body = result ? json{{"ok", *result}} : json{{"error", result.error()}};
  response.set_content(compact(body), kJson);
}

// An absent or non-string key gives an empty string, so services record "" instead of failing.
std::string text_field(const json& args, const char* key) {
  auto found = args.find(key);
  return found != args.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Shell services are answered only from the log, under its mutex. A save dialog first records the
// path save_dialog_path proposes, then takes a queued answer just as an open dialog does.
CommandResult run_shell_service(ShellLog& log, std::string_view name, const json& args) {
  std::lock_guard lock(log.mutex);
  if (name == "shell:save_dialog")
    log.save_paths.push_back(save_dialog_path(text_field(args, "defaultPath"),
                                              platform::can_write_folder, platform::documents_dir()));
  if (name == "shell:close_window") {
    ++log.closes;
    return json(nullptr);
  }
  if (name == "shell:open_dialog" || name == "shell:save_dialog") {
    // An empty queue counts as a cancelled dialog: an open dialog returns an empty list and a save
    // dialog returns null.
    if (log.dialog_answers.empty())  // cancelled
      return name == "shell:open_dialog" ? json::array() : json(nullptr);
    json answer = std::move(log.dialog_answers.front());
    log.dialog_answers.pop_front();
    return answer;
  }
  if (name == "shell:alert") {
    log.alerts.push_back(text_field(args, "message"));
    return json(nullptr);
  }
  if (name == "shell:clipboard") {
    log.clipboard.push_back(text_field(args, "text"));
    return json(nullptr);
  }
  if (name == "shell:open_url") {
    const std::string url = text_field(args, "url");
    // Only https addresses are recorded; any other url is refused with an error.
    if (!url.starts_with("https://")) return std::unexpected("refusing to open a non-https url");
    log.urls.push_back(url);
    return json(nullptr);
  }
  // An unknown shell: name gets the same not-found text as an unknown command.
  return std::unexpected(command_not_found_text(name));
}

// "open_update_url" as the program answers it, with the test's log as the browser.
CommandResult open_update_url_recorded(ShellLog& log, const CommandArgs& args) {
  // The url is checked the way the command checks it; the callback given to open_update_url logs
  // the address and reports success.
  auto url = string_arg(args, "open_update_url", "url");
  if (!url) return std::unexpected(url.error());
  auto opened = open_update_url(*url, [&log](const std::string& address)
                                          -> std::expected<void, std::string> {
    std::lock_guard lock(log.mutex);
    log.urls.push_back(address);
    return {};
  });
  if (!opened) return std::unexpected(opened.error());
  return nullptr;
}

// The sizes and checksums of the test's model server's files, as the host was given them: what
// a build with that server has built in.
KnownFiles known_files_of(const TestHostOptions& options) {
  KnownFiles files;
  // A file named only in the sizes or only in the checksums still gets an entry, with the other
  // field left default.
  for (const auto& [name, size] : options.model_sizes) files[name].size = size;
  for (const auto& [name, sha256] : options.model_sha256s) files[name].sha256 = sha256;
  return files;
}

// "download_model" as the program answers it, from the test's model server.
CommandResult download_from(AppHandle& app, const CommandArgs& args,
                            const TestHostOptions& options) {
  auto variant = string_arg(args, "download_model", "variant");
  if (!variant) return std::unexpected(variant.error());
  DownloadSource source;
  // Only reached when a model server was given, so dereferencing the optional is valid here.
  source.server = *options.model_server;
  source.files = known_files_of(options);
  auto started = start_model_download(app, *variant, std::move(source));
  if (!started) return std::unexpected(started.error());
  return nullptr;
}

// Compares without an early exit, so the time an answer takes tells nothing about the token.
bool same_token(std::string_view given, std::string_view token) {
  // A length mismatch returns at once, so timing shows only the length. Tokens of equal length
  // always visit every byte.
  if (given.size() != token.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < token.size(); ++i)
    difference |= static_cast<unsigned char>(given[i] ^ token[i]);
  return difference == 0;
}

json body_json(const httplib::Request& request) {
  // An empty body counts as no arguments.
  if (request.body.empty()) return json::object();
  // Bad JSON gives a discarded value that is neither object nor array, so the callers' is_object
  // checks reject it.
  return json::parse(request.body, nullptr, false);  // discarded on a fault
}

}  // namespace

int run_test_host(const TestHostOptions& options) {
  // An absent or short token stops the host before it listens, so nothing is ever served without
  // one.
  if (options.token.size() < kMinTestHostTokenLength) {
    std::cerr << "varnel-test-host: " << kTestHostTokenVariable << " must hold a random token of "
              << kMinTestHostTokenLength << " or more characters, which every request then "
              << "carries in the header " << kTestHostTokenHeader << '\n';
    return 2;
  }
  httplib::Server server;
  // Before any route: a request without the token gets nothing, not even the page.
  server.set_pre_routing_handler([&options](const httplib::Request& request,
                                            httplib::Response& response) {
    // Unhandled passes a matching request on to the routes; any other request gets 403 and no
    // route runs.
    if (same_token(request.get_header_value(kTestHostTokenHeader), options.token))
      return httplib::Server::HandlerResponse::Unhandled;
    response.status = 403;
    response.set_content("forbidden", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
  TestHost host(options.resource_dir);
  // Set once listening returns, so the stop thread's wait ends even if listening never began.
  std::atomic<bool> serving_ended{false};
  call_on_stop_signal([&] {
    host.stopping = true;
    // cpp-httplib ignores a stop that comes before it listens, and a test may end the host as
    // soon as it has read the port: the stop waits until listening has begun (or failed).
    while (!server.is_running() && !serving_ended)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server.stop();
  });

  // Telemetry stays in the process: tests read what was tracked, and nothing leaves the machine.
  auto channel = telemetry::make_telemetry_channel("0000000000000000");
  // Drained only by /test/log; the names it yields build up in tracked_names from one request to
  // the next.
  telemetry::TelemetryReceiver tracked = std::move(channel.receiver);
  std::mutex tracked_mutex;
  json tracked_names = json::array();

  // Builds the state and starts the worker; on failure the host returns before it ever listens.
  auto outcome = setup_app(host, {.telemetry = std::move(channel.telemetry)});
  if (!outcome) {
    std::cerr << outcome.error() << '\n';
    return 1;
  }
  host.state_ = std::move(outcome->state);
  platform::Thread worker = std::move(outcome->worker);

  ShellLog log;
  std::mutex dispatch_mutex;  // commands run one at a time, as on the window's main thread

  server.Post(R"(/api/invoke/(.+))", [&](const httplib::Request& request,
                                         httplib::Response& response) {
    // The command name is whatever follows /api/invoke/ in the path.
    const std::string name = request.matches[1];
    if (name.starts_with("shell:")) {
      answer(response, run_shell_service(log, name, body_json(request)));
      return;
    }
    CommandArgs args;
    // An octet-stream body is passed on as raw bytes rather than parsed; an empty body leaves the
    // default arguments.
    if (request.get_header_value("Content-Type").starts_with("application/octet-stream")) {
      args = CommandArgs::bytes();
    } else if (!request.body.empty()) {
      auto parsed = CommandArgs::parse(request.body);
      if (!parsed) {
        response.status = 400;
        answer(response, std::unexpected("the arguments are not JSON: " + parsed.error()));
        return;
      }
      args = std::move(*parsed);
    }
    // Shared with the callback, because dispatch_command may answer after this block; the request
    // thread then blocks on the future.
    auto promise = std::make_shared<std::promise<CommandResult>>();
    std::future<CommandResult> result = promise->get_future();
    bool handled = false;
    {
      // Only picking and starting a command are serialized. Waiting for its answer comes after the
      // lock is released, so a slow answer holds up no other command.
      std::lock_guard lock(dispatch_mutex);
      if (name == "open_update_url") {
        // The browser the program would start is the test's log here.
        promise->set_value(open_update_url_recorded(log, args));
        handled = true;
      } else if (name == "download_model" && options.model_server) {
        promise->set_value(download_from(host, args, options));
        handled = true;
      } else if (name == "list_models" && options.model_server) {
        // The models as a build with the test's model server lists them.
        nlohmann::json entries = nlohmann::json::array();
        for (const auto& entry :
             list_model_entries(*options.model_server, known_files_of(options)))
          entries.push_back(serialize_model_entry(entry));
        promise->set_value(std::move(entries));
        handled = true;
      } else {
        handled = dispatch_command(host, name, std::move(args), [promise](CommandResult r) {
          promise->set_value(std::move(r));
        });
      }
    }
    // When the name was not handled, the future is never waited on and the not-found text is
    // answered.
    answer(response, handled ? result.get() : std::unexpected(command_not_found_text(name)));
  });

  server.Get("/api/events", [&](const httplib::Request&, httplib::Response& response) {
    // The stream is opened before the response starts, so events emitted meanwhile are already
    // waiting in it.
    auto stream = host.open_stream();
    response.set_header("Cache-Control", "no-cache");
    response.set_chunked_content_provider(
        "text/event-stream",
        [&host, stream](std::size_t, httplib::DataSink& sink) {
          // Each call writes whatever is pending, waiting at most 250 ms, so a quiet stream still
          // notices stopping.
          std::deque<std::string> batch;
          {
            std::unique_lock lock(stream->mutex);
            stream->ready.wait_for(lock, std::chrono::milliseconds(250),
                                   [&] { return !stream->pending.empty(); });
            // The swap empties the queue in one step; emit can go on queuing while this batch is
            // written outside the lock.
            batch.swap(stream->pending);
          }
          for (const std::string& text : batch)
            if (!sink.write(text.data(), text.size())) return false;
          // While the host is stopping, the response finishes after this batch.
          if (host.stopping) sink.done();
          return sink.is_writable();
        },
        [&host, stream](bool) { host.close_stream(stream); });
  });

  // Serves a bundled UI file under the content security policy, or 404 for a path the bundle
  // lacks.
  const auto serve_ui = [](const std::string& path, httplib::Response& response) {
    const UiFile* file = ui_file(path);
    if (!file) {
      response.status = 404;
      return;
    }
    response.set_header("Content-Security-Policy", std::string(kContentSecurityPolicy));
    response.set_content(std::string(file->bytes), std::string(file->mime_type));
  };
  server.Get("/", [&](const httplib::Request&, httplib::Response& response) {
    serve_ui("/index.html", response);
  });
  server.Get(R"(/(index\.html|assets/.+))", [&](const httplib::Request& request,
                                                httplib::Response& response) {
    serve_ui(request.path, response);
  });

  server.Get(R"(/asset/.*)", [&](const httplib::Request& request, httplib::Response& response) {
    // The undecoded request target: the path inside is percent-encoded as one component.
    std::string target = request.target.substr(std::string_view("/asset/").size());
    // The query is dropped before resolving: "/asset/a%2Fb.png?v=2" resolves "a%2Fb.png".
    target = target.substr(0, target.find('?'));
    const auto& previews = host.state().previews;  // this run's only: never another copy's
    // Without a pages folder every asset is a 404; resolve_asset_path decides whether the target
    // lies inside it.
    auto path = previews ? resolve_asset_path(target, previews->path())
                         : std::unexpected(std::string("no pages folder"));
    if (!path) {
      response.status = 404;
      response.set_content(path.error(), "text/plain");
      return;
    }
    std::ifstream file(*path, std::ios::binary);
    // Every asset is labelled image/png.
    response.set_content(std::string(std::istreambuf_iterator<char>(file), {}), "image/png");
  });

  server.Post("/test/dialog", [&](const httplib::Request& request, httplib::Response& response) {
    json body = body_json(request);
    std::lock_guard lock(log.mutex);
    // A body without an answer queues null, which the next dialog then returns.
    log.dialog_answers.push_back(body.is_object() && body.contains("answer") ? body["answer"]
                                                                             : json(nullptr));
    response.set_content("null", kJson);
  });
  server.Post("/test/drop", [&](const httplib::Request& request, httplib::Response& response) {
    json body = body_json(request);
    // The drop goes out to every open event stream; a body without paths sends an empty list.
    host.emit("shell:drop", {{"paths", body.is_object() && body.contains("paths")
                                           ? body["paths"] : json::array()}});
    response.set_content("null", kJson);
  });
  server.Get("/test/log", [&](const httplib::Request&, httplib::Response& response) {
    std::lock_guard tracked_lock(tracked_mutex);
    // Each tracked event's name moves into tracked_names, so every call returns all names tracked
    // so far; other messages are dropped.
    while (auto message = tracked.try_receive())
      if (auto* event = std::get_if<telemetry::Event>(&*message)) tracked_names.push_back(event->e);
    std::lock_guard lock(log.mutex);
    response.set_content(compact({{"alerts", log.alerts},
                                  {"clipboard", log.clipboard},
                                  {"urls", log.urls},
                                  {"savePaths", log.save_paths},
                                  {"closes", log.closes},
                                  {"events", tracked_names}}),
                         kJson);
  });

  // Port 0 binds any free loopback port; a given port that cannot be bound becomes -1.
  const int port = options.port == 0 ? server.bind_to_any_port("127.0.0.1")
                                     : (server.bind_to_port("127.0.0.1", options.port)
                                            ? options.port : -1);
  if (port < 0) {
    std::cerr << "could not listen on 127.0.0.1:" << options.port << '\n';
    return 1;
  }
  // std::endl flushes, so a test reading standard output gets the port before listening begins.
  std::cout << port << std::endl;
  // Blocks until the stop-signal thread calls server.stop, or until listening fails.
  server.listen_after_bind();
  serving_ended = true;

  // Once serving has ended the worker is told to shut down, and it is joined before the page
  // images are removed.
  host.state().worker_tx.send(Shutdown{});
  worker.join();  // the worker stops its engine on the way out
  // A copy that ends normally takes its page images with it.
  if (const auto& previews = host.state().previews) previews->remove();
  return 0;
}

}  // namespace varnel::desktop
