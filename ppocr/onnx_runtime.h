// ONNX Runtime, loaded at run time: the process-wide library and environment, inference
// sessions over model files, and the one-input, one-output runs the recognizer makes.
//
// The library is loaded on the first InferenceSession::create of the process, from the path in
// the environment variable ORT_DYLIB_PATH when it is set to non-empty UTF-8 text, else from the
// path the program named with `use_onnx_runtime_library`, else as "libonnxruntime.so.1" through
// the system's library search. The outcome, success or failure, is kept for the life of the
// process: the choice is made once, and the library is never unloaded. A library that cannot be loaded or that lacks the API version we are compiled
// against makes every create fail with a text; nothing here stops the program.
//
// Working memory: every session of the process takes its tensors from one arena of the
// runtime's, shared by all of them, which keeps the blocks it grew to from run to run (the pages
// after the first reuse them) until a run asks it to give back what no tensor holds
// (AfterRun::ReleaseUnusedMemory). Sessions plan no memory pattern per input shape: the
// recognizer's input width changes with every line, and a pattern planned for one shape would
// be allocated as one more block beside the arena's own on the next run of that shape.
//
// Thread rules: the first load is guarded, so sessions may be created from any thread. A session
// is used from one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct OrtSession;
struct OrtValue;

namespace varnel::ppocr {

// The environment variable that names the ONNX Runtime library file.
inline constexpr const char* kOnnxRuntimePathVariable = "ORT_DYLIB_PATH";
// The library looked up by the system's search when the variable is not set.
inline constexpr const char* kOnnxRuntimeDefaultLibrary = "libonnxruntime.so.1";

// Names the library to load when ORT_DYLIB_PATH does not (the program's own copy, found at
// start-up). Unlike setting the variable, this may be called while other threads run: a change
// to the process environment races with every thread that reads it. Has no effect once the
// library was loaded. Any thread.
void use_onnx_runtime_library(const std::filesystem::path& library);

// The library the first load takes (or took), by the rule above. Any thread.
std::string onnx_runtime_library();

// The first output of a run, read as 32-bit floats. Owns the runtime's value; `values` and
// `dims` stay valid as long as this object lives.
class OutputTensor {
 public:
  OutputTensor(OutputTensor&& other) noexcept;
  OutputTensor& operator=(OutputTensor&& other) noexcept;
  OutputTensor(const OutputTensor&) = delete;
  OutputTensor& operator=(const OutputTensor&) = delete;
  ~OutputTensor();

  std::span<const std::int64_t> dims() const { return {dims_, dim_count_}; }
  std::span<const float> values() const { return values_; }

 private:
  friend class InferenceSession;
  OutputTensor() = default;
  OrtValue* value_ = nullptr;
  std::int64_t dims_[8] = {};
  std::size_t dim_count_ = 0;
  std::span<const float> values_;
};

// What the shared arena does once a run is done: keep every block for the next run, or give
// the blocks that no tensor holds back to the system (the next run takes fresh memory).
enum class AfterRun { KeepMemory, ReleaseUnusedMemory };

class InferenceSession {
 public:
  // Loads the runtime if this is the first session of the process, and creates a session from
  // the model file with the runtime's default options but for the working memory above.
  // Errors: the library's load error or the runtime's message when the options cannot be made;
  // `session_error` (unchanged, without the runtime's words) when the model cannot be loaded
  // (missing, unreadable or not a model).
  static std::expected<InferenceSession, std::string> create(const std::filesystem::path& model,
                                                             std::string_view session_error);

  InferenceSession(InferenceSession&& other) noexcept;
  InferenceSession& operator=(InferenceSession&& other) noexcept;
  InferenceSession(const InferenceSession&) = delete;
  InferenceSession& operator=(const InferenceSession&) = delete;
  ~InferenceSession();

  // The value of the model's custom metadata entry `key`, nullopt when the model has none.
  // Errors: the runtime's message; "metadata value is not valid UTF-8".
  std::expected<std::optional<std::string>, std::string> custom_metadata(const char* key) const;

  // Runs the model with one 32-bit float tensor named "x" of the given shape over `input`
  // (which must hold exactly the shape's element count and is not changed) and returns the
  // model's first output. Errors: the runtime's message; "the model has no output"; "the
  // output is not a tensor of 32-bit floats".
  // With AfterRun::ReleaseUnusedMemory the arena gives back, when the run ends, every block that
  // holds no tensor, those grown by other sessions included; the output keeps its own.
  std::expected<OutputTensor, std::string> run(std::span<float> input,
                                               std::span<const std::int64_t> shape,
                                               AfterRun after = AfterRun::KeepMemory) const;

  // The wall time spent inside the runtime's Run by this session so far, so that a benchmark
  // can tell the model's share of a pass from our own pre- and post-processing.
  std::chrono::nanoseconds run_time() const { return run_time_; }

 private:
  InferenceSession(OrtSession* session, std::string output_name)
      : session_(session), output_name_(std::move(output_name)) {}
  OrtSession* session_ = nullptr;
  std::string output_name_;  // empty when the model has no output
  mutable std::chrono::nanoseconds run_time_{0};
};

}  // namespace varnel::ppocr
