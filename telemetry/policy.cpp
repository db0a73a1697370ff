#include "telemetry/policy.h"

#include <atomic>
#include <cstdint>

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

std::string registry_text(const std::string& bytes, bool list) {
  std::u16string units;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                   (static_cast<unsigned char>(bytes[i + 1]) << 8));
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
  while (!text.empty() && text.back() == '\0') text.pop_back();
  if (list)
    for (char& c : text)
      if (c == '\0') c = '\n';
  return ascii_lower(trim(text));
}

bool is_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);  // follows a link to its file
}

}  // namespace

bool policy_value_opts_out(const platform::PolicyValue& value) {
  const std::string& b = value.bytes;
  auto byte = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(b[i])); };
  if (value.type == "REG_DWORD" && b.size() == 4)
    return (byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24) != 0;
  if (value.type == "REG_DWORD_BIG_ENDIAN" && b.size() == 4)
    return (byte(3) | byte(2) << 8 | byte(1) << 16 | byte(0) << 24) != 0;
  if (value.type == "REG_SZ" || value.type == "REG_EXPAND_SZ" || value.type == "REG_MULTI_SZ") {
    const std::string text = registry_text(b, value.type == "REG_MULTI_SZ");
    return text == "1" || text == "on" || text == "yes" || text == "true";
  }
  return false;
}

bool policy_opt_out(const std::optional<std::filesystem::path>& executable_dir,
                    const std::filesystem::path& telemetry_dir, const platform::PolicyRoots& roots) {
  if (executable_dir && is_file(*executable_dir / kMarker)) return true;
  if (is_file(telemetry_dir / kMarker)) return true;
  for (const auto& root : {roots.current_user, roots.local_machine}) {
    if (!root) continue;
    auto key = platform::open_policy_key(*root, kPolicyKey);
    if (!key) continue;
    auto value = platform::read_policy_value(*key, kPolicyValue);
    if (value && policy_value_opts_out(*value)) return true;
  }
  return false;
}

bool analytics_policy_off() { return g_policy_off.load(std::memory_order_relaxed); }
bool analytics_enabled() { return g_enabled.load(std::memory_order_relaxed); }
void set_analytics_policy_off() { g_policy_off.store(true, std::memory_order_relaxed); }
void set_analytics_enabled(bool enabled) { g_enabled.store(enabled, std::memory_order_relaxed); }

bool enabled_by_rule(std::optional<bool> analytics_setting) {
  return analytics_setting.value_or(true) && !analytics_policy_off();
}

}  // namespace varnel::telemetry
