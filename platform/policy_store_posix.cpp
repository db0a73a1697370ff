#include "platform/policy_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/files.h"
#include "platform/paths.h"

namespace varnel::platform {

PolicyRoots default_policy_roots() {
  PolicyRoots roots;
  if (auto config = roaming_data_dir()) roots.current_user = *config / "corvalent-policy";
  roots.local_machine = std::filesystem::path("/etc/corvalent-policy");
  return roots;
}

std::expected<std::filesystem::path, std::string> open_policy_key(const std::filesystem::path& root,
                                                                  std::string_view key_path) {
  std::filesystem::path folder = root;
  std::size_t start = 0;
  while (start <= key_path.size()) {
    const std::size_t end = std::min(key_path.find('\\', start), key_path.size());
    const std::string_view part = key_path.substr(start, end - start);
    if (!part.empty()) folder /= std::string(part);
    start = end + 1;
  }
  auto refuse = [&](int code) {
    return std::unexpected("policy key " + folder.string() +
                           " cannot be opened: " + system_error_text(code));
  };
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return refuse(error ? error.value() : ENOTDIR);
  // Readable and searchable: what opening a key for reading asks of the registry.
  if (access(folder.c_str(), R_OK | X_OK) != 0) return refuse(errno);
  return folder;
}

std::expected<PolicyValue, std::string> read_policy_value(const std::filesystem::path& key,
                                                          std::string_view name) {
  const std::string prefix = std::string(name) + ".";
  std::optional<std::filesystem::path> found;
  std::string type;
  std::error_code error;
  for (std::filesystem::directory_iterator it(key, error), end; !error && it != end;
       it.increment(error)) {
    const std::string file = it->path().filename().string();
    if (!file.starts_with(prefix)) continue;
    const std::string rest = file.substr(prefix.size());
    if (rest.empty() || rest.find('.') != std::string::npos) continue;  // another value's name
    if (found) return std::unexpected("policy value " + std::string(name) + " is stored twice");
    found = it->path();
    type = rest;
  }
  if (error)
    return std::unexpected("policy value " + std::string(name) +
                           " cannot be read: " + system_error_text(error.value()));
  if (!found) return std::unexpected("policy value " + std::string(name) + " is not set");

  auto unreadable = [&](int code) {
    return std::unexpected("policy value " + std::string(name) +
                           " cannot be read: " + system_error_text(code));
  };
  const int fd = ::open(found->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return unreadable(errno);
  PolicyValue value{type, {}};
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int code = errno;  // EISDIR for a folder of the value's name
      ::close(fd);
      return unreadable(code);
    }
    if (n == 0) break;
    value.bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return value;
}

}  // namespace varnel::platform
