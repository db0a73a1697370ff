// The local OCR engine: where the engine and the libraries and models of extraction lie
// (EngineConfig), the running engine (OcrEngine) that its owner keeps in an engine slot, and
// the one page request that the engine serves.
//
// The engine is llama.cpp's `llama-server`, started here as a child process listening on
// 127.0.0.1 port 14310. Operations on a slot run on its owner's thread; the slot needs no lock.
// engine_pid is the only state shared between threads (the desktop program's exit handler takes
// it); every access to it is an atomic exchange.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "extract/http_client.h"
#include "platform/process.h"

namespace varnel::extract {

// Resolved paths and settings; built by each program, only read by extraction.
struct EngineConfig {
  std::filesystem::path server;         // the llama-server executable
  std::filesystem::path chat_template;  // chat-template file handed to the engine
  std::filesystem::path model;          // vision-language model (GGUF)
  std::filesystem::path mmproj;         // multimodal projector (GGUF) of the model
  std::int32_t gpu_layers = 0;          // passed unchanged: -1 use the GPU, 0 do not
  std::vector<std::filesystem::path> pdfium_dirs;  // folders that may hold PDFium, in order
  std::filesystem::path ppocr_dir;                 // folder of the two PP-OCR model files
};

// One running engine. It owns its process: drop_ocr_engine stops the process and waits for it.
struct OcrEngine {
  platform::ChildProcess child;
  std::string server_url;  // "http://127.0.0.1:14310"
  HttpClient client;       // 600-second total time-out per request, shared by every request
};

// Belongs to the caller and lives as long as it; empty means no engine was started. Only
// ensure_ocr_engine fills it and only drop_ocr_engine empties it. Empty it with drop_ocr_engine
// before it is destroyed: a destroyed OcrEngine still ends its process, but leaves engine_pid
// naming a process that is gone.
using EngineSlot = std::optional<OcrEngine>;

// The process id of the engine this process started last and that may still run, 0 when none.
// Read and written only with exchange(): set as the engine starts (before its program runs),
// and cleared by every stop and every failed start.
extern std::atomic<std::uint32_t> engine_pid;

inline constexpr int kEnginePort = 14310;

// Returns the engine in `slot`, starting one from `config` when the slot is empty and waiting
// (at most 240 seconds) until it answers. An occupied slot is returned as it is, untested, even
// when its process has ended or `config` differs.
// The port must be free before the start, and the listener that answers must be the engine
// started here: pages never go to another program that holds the port.
// Errors: "MODEL_REQUIRED" (the model or projector file cannot be queried; nothing is started),
// "the OCR engine cannot start: port 14310 on 127.0.0.1 is in use by another program",
// "could not check the OCR engine's port 14310 on 127.0.0.1: <system message>",
// "could not start the OCR engine (<path>): <system message>", "the OCR engine exited during
// startup (exit code: <code>)", "the OCR engine did not come up in time", or the HTTP client's
// own text. After any error the slot is empty, no engine runs and engine_pid is 0.
std::expected<OcrEngine*, std::string> ensure_ocr_engine(const EngineConfig& config,
                                                         EngineSlot& slot);

// Ends the engine's process (with everything it started) and waits for it; the record stays.
// Sets engine_pid to 0 first. Never fails.
void stop_ocr_engine(OcrEngine& engine);

// Stops the engine in `slot`, if any, and leaves the slot empty; returns only after the process
// has ended. Does nothing on an empty slot.
void drop_ocr_engine(EngineSlot& slot);

// Sends one page image (PNG bytes, sent as they are) to the engine's chat-completions endpoint
// with the instruction "Table Recognition:" and returns the model's answer unchanged (it may be
// empty): the page's table in OTSL markup.
// Errors: "OCR engine request failed: <client text>" (no reply), "OCR engine error (<code>
// <reason phrase>)" (a status outside 200 to 299), the client's or JSON reader's text alone (the
// reply body cannot be read or is not JSON), "OCR engine returned no content".
std::expected<std::string, std::string> request_page_ocr(const OcrEngine& engine,
                                                         std::span<const std::uint8_t> png);

// --- Below: pieces exposed for tests. ---

// Time limits of a start. The defaults are the system's fixed values; only tests shorten them.
struct EngineLimits {
  std::chrono::milliseconds startup_deadline = std::chrono::seconds(240);
  std::chrono::milliseconds request_timeout = std::chrono::seconds(600);
};

// ensure_ocr_engine with other time limits.
std::expected<OcrEngine*, std::string> ensure_ocr_engine_with_limits(const EngineConfig& config,
                                                                     EngineSlot& slot,
                                                                     const EngineLimits& limits);

// The engine's command line after the program: "-m", model, "--mmproj", ... "-ngl", gpu_layers.
std::vector<std::string> engine_arguments(const EngineConfig& config);

// "exit code: 1"; a code with its top bit set in lower-case hexadecimal: "exit code: 0xc0000005".
std::string exit_code_text(std::uint32_t code);

// The compact JSON body of a page request for `png`, keys in ascending order.
std::string page_request_body(std::span<const std::uint8_t> png);

}  // namespace varnel::extract
