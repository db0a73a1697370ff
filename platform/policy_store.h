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
// its bytes, or why they cannot be read ("Permission denied (os error 13)", "not a regular
// file", "the file is larger than 1 MiB", ...).
struct PolicyValue {
  std::string type;
  std::expected<std::string, std::string> bytes;
};

// Why a key or a value gives nothing. `present`: something is stored there that this user cannot
// read (a key folder that cannot be searched or listed, such as one an administrator made under
// a umask of 077), as opposed to nothing being there at all.
struct PolicyError {
  std::string message;
  bool present = false;
};

// An opened key: every readable folder below the root whose path spells the key, letters in any
// case ("Software/Corvalent" and "software/corvalent" may both be there), in path order.
struct PolicyKey {
  std::vector<std::filesystem::path> folders;
  // Some folder on the way to the key, or of the key, is there but cannot be searched or
  // listed: what it holds is unknown.
  bool some_unreadable = false;
};

// The folders of `key_path` (backslash-separated) below `root` that are readable and searchable.
// Each part is matched without regard to ASCII letter case; a part that exists in the exact case
// is found even where its parent cannot be listed.
// Error: "policy key {folder} cannot be opened: {system error}", {folder} spelt as given, the
// error that of the exact spelling (or of the first folder found that cannot be read); `present`
// when a folder on the way (the root included) is there but cannot be searched or listed.
std::expected<PolicyKey, PolicyError> open_policy_key(const std::filesystem::path& root,
                                                      std::string_view key_path);

// A stored value is read only up to this size: anything longer is no value of ours, and a
// value is read at start-up, where a link to an endless device must not hold the program up.
inline constexpr std::uint64_t kMaxPolicyValueBytes = 1 << 20;

// Reads every stored form of the value `name` of an opened key: each entry named "{name}.{type}"
// in any of the key's folders, the name and the type in any letter case (an administrator may
// leave one of each type, or write names in lower case), read whole, in path order. An entry
// that cannot be read (a folder, a FIFO, a device, a link to nothing or in a loop, a file larger
// than kMaxPolicyValueBytes, no permission) is listed with the reason instead of its bytes;
// opening one never blocks.
// Error: "policy value {name} is not set" when no entry names it; "policy value {name} cannot be
// read: {reason}" (`present`) when no folder of the key can be listed.
std::expected<std::vector<PolicyValue>, PolicyError> read_policy_values(const PolicyKey& key,
                                                                        std::string_view name);

}  // namespace varnel::platform
