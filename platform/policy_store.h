// The policy store: where an administrator (system-wide) or the user sets policy values that the
// programs read at start-up, in the shape of the Windows registry keys the desktop program was
// designed around.
//
// Each root is a folder: the user's is $XDG_CONFIG_HOME/corvalent-policy (default
// ~/.config/corvalent-policy), the machine's /etc/corvalent-policy. A key path with backslashes
// ("Software\Corvalent") is a sub-folder ("Software/Corvalent"). A value is one file named
// "<value name>.<type>" ("DisableAnalytics.REG_DWORD") holding the value's raw bytes exactly as
// the registry stores them (texts in UTF-16LE). Key and value names match in any letter case, as
// the registry's do ("software/corvalent/disableanalytics.reg_dword" is the same value). An
// administrator switches analytics off for every user with
//   printf '\001\000\000\000' > /etc/corvalent-policy/Software/Corvalent/DisableAnalytics.REG_DWORD
//
// Reads only; callable from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::platform {

struct PolicyRoots {
  std::optional<std::filesystem::path> current_user;  // nothing when no config folder is known
  std::optional<std::filesystem::path> local_machine;
};

// The two roots of this machine, as above.
PolicyRoots default_policy_roots();

// One stored value: its type name as in the file name ("REG_DWORD", "REG_SZ", "reg_sz", ...) and
// its bytes.
struct PolicyValue {
  std::string type;
  std::string bytes;
};

// An opened key: every readable folder below the root whose path spells the key, letters in any
// case ("Software/Corvalent" and "software/corvalent" may both be there), in path order.
struct PolicyKey {
  std::vector<std::filesystem::path> folders;
};

// The folders of `key_path` (backslash-separated) below `root` that are readable and searchable.
// Each part is matched without regard to ASCII letter case; a part that exists in the exact case
// is found even where its parent cannot be listed.
// Error: "policy key {folder} cannot be opened: {system error}", {folder} spelt as given, the
// error that of the exact spelling (or of the first folder found that cannot be read).
std::expected<PolicyKey, std::string> open_policy_key(const std::filesystem::path& root,
                                                      std::string_view key_path);

// A stored value is read only up to this size: anything longer is no value of ours, and a
// value is read at start-up, where a link to an endless device must not hold the program up.
inline constexpr std::uint64_t kMaxPolicyValueBytes = 1 << 20;

// Reads every stored form of the value `name` of an opened key: each file named "{name}.{type}" in
// any of the key's folders, the name and the type in any letter case (an administrator may leave
// one of each type, or write names in lower case), read whole, in path order. A file that cannot be
// read (a folder, a FIFO, a device, a file larger than kMaxPolicyValueBytes, no permission) is left
// out, so that it cannot hide a readable one; opening one never blocks.
// Error: "policy value {name} is not set" when no file names it; "policy value {name} cannot be
// read: {reason}" when none of them can be read (the reason of the first in path order,
// e.g. "Is a directory (os error 21)", "not a regular file", "the file is larger than 1 MiB") or
// no folder of the key can be listed.
std::expected<std::vector<PolicyValue>, std::string> read_policy_values(const PolicyKey& key,
                                                                        std::string_view name);

}  // namespace varnel::platform
