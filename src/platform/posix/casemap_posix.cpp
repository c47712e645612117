#include "platform/casemap.h"

#include <locale.h>
#include <wctype.h>

namespace varnok::platform::casemap {
namespace {

// The C.UTF-8 locale's case table, loaded once; it exists on every glibc
// since 2.35.
locale_t Utf8Locale() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

char32_t ToLower(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + ('a' - 'A') : r;
  if (locale_t loc = Utf8Locale()) return static_cast<char32_t>(towlower_l(static_cast<wint_t>(r), loc));
  if (r == 0x130) return 'i';
  if (r == 0x212A) return 'k';
  return r;
}

}  // namespace varnok::platform::casemap
