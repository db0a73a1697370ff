#include "platform/paths.h"

#include <pwd.h>
#include <sys/auxv.h>
#include <stdlib.h>
#include <unistd.h>

#include <system_error>

namespace varnel::platform {
namespace {

std::optional<std::filesystem::path> home_dir() {
  if (auto home = environment_variable("HOME"); home && !home->empty()) return *home;
  // No HOME (a service started with an empty environment): ask the user database.
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && *entry->pw_dir)
    return std::filesystem::path(entry->pw_dir);
  return std::nullopt;
}

std::optional<std::filesystem::path> xdg_dir(const char* variable, const char* fallback) {
  // An empty or relative value is invalid by the XDG rules and means "use the default".
  if (auto value = environment_variable(variable); value && !value->empty() && (*value)[0] == '/')
    return std::filesystem::path(*value);
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / fallback;
}

}  // namespace

std::optional<std::filesystem::path> executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || path.empty()) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> launch_command_path() {
  // The file name given to execve, kept by the kernel for the life of the process; a command
  // found on PATH arrives here as the full path the shell or the launcher found.
  const auto* name = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  if (!name || name[0] == '\0') return std::nullopt;
  std::error_code error;
  auto path = std::filesystem::absolute(name, error);
  if (error) return std::nullopt;
  return path;
}

std::optional<std::string> environment_variable(const std::string& name) {
  const char* value = getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

void set_environment_variable(const std::string& name, const std::string& value) {
  setenv(name.c_str(), value.c_str(), 1);
}

void unset_environment_variable(const std::string& name) { unsetenv(name.c_str()); }

std::optional<std::filesystem::path> roaming_data_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

std::optional<std::filesystem::path> local_data_dir() {
  return xdg_dir("XDG_DATA_HOME", ".local/share");
}

}  // namespace varnel::platform
