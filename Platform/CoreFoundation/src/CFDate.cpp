// Dates: seconds since 2001-01-01 00:00:00 UTC.

#include "CFObjects.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace cf {

// Wraps a time in seconds as an immutable-looking value object with equality, hashing and a UTC
// description, and reads the system clock on the same scale. Conversions to and from Unix time go
// through kCFAbsoluteTimeIntervalSince1970.
bool Date::CFInternalEqual(CFTypeRef other) const { return fTime == static_cast<const Date*>(other)->fTime; }

CFHashCode Date::CFInternalHash() const {
  double t = fTime == 0 ? 0.0 : fTime;  // -0 and 0 are the same moment
  return HashBytes(&t, sizeof t);
}

void Date::CFInternalDescribe(std::string& out, int) const {
  // Rounds down rather than towards zero, so half a second before 1970 prints as 23:59:59.
  double unixTime = std::floor(fTime + kCFAbsoluteTimeIntervalSince1970);
  struct tm parts {};
  char buffer[64];
  // Beyond about 30 million years the calendar form is of no use.
  bool inRange = std::isfinite(unixTime) && std::fabs(unixTime) < 1e15;
  // Converting an out-of-range double to an integer is undefined, so 0 stands in and the raw
  // number is printed below.
  time_t seconds = inRange ? static_cast<time_t>(unixTime) : 0;
  if (!inRange || gmtime_r(&seconds, &parts) == nullptr ||
      std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &parts) == 0) {
    std::snprintf(buffer, sizeof buffer, "%.17g", fTime);
  }
  out += buffer;
}

}  // namespace cf

CFTypeID CFDateGetTypeID() { return cf::kTypeIDDate; }

CFAbsoluteTime CFAbsoluteTimeGetCurrent() {
  struct timespec now {};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return 0;  // cannot fail for CLOCK_REALTIME
  return static_cast<double>(now.tv_sec) - kCFAbsoluteTimeIntervalSince1970 + now.tv_nsec / 1e9;
}

CFOwned<CFDateRef> CFDateCreate(CFAllocatorRef, CFAbsoluteTime at) {
  return CFOwned<CFDateRef>::adopt(new cf::Date(at));
}

CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef theDate) {
  CF_ASSERT_TYPE(theDate, cf::kTypeIDDate);
  return static_cast<const cf::Date*>(theDate)->fTime;
}
