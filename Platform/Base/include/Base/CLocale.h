// The C locale, for text that a program reads and writes by a fixed rule
// (a point as the decimal mark) whatever locale the process has set: Qt
// sets the user's at start, and the C library's number formatting and
// parsing would follow it ("48,0" under de_DE, and "0.5" read as 0).
#pragma once

#include <locale.h>

namespace base {

// The C locale object; lives for the whole process. Null only when the C
// library cannot make one (out of memory), in which case the thread's own
// locale is used.
inline locale_t CLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  return locale;
}

// The calling thread formats and parses in the C locale for the life of the
// scope (uselocale is per thread, so other threads are not touched).
class CLocaleScope {
 public:
  CLocaleScope() : fPrevious(CLocale() != locale_t{} ? uselocale(CLocale()) : locale_t{}) {}
  ~CLocaleScope() {
    if (fPrevious != locale_t{}) uselocale(fPrevious);
  }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  locale_t fPrevious;
};

}  // namespace base
