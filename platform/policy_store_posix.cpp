#include "platform/policy_store.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/read_file.h"

namespace varnel::platform {
namespace {

// Equal but for the case of ASCII letters, as registry names compare.
bool same_letters(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
           return lower(x) == lower(y);
         });
}

// The entries of `folder` named `name` in any letter case. The exact spelling is tried by itself
// too: it needs only the right to search the folder, not to list it.
std::vector<std::filesystem::path> entries_named(const std::filesystem::path& folder,
                                                 const std::string& name) {
  std::vector<std::filesystem::path> found;
  std::error_code error;
  if (std::filesystem::exists(folder / name, error)) found.push_back(folder / name);
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    const std::string entry = it->path().filename().string();
    if (entry != name && same_letters(entry, name)) found.push_back(it->path());
  }
  return found;
}

}  // namespace

PolicyRoots default_policy_roots() {
  PolicyRoots roots;
  if (auto config = roaming_data_dir()) roots.current_user = *config / "corvalent-policy";
  roots.local_machine = std::filesystem::path("/etc/corvalent-policy");
  return roots;
}

std::expected<PolicyKey, PolicyError> open_policy_key(const std::filesystem::path& root,
                                                      std::string_view key_path) {
  std::filesystem::path spelt = root;  // the key as given, for the error text
  std::vector<std::filesystem::path> folders = {root};
  // A folder on the way that is there but cannot be looked into: what it holds is unknown.
  bool blocked = false;
  std::size_t start = 0;
  while (start <= key_path.size()) {
    const std::size_t end = std::min(key_path.find('\\', start), key_path.size());
    const std::string part(key_path.substr(start, end - start));
    start = end + 1;
    if (part.empty()) continue;
    spelt /= part;
    std::vector<std::filesystem::path> next;
    for (const auto& folder : folders) {
      if (access(folder.c_str(), X_OK) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) blocked = true;
        continue;
      }
      std::vector<std::filesystem::path> found = entries_named(folder, part);
      // Without the right to list it only the exact spelling can be found; another may be there.
      if (access(folder.c_str(), R_OK) != 0 &&
          std::find(found.begin(), found.end(), folder / part) == found.end())
        blocked = true;
      std::erase_if(found, [](const std::filesystem::path& path) {
        std::error_code error;
        return !std::filesystem::is_directory(path, error);  // a link to a folder counts
      });
      next.insert(next.end(), found.begin(), found.end());
    }
    folders = std::move(next);
  }
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());

  auto refuse = [&](const std::filesystem::path& folder, int code) {
    return std::unexpected(PolicyError{
        "policy key " + folder.string() + " cannot be opened: " + system_error_text(code),
        blocked});
  };
  if (folders.empty()) {
    std::error_code error;
    (void)std::filesystem::is_directory(spelt, error);
    return refuse(spelt, error ? error.value() : ENOTDIR);
  }
  PolicyKey key;
  std::optional<std::pair<std::filesystem::path, int>> first_failure;
  for (auto& folder : folders) {
    // Readable and searchable: what opening a key for reading asks of the registry.
    if (access(folder.c_str(), R_OK | X_OK) == 0) {
      key.folders.push_back(std::move(folder));
    } else {
      blocked = true;
      if (!first_failure) first_failure.emplace(folder, errno);
    }
  }
  key.some_unreadable = blocked;
  if (key.folders.empty()) return refuse(first_failure->first, first_failure->second);
  return key;
}

std::expected<std::vector<PolicyValue>, PolicyError> read_policy_values(const PolicyKey& key,
                                                                        std::string_view name) {
  std::vector<std::filesystem::path> files;
  std::optional<int> listing_failure;
  std::size_t listed = 0;
  for (const auto& folder : key.folders) {
    std::error_code error;
    std::vector<std::filesystem::path> found;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
      const std::string file = it->path().filename().string();
      if (file.size() <= name.size() + 1 || file[name.size()] != '.' ||
          !same_letters(std::string_view(file).substr(0, name.size()), name))
        continue;
      if (file.find('.', name.size() + 1) != std::string::npos) continue;  // another value's name
      found.push_back(it->path());
    }
    if (error) {
      if (!listing_failure) listing_failure = error.value();
      continue;
    }
    ++listed;
    files.insert(files.end(), found.begin(), found.end());
  }
  if (listed == 0 && listing_failure)
    return std::unexpected(PolicyError{"policy value " + std::string(name) +
                                           " cannot be read: " + system_error_text(*listing_failure),
                                       true});
  if (files.empty())
    return std::unexpected(PolicyError{"policy value " + std::string(name) + " is not set"});
  std::sort(files.begin(), files.end());

  std::vector<PolicyValue> values;
  for (const auto& file : files) {
    auto bytes = read_bounded_file(file, kMaxPolicyValueBytes);
    PolicyValue value{file.filename().string().substr(name.size() + 1), std::string()};
    if (bytes) value.bytes = std::move(*bytes);
    else value.bytes = std::unexpected(std::move(bytes.error().message));
    values.push_back(std::move(value));
  }
  return values;
}

}  // namespace varnel::platform
