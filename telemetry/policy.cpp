#include "telemetry/policy.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "varnel-core/text.h"

namespace varnel::telemetry {

namespace {

constexpr std::string_view kMarker = "no_analytics.txt";
constexpr std::string_view kPolicyKey = "Software\\Corvalent";
constexpr std::string_view kPolicyValue = "DisableAnalytics";

// Plain flags in spirit: written on the UI thread, read by a crash on any thread; atomics only so
// that the read is defined.
std::atomic<bool> g_policy_off{false};
std::atomic<bool> g_enabled{false};
// What start-up found (an OptOutSource + 1; 0: nothing).
std::atomic<int> g_found_at_start{0};

std::mutex g_places_mutex;
std::optional<OptOutPlaces> g_places;

// Trailing NULs dropped, in a list the inner NULs as line feeds, trimmed, ASCII lower-cased.
std::string prepared_text(std::string text, bool list) {
  while (!text.empty() && text.back() == '\0') text.pop_back();
  if (list)
    for (char& c : text)
      if (c == '\0') c = '\n';
  return ascii_lower(trim(text));
}

// The bytes as the registry keeps text: UTF-16 little-endian. A byte-order mark in front (what
// `iconv -t UTF-16` writes) is skipped and, as FE FF, reads the rest big-endian.
std::string registry_text(std::string_view bytes, bool list) {
  bool big_endian = false;
  if (bytes.starts_with("\xFF\xFE")) {
    bytes.remove_prefix(2);
  } else if (bytes.starts_with("\xFE\xFF")) {
    bytes.remove_prefix(2);
    big_endian = true;
  }
  std::u16string units;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto first = static_cast<unsigned char>(bytes[i]);
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    units += static_cast<char16_t>(big_endian ? (first << 8 | second) : (first | second << 8));
  }
  std::string text;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      append_utf8(text, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      append_utf8(text, 0xFFFD);
    } else {
      append_utf8(text, unit);
    }
  }
  if (bytes.size() % 2 != 0) append_utf8(text, 0xFFFD);  // a cut-off last unit
  return prepared_text(std::move(text), list);
}

// The bytes as ASCII or UTF-8 text, as `echo` or an editor leaves them; a UTF-8 byte-order mark
// in front (Notepad writes one) is not part of the text.
std::string plain_text(std::string_view bytes, bool list) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  return prepared_text(std::string(bytes), list);
}

bool has_utf16_mark(std::string_view bytes) {
  return bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
}

bool says_on(std::string_view text) {
  return text == "1" || text == "on" || text == "yes" || text == "true";
}

bool says_off(std::string_view text) {
  return text == "0" || text == "off" || text == "no" || text == "false";
}

// A number written as text, as `echo 1 > DisableAnalytics.REG_DWORD` leaves it: decimal
// digits, hexadecimal after "0x", or the form of a registry export, "dword:" and up to eight
// hexadecimal digits ("dword:00000001"); whether it is other than 0. Nothing for any other text.
std::optional<bool> text_number_not_zero(std::string_view text) {
  constexpr std::string_view kExportForm = "dword:";
  const bool exported = text.starts_with(kExportForm);
  if (exported) {
    text.remove_prefix(kExportForm.size());
    if (text.size() > 8) return std::nullopt;
  }
  const bool hex = exported || (text.size() > 2 && text.starts_with("0x"));
  if (hex && !exported) text.remove_prefix(2);
  if (text.empty()) return std::nullopt;
  bool not_zero = false;
  for (const char c : text) {
    const bool digit = (c >= '0' && c <= '9') || (hex && c >= 'a' && c <= 'f');
    if (!digit) return std::nullopt;
    if (c != '0') not_zero = true;
  }
  return not_zero;
}

// Any entry at all: a file, a folder, a FIFO, a link whether or not it leads anywhere.
bool is_entry(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// Equal but for the case of ASCII letters.
bool same_letters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

// The marker in `folder`, its name in any letter case ("NO_ANALYTICS.TXT"), as any kind of
// entry. The exact spelling needs only the right to search the folder, the others to list it.
bool has_marker(const std::filesystem::path& folder) {
  if (is_entry(folder / kMarker)) return true;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (same_letters(it->path().filename().string(), kMarker)) return true;
  }
  return false;
}

// The types whose value can say off: one of them stored but unreadable may say it.
bool can_opt_out(std::string_view type) {
  return type == "reg_dword" || type == "reg_dword_big_endian" || type == "reg_sz" ||
         type == "reg_expand_sz" || type == "reg_multi_sz";
}

}  // namespace

