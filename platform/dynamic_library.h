// Shared libraries loaded at run time (PDFium, ONNX Runtime). The library stays loaded for
// as long as the DynamicLibrary lives; symbols taken from it must not outlive it.
#pragma once

#include <expected>
#include <string>

namespace varnel::platform {

enum class SymbolScope {
  Global,    // resolve the library's own symbols through the process first (the default)
  DeepBind,  // prefer the library's own copies of symbols it shares with the process
};

class DynamicLibrary {
 public:
  // Loads the library at `path` (a file name alone uses the system search).
  // Error: the loader's own message, e.g. "libfoo.so: cannot open shared object file".
  static std::expected<DynamicLibrary, std::string> open(const std::string& path,
                                                         SymbolScope scope = SymbolScope::Global);

  DynamicLibrary(DynamicLibrary&& other) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  ~DynamicLibrary();

  // The address of `name`, or nullptr when the library does not export it.
  void* symbol(const char* name) const;

  // Stores function `name` in `out` (nullptr when the library does not export it) and, when it
  // is missing and `first_missing` is still empty, records its name there: binding a whole API
  // then reports the first entry point the library lacks.
  template <typename Function>
  void resolve(const char* name, Function& out, std::string& first_missing) const {
    out = reinterpret_cast<Function>(symbol(name));
    if (!out && first_missing.empty()) first_missing = name;
  }

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

}  // namespace varnel::platform
