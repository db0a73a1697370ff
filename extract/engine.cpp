#include "extract/engine.h"

#include <system_error>
#include <thread>
#include <utility>

#include "platform/loopback.h"

namespace varnel::extract {

std::atomic<std::uint32_t> engine_pid{0};

namespace {

constexpr const char* kEngineHost = "127.0.0.1";
constexpr const char* kContextSize = "16384";
constexpr auto kProbeTimeout = std::chrono::seconds(2);
constexpr auto kProbePause = std::chrono::milliseconds(400);

// Only existence is asked: a folder at the path passes, an unreadable parent folder does not.
bool can_query(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  return !error && std::filesystem::exists(status);
}

std::string port_taken_text() {
  return "the OCR engine cannot start: port " + std::to_string(kEnginePort) + " on " +
         kEngineHost + " is in use by another program";
}

// The stop of a child that has no OcrEngine record yet; stop_ocr_engine does the same.
void stop_child(platform::ChildProcess& child) {
  engine_pid.exchange(0);
  child.kill_tree();
  child.wait();
}

}  // namespace

std::vector<std::string> engine_arguments(const EngineConfig& config) {
  return {"-m",
          config.model.string(),
          "--mmproj",
          config.mmproj.string(),
          "--host",
          kEngineHost,
          "--port",
          std::to_string(kEnginePort),
          "--jinja",
          "--chat-template-file",
          config.chat_template.string(),
          "-c",
          kContextSize,
          "-ngl",
          std::to_string(config.gpu_layers)};
}

std::string exit_code_text(std::uint32_t code) {
  if ((code & 0x80000000u) == 0) return "exit code: " + std::to_string(code);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (int shift = 28; shift >= 0; shift -= 4) hex += kDigits[(code >> shift) & 0xfu];
  return "exit code: 0x" + hex;
}

std::expected<OcrEngine*, std::string> ensure_ocr_engine(const EngineConfig& config,
                                                         EngineSlot& slot) {
  return ensure_ocr_engine_with_limits(config, slot, EngineLimits{});
}

std::expected<OcrEngine*, std::string> ensure_ocr_engine_with_limits(const EngineConfig& config,
                                                                     EngineSlot& slot,
                                                                     const EngineLimits& limits) {
  if (slot) return &*slot;
  // The projector is not asked about when the model is already missing.
  if (!can_query(config.model) || !can_query(config.mmproj))
    return std::unexpected(std::string("MODEL_REQUIRED"));

  // The readiness probe cannot tell our engine from any other server on the port, so a port
  // that is already taken (an engine left by another program, anything else) ends the start
  // here: no page may go to a process this program did not start.
  const auto port_free = platform::loopback_port_free(kEnginePort);
  if (!port_free)
    return std::unexpected("could not check the OCR engine's port " + std::to_string(kEnginePort) +
                           " on " + kEngineHost + ": " + port_free.error());
  if (!*port_free) return std::unexpected(port_taken_text());

  // Recorded before the engine runs, so the desktop program's exit handler and varnel-mcp's
  // signal handler can end an engine that is still loading its model, even one a signal catches
  // right as it starts.
  auto started =
      platform::ChildProcess::spawn(config.server, engine_arguments(config), &engine_pid);
  if (!started)
    return std::unexpected("could not start the OCR engine (" + config.server.string() +
                           "): " + started.error());
  platform::ChildProcess child = std::move(*started);

  std::string server_url = "http://" + std::string(kEngineHost) + ":" + std::to_string(kEnginePort);
  auto client = HttpClient::create(limits.request_timeout);
  if (!client) {
    stop_child(child);
    return std::unexpected(client.error());
  }

  const std::string health_url = server_url + "/health";
  const auto deadline = std::chrono::steady_clock::now() + limits.startup_deadline;
  for (;;) {
    if (const auto code = child.exit_code_if_ended()) {
      stop_child(child);
      return std::unexpected("the OCR engine exited during startup (" + exit_code_text(*code) +
                             ")");
    }
    const auto status = client->get_status(health_url, kProbeTimeout);
    if (status && *status >= 200 && *status <= 299) {
      // Another program can still have taken the port between the test above and the
      // engine's own bind; then that program answered, and our engine is about to give up.
      if (platform::process_listens_on_loopback_port(child.id(), kEnginePort)) break;
      stop_child(child);
      return std::unexpected(port_taken_text());
    }
    // Tested only after a failed probe: an answer that comes after the deadline still counts.
    if (std::chrono::steady_clock::now() > deadline) {
      stop_child(child);
      return std::unexpected(std::string("the OCR engine did not come up in time"));
    }
    std::this_thread::sleep_for(kProbePause);
  }

  slot.emplace(OcrEngine{std::move(child), std::move(server_url), std::move(*client)});
  return &*slot;
}

void stop_ocr_engine(OcrEngine& engine) {
  // Cleared first: once the process is gone its id may be given to another process.
  engine_pid.exchange(0);
  engine.child.kill_tree();
  // The engine has no standard input of ours to close: all its streams are the null device.
  engine.child.wait();
}

void drop_ocr_engine(EngineSlot& slot) {
  if (!slot) return;
  stop_ocr_engine(*slot);
  slot.reset();
}

}  // namespace varnel::extract
