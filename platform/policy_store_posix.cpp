#include "platform/policy_store.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/read_file.h"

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

std::expected<std::vector<PolicyValue>, std::string> read_policy_values(
    const std::filesystem::path& key, std::string_view name) {
  const std::string prefix = std::string(name) + ".";
  const auto unreadable = [&](const std::string& reason) {
    return std::unexpected("policy value " + std::string(name) + " cannot be read: " + reason);
  };
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (std::filesystem::directory_iterator it(key, error), end; !error && it != end;
       it.increment(error)) {
    const std::string file = it->path().filename().string();
    if (!file.starts_with(prefix)) continue;
    const std::string rest = file.substr(prefix.size());
    if (rest.empty() || rest.find('.') != std::string::npos) continue;  // another value's name
    files.push_back(it->path());
  }
  if (error) return unreadable(system_error_text(error.value()));
  if (files.empty()) return std::unexpected("policy value " + std::string(name) + " is not set");
  std::sort(files.begin(), files.end());

  std::vector<PolicyValue> values;
  std::optional<std::string> first_failure;
  for (const auto& file : files) {
    auto bytes = read_bounded_file(file, kMaxPolicyValueBytes);
    if (!bytes) {
      if (!first_failure) first_failure = bytes.error().message;
      continue;
    }
    values.push_back({file.filename().string().substr(prefix.size()), std::move(*bytes)});
  }
  if (values.empty()) return unreadable(*first_failure);
  return values;
}

}  // namespace varnel::platform
