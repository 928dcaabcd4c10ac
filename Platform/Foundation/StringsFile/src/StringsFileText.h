// Turns the bytes of a .strings file into code points, by its byte-order
// mark, and code points back into UTF-8.
#pragma once

#include <cstddef>
#include <string>

namespace stringsfile {

// Decodes UTF-8 (optional byte-order mark) or UTF-16 LE/BE (with the mark).
// Refuses malformed sequences, lone surrogates and NUL characters, naming the
// line. The mark itself is not part of the result.
bool DecodeText(const unsigned char* bytes, size_t size, std::u32string& text, std::string& error);

void AppendUtf8(std::string& out, char32_t c);

}  // namespace stringsfile
