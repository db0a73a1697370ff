// The content-security policy both shells send with the UI's files: the page may load only its
// own scripts, styles and images (the previews come from the same origin under /asset/), inline
// styles, and data: images.
#pragma once

#include <string_view>

namespace varnel::desktop {

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' app: data:";

}  // namespace varnel::desktop
