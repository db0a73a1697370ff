// Where the engine, its chat template, the model pair, PDFium and the PP-OCR models lie: the
// rules both programs follow to build an EngineConfig. The desktop program looks in the folder
// its shell installs resources into; the MCP server looks beside its own executable. Both read
// the desktop program's models folder and settings.json (the server never writes either).
//
// Every function reads the file system (and, through EnginePlaces::environment, the process
// environment) at the moment of the call; nothing is cached. Safe on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "extract/engine.h"

namespace varnel::extract {

// The desktop program's folder name inside the user's data folders.
inline constexpr const char* kAppFolderName = "com.corvalent.varnel";
// The model pair of the one catalogue variant ("f16"), in the models folder.
inline constexpr const char* kModelFileName = "PaddleOCR-VL-1.6-GGUF.gguf";
inline constexpr const char* kProjectorFileName = "PaddleOCR-VL-1.6-GGUF-mmproj.gguf";

// Where to look. Folders that cannot be determined are nothing.
struct EnginePlaces {
  // The folder that holds "resources/engine" and "resources/chat_template.jinja".
  std::optional<std::filesystem::path> resource_dir;
  // The folder of the running executable.
  std::optional<std::filesystem::path> exe_dir;
  // The desktop program's models folder (not tested for existence).
  std::optional<std::filesystem::path> models_dir;
  // A source checkout, the last resort of every rule (developers' builds); may be empty.
  std::filesystem::path development_root;
  // The value of an environment variable when it is set, whatever its value.
  std::function<std::optional<std::string>(const std::string&)> environment;
};

enum class GpuChoice { Auto, Off };

struct ResolvedEngine {
  EngineConfig config;
  std::filesystem::path engine_dir;  // the folder the engine was looked for in
};

// The EngineConfig by these rules, each the first that applies:
//   engine folder: $VARNEL_ENGINE_DIR (untested); resources/engine when it holds llama-server;
//     the executable's folder when it holds llama-server; the checkout's resources/engine.
//   server: llama-server in the engine folder, or that path even when it does not exist.
//   chat_template: resources/chat_template.jinja when it exists; the checkout's.
//   model, mmproj: the models folder's pair when both are regular files; the checkout's tests/models
//     pair. Then $VARNEL_MODEL and $VARNEL_MMPROJ each replace their path on their own.
//   gpu_layers: -1 when `gpu` is Auto and a GPU back end lies in the engine folder (or its
//     ../Frameworks), else 0.
//   pdfium_dirs: $VARNEL_PDFIUM_DIR, the engine folder, the executable's ../Frameworks and
//     folder, the checkout's resources/engine and resources.
//   ppocr_dir: $VARNEL_PPOCR_DIR (untested); the models folder when it holds both PP-OCR
//     models; the checkout's tests/models/ppocr.
// Without a checkout (an installed program: `development_root` empty) the last resort of each
// rule is the installed place instead, present or not: resources/engine and
// resources/chat_template.jinja in the resource folder, the models folder for the model pair
// and the PP-OCR models. Nothing is then ever looked for relative to the working folder.
// Never fails: a missing file surfaces when extraction uses the path ("MODEL_REQUIRED", ...).
ResolvedEngine resolve_engine(const EnginePlaces& places, GpuChoice gpu);

// Whether the file system can report on something at `path` (any kind, links followed).
bool path_exists(const std::filesystem::path& path);

// The engine executable in `folder`, when one exists there.
std::optional<std::filesystem::path> find_llama_server(const std::filesystem::path& folder);

// Whether a GPU back-end library of the engine lies in `folder` or in `folder`/../Frameworks.
bool gpu_backend_present(const std::filesystem::path& folder);

// Whether `path` is a regular file (links followed). A model counts as installed only then: a
// folder or a FIFO at a model's path is no model.
bool regular_file_exists(const std::filesystem::path& path);

// Both files of the model pair are regular files in `models_dir`.
bool model_pair_present(const std::filesystem::path& models_dir);

// A settings-like file (settings.json) is read only up to this size: the programs write three
// short keys, and the file is read at every start, before the window opens.
inline constexpr std::uint64_t kMaxSmallFileBytes = 1 << 20;

// The whole content of a small settings-like file; nothing when it is missing, not a regular
// file (a folder, a FIFO, a device), larger than kMaxSmallFileBytes, unreadable or fails while
// being read. Never blocks on what sits at the path, and never throws.
std::optional<std::string> read_small_file(const std::filesystem::path& path);

}  // namespace varnel::extract
