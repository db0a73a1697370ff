// The policy store: where an administrator (system-wide) or the user sets policy values that the
// programs read at start-up, in the shape of the Windows registry keys the desktop program was
// designed around.
//
// Each root is a folder: the user's is $XDG_CONFIG_HOME/corvalent-policy (default
// ~/.config/corvalent-policy), the machine's /etc/corvalent-policy. A key path with backslashes
// ("Software\Corvalent") is a sub-folder ("Software/Corvalent"). A value is one file named
// "<value name>.<type>" ("DisableAnalytics.REG_DWORD") holding the value's raw bytes exactly as
// the registry stores them (texts in UTF-16LE). An administrator switches analytics off for
// every user with
//   printf '\001\000\000\000' > /etc/corvalent-policy/Software/Corvalent/DisableAnalytics.REG_DWORD
//
// Reads only; callable from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace varnel::platform {

struct PolicyRoots {
  std::optional<std::filesystem::path> current_user;  // nothing when no config folder is known
  std::optional<std::filesystem::path> local_machine;
};

// The two roots of this machine, as above.
PolicyRoots default_policy_roots();

// One stored value: its type name as in the file name ("REG_DWORD", "REG_SZ", ...) and its bytes.
struct PolicyValue {
  std::string type;
  std::string bytes;
};

// The folder of `key_path` (backslash-separated) below `root`, when it is a readable folder.
// Error: "policy key {folder} cannot be opened: {system error}".
std::expected<std::filesystem::path, std::string> open_policy_key(const std::filesystem::path& root,
                                                                  std::string_view key_path);

// Reads the value `name` of an opened key, whole.
// Error: "policy value {name} is not set" when no file names it; "policy value {name} is stored
// twice" for two files of one name (two types); "policy value {name} cannot be read: {system
// error}" when the file cannot be read (a folder, no permission).
std::expected<PolicyValue, std::string> read_policy_value(const std::filesystem::path& key,
                                                          std::string_view name);

}  // namespace varnel::platform
