/*
 * Picks the address the telemetry code sends to, preferring a usable environment override over the
 * address compiled in.
 */
#include "telemetry/api_base.h"

#include "platform/paths.h"
#include "varnel-core/text.h"

namespace varnel::telemetry {

// The view points at a string literal, so it stays valid for the whole run.
std::string_view built_in_api_base_url() { return VARNEL_API_BASE_URL; }

std::string api_base_url() {
  if (auto value = platform::environment_variable("CORVALENT_API_BASE");
      value && is_valid_utf8(*value))
    return *value;
  return std::string(built_in_api_base_url());
}

}  // namespace varnel::telemetry
