#include "varnel-core/text.h"

namespace varnel {

CodePoint decode_utf8_at(std::string_view, std::size_t) { return {0xFFFD, 1}; }
bool is_white_space(char32_t) { return false; }
std::size_t white_space_length_at(std::string_view, std::size_t) { return 0; }
std::string_view trim_start(std::string_view text) { return text; }
std::string_view trim_end(std::string_view text) { return text; }
std::string_view trim(std::string_view text) { return text; }
std::vector<std::string_view> split_white_space(std::string_view) { return {}; }
std::string ascii_lower(std::string_view text) { return std::string(text); }
char ascii_lower(char c) { return c; }

}  // namespace varnel
