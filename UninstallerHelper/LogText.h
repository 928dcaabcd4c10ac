// The uninstall log as text that the response can always carry.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The most the log may take once written as XML text: the response frame
// holds at most 1 MiB, and the rest of the response (the plist envelope, the
// keys, the error number) needs far less than the room kept here.
inline constexpr size_t kLogMaxXMLBytes = 1024 * 1024 - 4096;

// Program output as valid UTF-8 that an XML 1.0 document can hold, for
// people to read:
// - a malformed UTF-8 sequence becomes U+FFFD, one per maximal bad part;
// - a control character other than tab, line feed and carriage return
//   becomes its Control Pictures sign (ESC shows as U+241B), and U+FFFE and
//   U+FFFF become U+FFFD;
// - when the result, escaped as the property-list writer escapes it, would
//   take more than maxXMLBytes, it is cut at a character boundary and ends
//   with a line saying how many bytes of output were left out.
std::string WritableLogText(std::string_view output, size_t maxXMLBytes = kLogMaxXMLBytes);
