// Whether a driver version read from the shared preferences file may be
// shown. Every account can write that file, so its "CFBundleShortVersionString"
// may hold anything: a right-to-left override that turns "1.12" into "21.1"
// on screen, a line separator, control characters for a terminal. Only a
// short text shaped like a version is shown; anything else counts as absent.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <string_view>

// At most kMaxVersionTextLength ASCII characters: a digit first, then
// digits, letters and ". - + _ ~ ( )", with single spaces between words
// ("2.1.0", "3.0b2", "2.4.1 (beta)").
inline constexpr size_t kMaxVersionTextLength = 32;
bool IsVersionShapedText(std::string_view text);

// True when the value's description (what "%@" shows) is version-shaped.
bool IsShowableVersion(CFTypeRef value);
