// Large strings and data: the writer escapes and encodes them in bulk and the
// reader decodes them in bulk, so the special characters are placed at every
// edge of those bulk steps (blocks of 8 and 16 bytes, groups of four base64
// characters, lines of 76, the size from which texts are measured first) and
// the results compared with the format's rules applied one character at a time.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace plisttest;

namespace {

// The format's escaping, one character at a time.
std::string EscapedByHand(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
  return out;
}

// Standard base64 in lines of 76, each line indented by one tab.
std::string Base64LinesByHand(const std::vector<UInt8>& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t group = uint32_t{bytes[i]} << 16;
    if (n > 1) group |= uint32_t{bytes[i + 1]} << 8;
    if (n > 2) group |= bytes[i + 2];
    encoded += kAlphabet[group >> 18];
    encoded += kAlphabet[(group >> 12) & 63];
    encoded += n > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    encoded += n > 2 ? kAlphabet[group & 63] : '=';
  }
  std::string lines;
  for (size_t at = 0; at < encoded.size(); at += 76) lines += "\t" + encoded.substr(at, 76) + "\n";
  return lines;
}

std::vector<UInt8> Pattern(size_t size) {
  std::vector<UInt8> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<UInt8>(i * 7 + (i >> 8));
  return bytes;
}

// Offsets around the edges of the bulk steps in a text of the given size.
std::vector<size_t> Edges(size_t size) {
  std::vector<size_t> at;
  for (const size_t base : {size_t{0}, size_t{16}, size_t{4096}, size / 2, size}) {
    for (int delta = -9; delta <= 9; ++delta) {
      const auto offset = static_cast<ptrdiff_t>(base) + delta;
      if (offset >= 0 && static_cast<size_t>(offset) < size) at.push_back(static_cast<size_t>(offset));
    }
  }
  return at;
}

TEST(PropertyListLargeValues, EveryEscapeAtEveryEdgeIsWrittenAsByHandAndReadsBack) {
  for (const size_t size : {size_t{40}, size_t{4095}, size_t{4096}, size_t{70000}}) {
    for (const std::string special : {"&", "<", ">", "\r", "\t", "\n", "\xef\xbf\xbd", "\xc3\xa9"}) {
      // x's with the special character at each edge (characters of more
      // than one byte push the rest along).
      const std::vector<size_t> edges = Edges(size);
      std::string text;
      for (size_t at = 0; at < size; ++at) {
        text += std::find(edges.begin(), edges.end(), at) != edges.end() ? special : std::string("x");
      }
      const std::string written = Write(Dict({{"Log", Str(text)}}));
      const std::string expected = Doc("<dict>\n\t<key>Log</key>\n\t<string>" + EscapedByHand(text) +
                                       "</string>\n</dict>");
      ASSERT_EQ(written, expected) << "size " << size << ", special " << static_cast<int>(special[0]);
      const CFOwned<CFPropertyListRef> read = Parse(written);
      ASSERT_TRUE(read);
      const auto value = static_cast<CFStringRef>(
          CFDictionaryGetValue(static_cast<CFDictionaryRef>(read.get()), CFSTR("Log")));
      ASSERT_NE(value, nullptr);
      EXPECT_EQ(cf::StringUTF8(value), text) << "size " << size;
    }
  }
}

TEST(PropertyListLargeValues, UnwritableCharactersAnywhereInALargeTextAreRefused) {
  // Controls and U+FFFE/U+FFFF stop the writer, wherever the bulk scan meets
  // them; their harmless neighbours U+FFFD and U+EFBF... do not.
  for (const std::string bad : {"\x01", "\x1f", "\x7f\x0b", "\xef\xbf\xbe", "\xef\xbf\xbf"}) {
    for (const size_t at : {size_t{0}, size_t{15}, size_t{16}, size_t{4100}, size_t{9999}}) {
      std::string text(10000, 'y');
      text.replace(at, bad.size(), bad);
      EXPECT_EQ(Write(Str(text)), "") << "byte " << static_cast<int>(bad[0]) << " at " << at;
    }
  }
  std::string fine(10000, 'y');
  fine.replace(9997, 3, "\xef\xbf\xbd");
  fine.replace(16, 3, "\xee\xbf\xbe");
  EXPECT_EQ(Write(Str(fine)), Doc("<string>" + fine + "</string>"));
}

