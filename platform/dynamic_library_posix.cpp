/*
 * Loads shared libraries through dlopen and closes each handle with dlclose when its owner goes; a
 * move hands the handle over and leaves the source empty, so symbol on it returns nullptr.
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>

#include <utility>

namespace varnel::platform {

std::expected<DynamicLibrary, std::string> DynamicLibrary::open(const std::string& path,
                                                                SymbolScope scope) {
  // RTLD_NOW resolves every reference at load, so a library lacking one fails here rather than at
  // a later call.
  int flags = RTLD_NOW | RTLD_LOCAL;
#if !defined(VARNEL_SANITIZE)
  // AddressSanitizer refuses RTLD_DEEPBIND outright, so sanitizer builds load without it.
  if (scope == SymbolScope::DeepBind) flags |= RTLD_DEEPBIND;
#else
  (void)scope;
#endif
  void* handle = dlopen(path.c_str(), flags);
  if (!handle) {
    const char* message = dlerror();
    // With no loader message, the path itself names what failed.
    return std::unexpected(std::string(message ? message : path + ": could not be loaded"));
  }
  return DynamicLibrary(handle);
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    if (handle_) dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

DynamicLibrary::~DynamicLibrary() {
  if (handle_) dlclose(handle_);
}

void* DynamicLibrary::symbol(const char* name) const {
  return handle_ ? dlsym(handle_, name) : nullptr;
}

}  // namespace varnel::platform
