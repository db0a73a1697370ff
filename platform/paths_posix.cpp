#include "platform/paths.h"

#include <pwd.h>
#include <sys/auxv.h>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>
#include <string_view>
#include <system_error>

#include "platform/read_file.h"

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

bool is_folder(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

// The folder of the XDG_DOCUMENTS_DIR line of user-dirs.dirs: a shell assignment of "$HOME/..."
// or of an absolute path in double quotes (the only forms xdg-user-dirs writes).
std::optional<std::filesystem::path> user_dirs_documents(const std::filesystem::path& home) {
  const auto config = roaming_data_dir();
  if (!config) return std::nullopt;
  // A small file of the user's: whatever sits at its path must not hold the save dialog up.
  auto contents = read_bounded_file(*config / "user-dirs.dirs", 64 * 1024);
  if (!contents) return std::nullopt;
  std::istringstream file(*contents);
  constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=\"";
  std::optional<std::filesystem::path> found;
  for (std::string line; std::getline(file, line);) {
    const std::string_view text(line);
    if (!text.starts_with(kKey) || !text.ends_with('"') || text.size() < kKey.size() + 1) continue;
    const std::string_view value = text.substr(kKey.size(), text.size() - kKey.size() - 1);
    if (value.starts_with("$HOME/")) found = home / std::string(value.substr(6));
    else if (value == "$HOME") found = home;
    else if (value.starts_with('/')) found = std::filesystem::path(std::string(value));
  }
  return found;
}

}  // namespace

std::optional<std::filesystem::path> documents_dir() {
  if (auto value = environment_variable("XDG_DOCUMENTS_DIR");
      value && !value->empty() && (*value)[0] == '/' && is_folder(*value))
    return std::filesystem::path(*value);
  const auto home = home_dir();
  if (!home) return std::nullopt;
  if (auto named = user_dirs_documents(*home); named && is_folder(*named)) return named;
  return home;
}

bool can_write_folder(const std::filesystem::path& folder) {
  return !folder.empty() && is_folder(folder) && access(folder.c_str(), W_OK) == 0;
}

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