TEST(PropertyListLargeValues, DataOfEverySizeAroundTheLinesIsWrittenAsByHandAndReadsBack) {
  std::vector<size_t> sizes;
  for (size_t size = 0; size <= 120; ++size) sizes.push_back(size);
  for (const size_t size : {size_t{57 * 100 - 1}, size_t{57 * 100}, size_t{57 * 100 + 1}, size_t{1} << 20}) {
    sizes.push_back(size);
  }
  for (const size_t size : sizes) {
    const std::vector<UInt8> bytes = Pattern(size);
    const std::string written = Write(Array({Data(bytes)}));
    ASSERT_EQ(written, Doc("<array>\n\t<data>\n" + Base64LinesByHand(bytes) + "\t</data>\n</array>")) << size;
    const CFOwned<CFPropertyListRef> read = Parse(written);
    ASSERT_TRUE(read) << size;
    const auto value = static_cast<CFDataRef>(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(read.get()), 0));
    const auto got = cf::DataBytes(value);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin(), bytes.end())) << size;
  }
}

TEST(PropertyListLargeValues, Base64IsJudgedTheSameWhereverTheSpacesAndPaddingFall) {
  // 4000 characters of data, then what each case puts after it, with a space
  // inserted at every position of the tail in turn.
  const std::string body(4000, 'Q');
  struct Case {
    std::string tail;
    bool accepted;
    size_t extraBytes;
  };
  const Case cases[] = {
      {"", true, 0},          {"QQ==", true, 1},    {"QQQ=", true, 2},     {"QQQQ", true, 3},
      {"Q===", false, 0},     {"QQ=Q", false, 0},   {"QQ==QQQQ", false, 0}, {"QQ", false, 0},
      {"QQQ", false, 0},      {"QQ!Q", false, 0},   {"QQ==-", false, 0}, {"=QQQ", false, 0},
  };
  for (const Case& c : cases) {
    for (size_t space = 0; space <= c.tail.size(); ++space) {
      std::string tail = c.tail;
      tail.insert(space, space % 2 == 0 ? " " : "\n\t");
      std::string reason;
      const CFOwned<CFPropertyListRef> read = Parse(Doc("<data>" + body + tail + "</data>"), 0, &reason);
      ASSERT_EQ(static_cast<bool>(read), c.accepted) << "tail \"" << tail << "\": " << reason;
      if (read) {
        EXPECT_EQ(cf::DataBytes(static_cast<CFDataRef>(read.get())).size(), 3000 + c.extraBytes) << tail;
      } else {
        EXPECT_NE(reason.find("base64"), std::string::npos) << reason;
      }
    }
  }
}

TEST(PropertyListLargeValues, LargeTextsKeepTheirUTF16LengthAndStayStrictUTF8) {
  // Multi-byte characters after runs of ASCII long enough for the eight-byte
  // steps, and a break in the UTF-8 after such a run.
  for (const std::string character : {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x8e\xa7"}) {
    for (const size_t run : {size_t{0}, size_t{7}, size_t{8}, size_t{9}, size_t{4093}}) {
      std::string text;
      CFIndex units = 0;
      for (int i = 0; i < 50; ++i) {
        text += std::string(run, 'a') + character;
        units += static_cast<CFIndex>(run) + (character.size() == 4 ? 2 : 1);
      }
      const CFOwned<CFPropertyListRef> read = Parse(Write(Str(text)));
      ASSERT_TRUE(read);
      EXPECT_EQ(CFStringGetLength(static_cast<CFStringRef>(read.get())), units) << run;
      EXPECT_EQ(CFStringGetCStringPtr(static_cast<CFStringRef>(read.get()), kCFStringEncodingASCII), nullptr);
      // The same text cut inside its last character is no string at all.
      EXPECT_FALSE(Str(text.substr(0, text.size() - 1))) << run;
    }
  }
  const std::string ascii(100000, 'k');
  const CFOwned<CFPropertyListRef> read = Parse(Write(Str(ascii)), kCFPropertyListMutableContainersAndLeaves);
  ASSERT_TRUE(read);
  EXPECT_TRUE(cf::StringIsMutable(static_cast<CFStringRef>(read.get())));
  EXPECT_EQ(CFStringGetLength(static_cast<CFStringRef>(read.get())), 100000);
  EXPECT_NE(CFStringGetCStringPtr(static_cast<CFStringRef>(read.get()), kCFStringEncodingASCII), nullptr);
}

}  // namespace
