// Whether analytics (usage events and crash reports) is allowed: the administrator's opt-out,
// decided once at start-up, and the process-wide flags that the crash hook and the settings
// command read.
//
// The administrator switches analytics off, whatever the user chooses, with a file named
// "no_analytics.txt" beside the executable (or the command that started it) or in the config
// folder, or with the policy value
// "DisableAnalytics" under "Software\Corvalent" in the user's or the machine's policy store
// (platform/policy_store.h).
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/policy_store.h"

namespace varnel::telemetry {

// Whether one stored "DisableAnalytics" value opts out. The type is matched without regard to
// case ("reg_dword" is REG_DWORD). Texts are prepared as the registry's are: trailing NULs
// dropped, inner NULs of a REG_MULTI_SZ as line feeds, trimmed, ASCII lower-cased. Text written
// by hand is read in any of these types: ASCII or UTF-8 (a UTF-8 byte-order mark in front is
// skipped), or UTF-16 behind its byte-order mark (`iconv -t UTF-16`).
//   REG_DWORD, REG_DWORD_BIG_ENDIAN: when its bytes, read as text, are a number (decimal,
//     hexadecimal after "0x", or a registry export's "dword:00000001"): that number is not 0;
//     "1", "on", "yes", "true": yes; "0", "off", "no", "false": no; otherwise 4 bytes that are
//     not 0 in the type's byte order.
//   REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ: the text, read as UTF-16LE or as the hand-written forms
//     above, is "1", "on", "yes" or "true", or a registry export's "dword:" number that is not 0.
// Anything else never opts out.
bool policy_value_opts_out(const platform::PolicyValue& value);

// What holds analytics off whatever the user chooses.
enum class OptOutSource {
  Marker,       // an entry named "no_analytics.txt"
  PolicyValue,  // "DisableAnalytics" in a policy store
};

// The administrator's opt-out: the marker "no_analytics.txt", its name in any letter case, as any
// entry (a file, a folder, a link, even one to nothing: whoever put it there meant to opt out)
// in one of `program_dirs` or in `telemetry_dir`; otherwise the value
// "DisableAnalytics" under the user's root, then the machine's (key and value names in any
// letter case, platform/policy_store.h): any stored form of it that opts out (an administrator
// may leave more than one) is enough. A stored form that is there but cannot be read (another
// owner's file of mode 0600, a FIFO, a link in a loop), or a key folder on the way that is there
// but cannot be looked into, opts out: it may say off. A root whose key or value is missing or
// says no gives no opt-out, so the next root is asked. Nothing when no opt-out is in force.
std::optional<OptOutSource> find_policy_opt_out(std::span<const std::filesystem::path> program_dirs,
                                                const std::filesystem::path& telemetry_dir,
                                                const platform::PolicyRoots& roots);
// Whether find_policy_opt_out finds one.
bool policy_opt_out(std::span<const std::filesystem::path> program_dirs,
                    const std::filesystem::path& telemetry_dir, const platform::PolicyRoots& roots);
// The same with at most one program folder.
bool policy_opt_out(const std::optional<std::filesystem::path>& executable_dir,
                    const std::filesystem::path& telemetry_dir, const platform::PolicyRoots& roots);

// The folders where the marker beside the program counts: the running executable's folder, and
// the folder of the command that started it when that is another (a link such as
// /usr/bin/varnel-desktop-app into /usr/lib/corvalent-varnel/). Either may be unknown.
std::vector<std::filesystem::path> program_dirs();

// Where start-up looked for the administrator's opt-out, kept for later looks while the program
// runs (the settings dialog, a switch-off). Set by start-up; any thread.
struct OptOutPlaces {
  std::vector<std::filesystem::path> program_dirs;
  std::filesystem::path telemetry_dir;
  platform::PolicyRoots roots;
};
void set_opt_out_places(OptOutPlaces places);

// The administrator's opt-out in force now: looked for again in the places start-up used; the one
// start-up found when it is gone since (it holds for the life of the process). Nothing before
// start-up set the places, unless the start-up flag is set.
std::optional<OptOutSource> opt_out_in_force();

// The process-wide flags. Both start false. `analytics_policy_off` becomes true only at start-up
// and never goes back; `analytics_enabled` follows the last decision. Readable from any thread,
// the crash hook's included.
bool analytics_policy_off();
bool analytics_enabled();
void set_analytics_policy_off();
// The same, remembering what holds it off (opt_out_in_force names it once the entry is gone).
void set_analytics_policy_off(OptOutSource source);
void set_analytics_enabled(bool enabled);

// The enabled rule: the analytics setting is not false (true or unset) and the administrator's
// opt-out was not found.
bool enabled_by_rule(std::optional<bool> analytics_setting);

}  // namespace varnel::telemetry
