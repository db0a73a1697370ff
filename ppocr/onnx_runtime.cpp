/*
 * Loads ONNX Runtime as a shared library on first use and sets up one process-wide environment
 * with a shared CPU arena. It wraps sessions and their output tensors around that environment. The
 * library path comes from an environment variable, else the name given to
 * use_onnx_runtime_library, else a built-in default. runtime() loads once and keeps success or
 * failure for the whole process. InferenceSession::create builds a session on the shared
 * environment and records its first output name. run feeds one float tensor named "x" and returns
 * an OutputTensor that owns the runtime's output value and views its floats; both types release
 * their handles through api().
 */
#include "ppocr/onnx_runtime.h"

#define ORT_API_MANUAL_INIT
#include <onnxruntime_c_api.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "platform/dynamic_library.h"
#include "varnel-core/try.h"
#include "varnel-core/text.h"

namespace varnel::ppocr {
namespace {

// Holds the library handle so the code behind api, env and cpu_memory stays mapped while they are
// used; env and cpu_memory stay null until load_runtime creates them.
struct Runtime {
  platform::DynamicLibrary library;
  const OrtApi* api = nullptr;
  OrtEnv* env = nullptr;
  OrtMemoryInfo* cpu_memory = nullptr;
};

// The runtime reports through statuses; its log would only repeat them on the user's console.
void discard_log(void*, OrtLoggingLevel, const char*, const char*, const char*, const char*) {}

// Takes the status's message and releases it; empty for success (a null status).
std::string take_error(const OrtApi* api, OrtStatus* status) {
  // A null status is success, so callers test error.empty(); a failure with an empty message gets
  // fallback text so it can never read as success.
  if (!status) return {};
  std::string message = api->GetErrorMessage(status);
  api->ReleaseStatus(status);
  if (message.empty()) message = "unknown ONNX Runtime error";
  return message;
}

// Function-local static, created on its first call.
std::mutex& named_library_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::string& named_library() {  // guarded by named_library_mutex
  static std::string path;
  return path;
}

std::expected<Runtime*, std::string> load_runtime() {
  // The path is read here only, so it is fixed by whatever is configured at the first runtime()
  // call.
  const std::string path = onnx_runtime_library();

  auto library = platform::DynamicLibrary::open(path);
  if (!library)
    return std::unexpected("cannot load ONNX Runtime (" + path + "): " + library.error());
  using GetApiBase = const OrtApiBase* (*)();
  auto get_api_base = reinterpret_cast<GetApiBase>(library->symbol("OrtGetApiBase"));
  if (!get_api_base)
    return std::unexpected("cannot load ONNX Runtime (" + path + "): OrtGetApiBase is missing");
  const OrtApiBase* base = get_api_base();
  // GetApi gives null when the library does not offer the API version this code was built against;
  // the library's own version string then goes into the message.
  const OrtApi* api = base ? base->GetApi(ORT_API_VERSION) : nullptr;
  if (!api) {
    const char* version = base ? base->GetVersionString() : nullptr;
    return std::unexpected("ONNX Runtime " + std::string(version ? version : "?") + " (" + path +
                           ") does not provide API version " + std::to_string(ORT_API_VERSION));
  }

  // Never freed: sessions may live until exit, and the runtime must outlive them.
  auto* runtime = new Runtime{std::move(*library), api};
  // Each setup step runs only if every earlier one succeeded; the first error is the one returned.
  std::string error = take_error(
      api, api->CreateEnvWithCustomLogger(discard_log, nullptr, ORT_LOGGING_LEVEL_WARNING,
                                          "varnel", &runtime->env));
  // The runtime's own usage telemetry stays off: nothing about the user's documents or use of
  // the program leaves the machine unless the user agreed to the program's own analytics.
  if (error.empty()) error = take_error(api, api->DisableTelemetryEvents(runtime->env));
  // This arena memory description serves twice: to register the shared allocator below and, in
  // run, to wrap the caller's input buffer.
  if (error.empty())
    error = take_error(api, api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault,
                                                     &runtime->cpu_memory));
  // One arena for every session, at the runtime's default settings: the detector's large blocks
  // serve the recognizer's runs too, so the process needs the larger of the two, not their sum.
  if (error.empty())
    error = take_error(api, api->CreateAndRegisterAllocator(runtime->env, runtime->cpu_memory,
                                                            nullptr));
  // A failure here is cached by runtime(), so later calls return the same message without
  // retrying.
  if (!error.empty()) return std::unexpected(error);
  return runtime;
}

// Loads the runtime on first use and keeps the result, failure included, for the process.
std::expected<Runtime*, std::string> runtime() {
  // A function-local static is initialised once even under concurrent first calls, so the library
  // is loaded at most once.
  static const std::expected<Runtime*, std::string> loaded = load_runtime();
  return loaded;
}

// Only called once a session exists, so the runtime is loaded.
const OrtApi* api() { return (*runtime())->api; }

}  // namespace

