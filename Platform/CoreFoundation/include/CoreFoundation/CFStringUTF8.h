// A string's text as UTF-8 in a std::string, the one conversion that code
// around Core Foundation needs again and again (not a call of the platform's
// own: its callers would each write it from CFStringGetCString).
#pragma once

#include <CoreFoundation/CFString.h>

#include <optional>
#include <string>

namespace cf {

// The text up to its first NUL character, as CFStringGetCString gives it;
// none for null, for an object that is not a string, or when the text
// cannot be encoded.
std::optional<std::string> UTF8Text(CFStringRef string);

}  // namespace cf
