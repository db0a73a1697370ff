// Unicode character classes that the standard library leaves to the system's tables.
#pragma once

namespace varnel::platform {

// True for letters and digits of any script (alphabetic or numeric characters), independent of
// the user's locale settings.
bool is_alphanumeric(char32_t code_point);

}  // namespace varnel::platform