// Takes effect only if called before the first runtime() call, since the load result is kept for
// the process.
void use_onnx_runtime_library(const std::filesystem::path& library) {
  std::lock_guard lock(named_library_mutex());
  named_library() = library.string();
}

// The environment variable wins only when it is set, non-empty and valid UTF-8; otherwise the name
// set by use_onnx_runtime_library, or the default when none was set.
std::string onnx_runtime_library() {
  if (const char* configured = std::getenv(kOnnxRuntimePathVariable);
      configured && *configured && is_valid_utf8(configured))
    return configured;
  std::lock_guard lock(named_library_mutex());
  return named_library().empty() ? std::string(kOnnxRuntimeDefaultLibrary) : named_library();
}

// Nulling the source's value_ leaves a single owner, so only one destructor releases it; values_
// stays valid because it points into that same runtime value.
OutputTensor::OutputTensor(OutputTensor&& other) noexcept
    : value_(std::exchange(other.value_, nullptr)),
      dim_count_(other.dim_count_),
      values_(other.values_) {
  // dims_ has eight slots; run refuses outputs with more dimensions, so copying all eight always
  // suffices.
  std::copy(other.dims_, other.dims_ + 8, dims_);
}

// Releases this tensor's own value before taking over the other's, so nothing leaks.
OutputTensor& OutputTensor::operator=(OutputTensor&& other) noexcept {
  if (this != &other) {
    if (value_) api()->ReleaseValue(value_);
    value_ = std::exchange(other.value_, nullptr);
    std::copy(other.dims_, other.dims_ + 8, dims_);
    dim_count_ = other.dim_count_;
    values_ = other.values_;
  }
  return *this;
}

OutputTensor::~OutputTensor() {
  if (value_) api()->ReleaseValue(value_);
}

std::expected<InferenceSession, std::string> InferenceSession::create(
    const std::filesystem::path& model, std::string_view session_error) {
  Runtime* loaded = TRY(runtime());
  const OrtApi* api = loaded->api;

  OrtSessionOptions* options = nullptr;
  if (std::string error = take_error(api, api->CreateSessionOptions(&options)); !error.empty())
    return std::unexpected(error);
  // The runtime plans a memory pattern for an input shape on its first run and takes it as one
  // block on the next run of that shape, beside the arena's blocks from the first: 1.2 GB after
  // a few pages. Without patterns every run takes its tensors from the arena's blocks one by one,
  // so no later page needs more than the first. The environment's arena is the shared one.
  std::string error = take_error(api, api->DisableMemPattern(options));
  // Makes the session draw from the arena registered in load_runtime instead of creating its own.
  if (error.empty())
    error = take_error(
        api, api->AddSessionConfigEntry(options, "session.use_env_allocators", "1"));
  if (!error.empty()) {
    api->ReleaseSessionOptions(options);
    return std::unexpected(error);
  }
  OrtSession* session = nullptr;
  OrtStatus* status = api->CreateSession(loaded->env, model.c_str(), options, &session);
  api->ReleaseSessionOptions(options);
  // The runtime's message is dropped; the caller's session_error is the only text returned.
  if (status) {
    api->ReleaseStatus(status);  // the caller's fixed text says what failed
    return std::unexpected(std::string(session_error));
  }
  // From here the session is owned by result, so every early return below releases it through the
  // destructor.
  InferenceSession result(session, "");

  std::size_t outputs = 0;
  error = take_error(api, api->SessionGetOutputCount(session, &outputs));
  if (!error.empty()) return std::unexpected(error);
  // With no outputs, output_name_ stays empty and run reports "the model has no output".
  if (outputs > 0) {
    OrtAllocator* allocator = nullptr;
    char* name = nullptr;
    error = take_error(api, api->GetAllocatorWithDefaultOptions(&allocator));
    if (error.empty()) error = take_error(api, api->SessionGetOutputName(session, 0, allocator, &name));
    if (!error.empty()) return std::unexpected(error);
    // The name is copied into the string before AllocatorFree, because the allocator owns the
    // returned buffer.
    result.output_name_ = name;
    error = take_error(api, api->AllocatorFree(allocator, name));
    if (!error.empty()) return std::unexpected(error);
  }
  return result;
}

InferenceSession::InferenceSession(InferenceSession&& other) noexcept
    : session_(std::exchange(other.session_, nullptr)),
      output_name_(std::move(other.output_name_)),
      run_time_(other.run_time_) {}

InferenceSession& InferenceSession::operator=(InferenceSession&& other) noexcept {
  if (this != &other) {
    if (session_) api()->ReleaseSession(session_);
    session_ = std::exchange(other.session_, nullptr);
    output_name_ = std::move(other.output_name_);
    run_time_ = other.run_time_;
  }
  return *this;
}

InferenceSession::~InferenceSession() {
  if (session_) api()->ReleaseSession(session_);
}