bool policy_value_opts_out(const platform::PolicyValue& value) {
  const std::string type = ascii_lower(value.type);
  // Stored, but not to be read by this user (an administrator's umask of 077, another owner, a
  // FIFO or a link in a loop): what it says is unknown, and it was put there to say off.
  if (!value.bytes) return can_opt_out(type);
  const std::string& b = *value.bytes;
  const bool list = type == "reg_multi_sz";
  // Besides the registry's own forms, the text an administrator leaves by hand in any of these
  // types: ASCII or UTF-8 text, or UTF-16 text behind its byte-order mark, read alike.
  std::vector<std::string> texts = {plain_text(b, list)};
  if (has_utf16_mark(b)) texts.push_back(registry_text(b, list));
  auto byte = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(b[i])); };
  if (type == "reg_dword" || type == "reg_dword_big_endian") {
    // A value that reads as a number or a yes/no word was written as text, whatever its length
    // ("0x0\n" is four bytes, and no administrator meant it as the number 0x0A307830).
    for (const std::string& text : texts) {
      if (const auto number = text_number_not_zero(text)) return *number;
      if (says_on(text)) return true;
      if (says_off(text)) return false;
    }
    if (b.size() != 4) return false;
    const std::uint32_t number =
        type == "reg_dword" ? (byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24)
                            : (byte(3) | byte(2) << 8 | byte(1) << 16 | byte(0) << 24);
    return number != 0;
  }
  if (type == "reg_sz" || type == "reg_expand_sz" || type == "reg_multi_sz") {
    if (!has_utf16_mark(b)) texts.push_back(registry_text(b, list));
    for (const std::string& text : texts) {
      if (says_on(text)) return true;
      // The export form names a number whatever type the file was given; a bare "2" is no "on".
      if (text.starts_with("dword:") && text_number_not_zero(text).value_or(false)) return true;
    }
  }
  return false;
}

std::optional<OptOutSource> find_policy_opt_out(std::span<const std::filesystem::path> program_dirs,
                                                const std::filesystem::path& telemetry_dir,
                                                const platform::PolicyRoots& roots) {
  for (const std::filesystem::path& folder : program_dirs)
    if (has_marker(folder)) return OptOutSource::Marker;
  if (has_marker(telemetry_dir.empty() ? std::filesystem::path(".") : telemetry_dir))
    return OptOutSource::Marker;
  constexpr auto kValue = OptOutSource::PolicyValue;
  for (const auto& root : {roots.current_user, roots.local_machine}) {
    if (!root) continue;
    auto key = platform::open_policy_key(*root, kPolicyKey);
    // A key folder that is there but cannot be looked into may hold the value: `mkdir -p` and
    // `printf > value` as root under a umask of 027 or 077 leave just that.
    if (!key) {
      if (key.error().present) return kValue;
      continue;
    }
    if (key->some_unreadable) return kValue;
    auto values = platform::read_policy_values(*key, kPolicyValue);
    if (!values) {
      if (values.error().present) return kValue;
      continue;
    }
    for (const platform::PolicyValue& value : *values)
      if (policy_value_opts_out(value)) return kValue;
  }
  return std::nullopt;
}

bool policy_opt_out(std::span<const std::filesystem::path> program_dirs,
                    const std::filesystem::path& telemetry_dir, const platform::PolicyRoots& roots) {
  return find_policy_opt_out(program_dirs, telemetry_dir, roots).has_value();
}

bool policy_opt_out(const std::optional<std::filesystem::path>& executable_dir,
                    const std::filesystem::path& telemetry_dir, const platform::PolicyRoots& roots) {
  std::vector<std::filesystem::path> folders;
  if (executable_dir) folders.push_back(*executable_dir);
  return policy_opt_out(folders, telemetry_dir, roots);
}

std::vector<std::filesystem::path> program_dirs() {
  std::vector<std::filesystem::path> folders;
  if (auto executable = platform::executable_path(); executable && executable->has_parent_path())
    folders.push_back(executable->parent_path());
  // The command may be a link into the program's folder (/usr/bin/varnel-desktop-app into
  // /usr/lib/corvalent-varnel/): a marker beside either counts.
  if (auto command = platform::launch_command_path(); command && command->has_parent_path()) {
    if (folders.empty() || command->parent_path() != folders.front())
      folders.push_back(command->parent_path());
  }
  return folders;
}

void set_opt_out_places(OptOutPlaces places) {
  std::lock_guard lock(g_places_mutex);
  g_places = std::move(places);
}

std::optional<OptOutSource> opt_out_in_force() {
  std::optional<OptOutPlaces> places;
  {
    std::lock_guard lock(g_places_mutex);
    places = g_places;
  }
  if (places)
    if (auto found = find_policy_opt_out(places->program_dirs, places->telemetry_dir, places->roots))
      return found;
  if (!analytics_policy_off()) return std::nullopt;
  const int at_start = g_found_at_start.load(std::memory_order_relaxed);
  return at_start == 0 ? OptOutSource::PolicyValue : static_cast<OptOutSource>(at_start - 1);
}

void set_analytics_policy_off(OptOutSource source) {
  g_found_at_start.store(static_cast<int>(source) + 1, std::memory_order_relaxed);
  set_analytics_policy_off();
}

bool analytics_policy_off() { return g_policy_off.load(std::memory_order_relaxed); }
bool analytics_enabled() { return g_enabled.load(std::memory_order_relaxed); }
void set_analytics_policy_off() { g_policy_off.store(true, std::memory_order_relaxed); }
void set_analytics_enabled(bool enabled) { g_enabled.store(enabled, std::memory_order_relaxed); }

bool enabled_by_rule(std::optional<bool> analytics_setting) {
  return analytics_setting.value_or(true) && !analytics_policy_off();
}

}  // namespace varnel::telemetry
