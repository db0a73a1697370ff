// The test host: the desktop program's commands, events, UI files and page previews served over
// HTTP on 127.0.0.1, so that a browser (or a test's HTTP client) drives the real program without
// a window. It links the same dispatcher, worker and set-up as the window program.
//
// Routes (the web UI's bridge uses the first three):
//   POST /api/invoke/<command>  body: the JSON arguments (empty: {}; Content-Type
//                               application/octet-stream: a byte payload) -> 200
//                               {"ok": value} or {"error": text}. Names starting "shell:" are
//                               the shell's services: open_dialog, save_dialog, alert,
//                               clipboard, open_url, close_window.
//   GET  /api/events            server-sent events: "event: <name>\ndata: <JSON>\n\n" for every
//                               event emitted after the stream opened; it opens with the
//                               comment ": connected".
//   GET  /, /index.html, /assets/...  the UI files; /asset/<encoded path> a page preview.
//   POST /test/dialog {answer}  queues the answer of the next dialog (none queued: cancelled)
//   POST /test/drop {paths}     emits "shell:drop" {paths} as a drop on the window would
//
// "open_update_url" records the address it would open in the browser in the log's "urls".
// With `model_server` set, "download_model" fetches from that address instead of the model
// server built into the program (which nothing overrides in the program itself), so tests can
// download from a stand-in on 127.0.0.1, taking the sizes and checksums of its files from
// `model_sizes` and `model_sha256s`; "list_models" then lists the models as a build with that
// server does.
//   GET  /test/log              {"alerts", "clipboard", "urls", "savePaths", "closes",
//                               "events"}: what the shell was asked to show, copy and open, the
//                               path each save dialog proposed (save_dialog_path in export.h, as
//                               the window's dialog), how often the page closed the window, and
//                               the telemetry events tracked.
//
// Every request must carry the run's token in the header "X-Varnel-Token"; any other request
// is answered 403 and touches nothing. The host runs the real commands (they write files where
// they are told) with the rights of whoever started it, and a port on 127.0.0.1 is open to every
// local user and, through their browsers, to every web page: the token is known only to the
// harness that started the host and to the browser it drives (which sends it on every request
// of the page). A custom header also makes a browser ask before a cross-origin request, and that
// question, without the token, is refused as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace varnel::desktop {

// The header every request carries, and the environment variable that hands the host its value
// (read once at start and removed from the environment; never a command-line argument, which
// every local user can read).
inline constexpr const char* kTestHostTokenHeader = "X-Varnel-Token";
inline constexpr const char* kTestHostTokenVariable = "VARNEL_TEST_HOST_TOKEN";
// A shorter token is refused: it must be a random one, not a word.
inline constexpr std::size_t kMinTestHostTokenLength = 32;

struct TestHostOptions {
  std::string token;  // at least kMinTestHostTokenLength characters
  int port = 0;  // 0: any free port
  std::optional<std::filesystem::path> resource_dir;
  std::optional<std::string> model_server;  // e.g. "http://127.0.0.1:4321", no trailing slash
  std::map<std::string, std::uint64_t, std::less<>> model_sizes;  // file name -> bytes
  // file name -> SHA-256 in lowercase hexadecimal
  std::map<std::string, std::string, std::less<>> model_sha256s;
};

// Runs set-up and serves until a stop signal ends it; then shuts the worker down (stopping its
// engine). Prints the bound port and a line feed to standard output once listening. Returns the
// process exit code: 2, with a message on standard error, when the token is too short.
int run_test_host(const TestHostOptions& options);

}  // namespace varnel::desktop