// Three outcomes: an error, an empty optional when the key is absent (the lookup leaves value
// null), or the value when it is valid UTF-8.
std::expected<std::optional<std::string>, std::string> InferenceSession::custom_metadata(
    const char* key) const {
  const OrtApi* api = ppocr::api();
  OrtAllocator* allocator = nullptr;
  if (std::string error = take_error(api, api->GetAllocatorWithDefaultOptions(&allocator));
      !error.empty())
    return std::unexpected(error);
  OrtModelMetadata* metadata = nullptr;
  if (std::string error = take_error(api, api->SessionGetModelMetadata(session_, &metadata));
      !error.empty())
    return std::unexpected(error);
  char* value = nullptr;
  std::string error =
      take_error(api, api->ModelMetadataLookupCustomMetadataMap(metadata, allocator, key, &value));
  // Released before the lookup error is checked, so the metadata is freed on both paths.
  api->ReleaseModelMetadata(metadata);
  if (!error.empty()) return std::unexpected(error);
  if (!value) return std::optional<std::string>();
  std::string text = value;
  error = take_error(api, api->AllocatorFree(allocator, value));
  if (!error.empty()) return std::unexpected(error);
  if (!is_valid_utf8(text)) return std::unexpected("metadata value is not valid UTF-8");
  return std::optional<std::string>(std::move(text));
}

std::expected<OutputTensor, std::string> InferenceSession::run(
    std::span<float> input, std::span<const std::int64_t> shape, AfterRun after) const {
  const Runtime* loaded = *runtime();
  const OrtApi* api = loaded->api;
  if (output_name_.empty()) return std::unexpected("the model has no output");

  OrtValue* input_value = nullptr;
  // The tensor wraps the caller's buffer without copying it, so input must stay alive and
  // unchanged until Run returns; this is why the span is not const.
  if (std::string error = take_error(
          api, api->CreateTensorWithDataAsOrtValue(
                   loaded->cpu_memory, input.data(), input.size_bytes(), shape.data(),
                   shape.size(), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &input_value));
      !error.empty())
    return std::unexpected(error);

  // The input name is fixed; a model whose input has another name fails in Run.
  const char* input_names[] = {"x"};
  const char* output_names[] = {output_name_.c_str()};
  OutputTensor output;
  const auto started = std::chrono::steady_clock::now();
  OrtRunOptions* run_options = nullptr;
  // Asks the runtime to shrink the CPU arena after this run, returning its unused blocks.
  if (after == AfterRun::ReleaseUnusedMemory) {
    std::string options_error = take_error(api, api->CreateRunOptions(&run_options));
    if (options_error.empty())
      options_error = take_error(api, api->AddRunConfigEntry(
                                          run_options, "memory.enable_memory_arena_shrinkage",
                                          "cpu:0"));
    if (!options_error.empty()) {
      if (run_options) api->ReleaseRunOptions(run_options);
      api->ReleaseValue(input_value);
      return std::unexpected(options_error);
    }
  }
  std::string error = take_error(api, api->Run(session_, run_options, input_names, &input_value,
                                               1, output_names, 1, &output.value_));
  if (run_options) api->ReleaseRunOptions(run_options);
  // Accumulates the wall time of every Run call, failed ones included.
  run_time_ += std::chrono::steady_clock::now() - started;
  // Releasing the wrapper does not touch the caller's buffer.
  api->ReleaseValue(input_value);
  if (!error.empty()) return std::unexpected(error);
  if (!output.value_) return std::unexpected("the model has no output");

  OrtTensorTypeAndShapeInfo* info = nullptr;
  error = take_error(api, api->GetTensorTypeAndShape(output.value_, &info));
  if (!error.empty()) return std::unexpected(error);
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  std::size_t count = 0;
  error = take_error(api, api->GetTensorElementType(info, &type));
  if (error.empty()) error = take_error(api, api->GetDimensionsCount(info, &output.dim_count_));
  // Checked before GetDimensions writes, because it would write dim_count_ entries into the fixed
  // eight-slot dims_.
  if (error.empty() && output.dim_count_ > std::size(output.dims_))
    error = "the output has " + std::to_string(output.dim_count_) + " dimensions";
  if (error.empty())
    error = take_error(api, api->GetDimensions(info, output.dims_, output.dim_count_));
  if (error.empty()) error = take_error(api, api->GetTensorShapeElementCount(info, &count));
  api->ReleaseTensorTypeAndShapeInfo(info);
  if (!error.empty()) return std::unexpected(error);
  if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
    return std::unexpected("the output is not a tensor of 32-bit floats");

  void* data = nullptr;
  error = take_error(api, api->GetTensorMutableData(output.value_, &data));
  if (!error.empty()) return std::unexpected(error);
  // An output with zero elements may have null data; values_ is then an empty span.
  if (count > 0 && !data) return std::unexpected("the output holds no data");
  // values_ points into memory owned by output.value_, so it is valid only while the OutputTensor
  // lives.
  output.values_ = {static_cast<const float*>(data), count};
  return output;
}

}  // namespace varnel::ppocr
