#include "platform/unicode.h"

#include <locale.h>
#include <wctype.h>

namespace varnel::platform {

bool is_alphanumeric(char32_t code_point) {
  if (code_point < 0x80) {
    return (code_point >= '0' && code_point <= '9') || (code_point >= 'a' && code_point <= 'z') ||
           (code_point >= 'A' && code_point <= 'Z');
  }
  // glibc's built-in C.UTF-8 carries the Unicode classes whatever locale the user chose.
  static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  if (unicode == locale_t{}) return false;
  return iswalnum_l(static_cast<wint_t>(code_point), unicode) != 0;
}

}  // namespace varnel::platform
