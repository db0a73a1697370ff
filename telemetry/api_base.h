// The address of the maker's web API, which receives usage events ("/api/telemetry"), crash
// reports ("/api/crash") and answers the update check.
#pragma once

#include <string>
#include <string_view>

namespace varnel::telemetry {

// The built-in address, set when the program is built (CMake cache variable VARNEL_API_BASE_URL).
// Its default, https://api.corvalent.example, lies in a reserved domain that never resolves, so a
// build sends nothing anywhere until the maker sets the real address.
std::string_view built_in_api_base_url();

// CORVALENT_API_BASE exactly as set (no trimming, no check, an empty value stays empty) when it
// is set and valid UTF-8, else the built-in address. Reads the environment at every call.
std::string api_base_url();

}  // namespace varnel::telemetry
