// The writer's exact output, what it refuses, and round trips through the reader.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace plisttest;

namespace {

// The conversion happens on the way into the parameter: a typed handle, such as the dictionary
// from SmallFixture, becomes a CFOwned<CFTypeRef>, and the body only hands it on.
CFOwned<CFTypeRef> T(CFOwned<CFTypeRef> value) { return value; }

// The fixture beside this file was written by hand from the format's rules.
CFOwned<CFDictionaryRef> SmallFixture() {
  // Sixty bytes make 80 base64 characters, which is more than the 76 the writer puts on one line,
  // so the fixture also covers data that wraps.
  std::vector<UInt8> blob;
  for (UInt8 i = 0; i < 60; ++i) blob.push_back(i);
  return Dict({
      {"Name", Str("Orlet & <Co>")},
      {"Input Gain", Int(12)},
      {"Monitor Mix", Int(-656)},
      {"Rate", Real(44100.5)},
      {"Enabled", CFOwned<CFTypeRef>::retain(kCFBooleanTrue)},
      {"Muted", CFOwned<CFTypeRef>::retain(kCFBooleanFalse)},
      {"When", Date(819281100)},  // 2026-12-18T10:05:00Z
      {"Blob", Data(blob)},
      {"Empty Array", Array({})},
      {"Empty Dict", Dict({})},
      {"List", Array({Int(1), Str("two"), Dict({{"deep & <nested>", Data({1, 2, 3})}})})},
  });
}

TEST(PropertyListWriter, WritesTheFixtureByteForByte) {
  const std::string expected = ReadText(std::string(PLIST_FIXTURE_DIR) + "/small.plist");
  // ReadText gives an empty string for a file it cannot open, and Write gives one when the writer
  // refuses. Without this check, both failing together would compare as equal.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(Write(SmallFixture()), expected);
}

TEST(PropertyListWriter, LeafFormsAtTheTopLevel) {
  struct Case {
    const char* name;
    CFOwned<CFTypeRef> value;
    std::string body;
  };
  // CFAbsoluteTime counts seconds from 2001-01-01T00:00:00Z, so -0.25 lies in the last second of
  // 2000 and must round down to 23:59:59, not toward zero. The carriage return has to be written
  // as a character reference, because an XML parser turns a raw CR LF into a single LF.
  const Case cases[] = {
      {"int64 min", Int(std::numeric_limits<int64_t>::min()), "<integer>-9223372036854775808</integer>"},
      {"uint64 max", cf::NumberCreateUnsigned(std::numeric_limits<uint64_t>::max()),
       "<integer>18446744073709551615</integer>"},
      {"shortest real", Real(0.1), "<real>0.1</real>"},
      {"integral real", Real(-3), "<real>-3</real>"},
      {"infinity", Real(-std::numeric_limits<double>::infinity()), "<real>-infinity</real>"},
      {"nan", Real(std::numeric_limits<double>::quiet_NaN()), "<real>nan</real>"},
      {"carriage return kept", Str("a\r\nb\t>"), "<string>a&#13;\nb\t&gt;</string>"},
      {"empty string", Str(""), "<string></string>"},
      {"empty data", Data({}), "<data>\n</data>"},
      {"one byte of data", Data({0xFF}), "<data>\n/w==\n</data>"},
      {"fraction of a second dropped", Date(-0.25), "<date>2000-12-31T23:59:59Z</date>"},
      {"first year", Date(-63113904000.0), "<date>0001-01-01T00:00:00Z</date>"},
  };
  for (const Case& c : cases) {
    // A refusal shows up as a mismatch here, since Write then returns an empty string and Doc
    // always returns at least the header.
    EXPECT_EQ(Write(c.value), Doc(c.body)) << c.name;
  }
}

TEST(PropertyListWriter, LongDataIsSplitIntoIndentedLines) {
  // Zero bytes encode as the letter A, which makes the lines easy to predict. 200 bytes are 66
  // groups of three plus two bytes over: 264 characters, then three A's and one "=".
  const std::string text = Write(Array({Data(std::vector<UInt8>(200, 0))}));
  // 200 bytes are 268 base64 characters: lines of 76, 76, 76 and 40.
  const std::string line76 = "\t" + std::string(76, 'A') + "\n";
  // The search includes the tags and their tabs, so it also fixes the indentation: inside one
  // array, the tags and each data line start with one tab.
  EXPECT_NE(text.find("\t<data>\n" + line76 + line76 + line76 + "\t" + std::string(39, 'A') + "=\n\t</data>\n"),
            std::string::npos)
      << text;
}

TEST(PropertyListWriter, RefusesWhatTheFormatCannotCarry) {
  const CFOwned<CFURLRef> url =
      CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault, reinterpret_cast<const UInt8*>("/tmp"), 4, true);
  ASSERT_TRUE(url);
  // Built by hand because Dict can only make string keys.
  CFOwned<CFMutableDictionaryRef> numberKey = CFDictionaryCreateMutable(
      kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  const CFOwned<CFNumberRef> one = Int(1);
  // The type callbacks make the dictionary retain the number twice, as key and as value, so it
  // stays valid independently of the handle.
  CFDictionarySetValue(numberKey, one, one);

  struct Case {
    const char* name;
    CFOwned<CFTypeRef> value;
  };
  // The strings with control characters pass their length of 3 explicitly; otherwise the one with
  // a NUL would stop after "a". The refused date is one second after 252423993599, the last second
  // of year 9999, which the round-trip test below expects to work.
  const Case cases[] = {
      {"null", nullptr},
      {"a URL", CFOwned<CFTypeRef>(url)},
      {"a URL inside an array", Array({CFOwned<CFTypeRef>(url)})},
      {"a number key", CFOwned<CFTypeRef>(numberKey)},
      {"a control character", Str(std::string("a\x01z", 3))},
      {"a NUL character", Str(std::string("a\0z", 3))},
      {"U+FFFE", Str("a\xEF\xBF\xBEz")},
      {"a key with a control character", Dict({{"bad\x1Bkey", Int(1)}})},
      {"year 10000", Date(252423993600.0)},
      {"a date that is not a number", Date(std::numeric_limits<double>::quiet_NaN())},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(CFPropertyListCreateXMLData(kCFAllocatorDefault, c.value)) << c.name;
  }
}

// Nested arrays, depth levels deep, the innermost holding leaf.
CFOwned<CFTypeRef> Nest(int depth, CFOwned<CFTypeRef> leaf) {
  // A null leaf leaves the innermost array empty: Nest(2, nullptr) is an array holding one empty
  // array, while Nest(2, leaf) has the leaf inside the second. With depth 0 the leaf itself comes
  // back.
  CFOwned<CFTypeRef> value = std::move(leaf);
  for (int i = 0; i < depth; ++i) value = Array(value ? std::vector{value} : std::vector<CFOwned<CFTypeRef>>{});
  return value;
}

TEST(PropertyListWriter, NestingIsBoundedTheSameWayAsInTheReader) {
  // The limit counts containers: a string inside kCFPropertyListMaxDepth arrays is still written,
  // and the reader must accept what the writer produced.
  const std::string deepest = Write(Nest(kCFPropertyListMaxDepth, Str("leaf")));
  ASSERT_FALSE(deepest.empty());
  std::string reason;
  EXPECT_TRUE(Parse(deepest, kCFPropertyListImmutable, &reason)) << reason;
  // One array more is refused even though the innermost is empty, so the container itself breaks
  // the limit and not something it holds. An empty result from Write stands for the refusal.
  EXPECT_TRUE(Write(Nest(kCFPropertyListMaxDepth + 1, nullptr)).empty());
}

TEST(PropertyListWriter, AContainerThatHoldsItselfIsRefused) {
  CFOwned<CFMutableArrayRef> loop = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
  // The array's callbacks retain its elements, so from here on it owns a reference to itself.
  CFArrayAppendValue(loop, loop);
  EXPECT_FALSE(CFPropertyListCreateXMLData(kCFAllocatorDefault, loop));
  CFArrayRemoveAllValues(loop);  // break the cycle so the array is freed
}

TEST(PropertyListRoundTrip, EveryTypeReadsBackEqualWithEachOption) {
  // These are UTF-8 bytes for two-, three- and four-byte characters; the four-byte one needs a
  // surrogate pair in UTF-16. The string serves as a value and as part of a key.
  const std::string unicode = "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x82\xAC";
  const CFOwned<CFDictionaryRef> all = Dict({
      {"fixture", T(SmallFixture())},
      {"string", Str("  spaces kept  \n\ttabs & <markup> ]]> \"quotes\" 'apos' \r done")},
      {"unicode " + unicode, Str(unicode)},
      {"", Str("")},
      {"integers", Array({Int(0), Int(-1), Int(std::numeric_limits<int64_t>::max()),
                          Int(std::numeric_limits<int64_t>::min()),
                          cf::NumberCreateUnsigned(std::numeric_limits<uint64_t>::max())})},
      {"reals", Array({Real(0.1), Real(-0.0), Real(1e300), Real(std::numeric_limits<double>::denorm_min()),
                       Real(std::numeric_limits<double>::max()), Real(std::numeric_limits<double>::infinity()),
                       Real(-2.5e-8), Real(123456789.125)})},
      {"data", Array({Data({}), Data({1}), Data({1, 2}), Data({1, 2, 3}), Data(std::vector<UInt8>(1000, 0xA5))})},
      {"dates", Array({Date(0), Date(-86400.0 * 365 * 30), Date(252423993599.0), Date(-63113904000.0)})},
      {"booleans", Array({CFOwned<CFTypeRef>::retain(kCFBooleanTrue), CFOwned<CFTypeRef>::retain(kCFBooleanFalse)})},
      {"nested", Nest(40, Dict({{"k", Int(7)}}))},
  });
  const std::string text = Write(all);
  ASSERT_FALSE(text.empty());
  // The same text is read with each mutability option, because that option may change which kinds
  // of object come back but not their contents.
  for (const CFOptionFlags option :
       {kCFPropertyListImmutable, kCFPropertyListMutableContainers, kCFPropertyListMutableContainersAndLeaves}) {
    std::string reason;
    const CFOwned<CFPropertyListRef> back = Parse(text, option, &reason);
    ASSERT_TRUE(back) << reason;
    EXPECT_TRUE(CFEqual(back, all)) << "option " << option;
    // Writing again must give the same text. This ties down the form of every value as well as its
    // equality, for example <integer>1</integer> against <real>1</real>, and the order in which
    // dictionary entries are written.
    EXPECT_EQ(Write(back), text) << "option " << option;
  }
}

TEST(PropertyListRoundTrip, NaNSurvives) {
  const CFOwned<CFPropertyListRef> back = Parse(Write(Real(std::numeric_limits<double>::quiet_NaN())));
  ASSERT_TRUE(back);
  // NaN is not equal to itself, so the value cannot be compared as in the test above. The type is
  // asserted first because the cast below does not check it.
  ASSERT_EQ(CFGetTypeID(back), CFNumberGetTypeID());
  double value = 0;
  CFNumberGetValue(static_cast<CFNumberRef>(back.get()), kCFNumberFloat64Type, &value);
  EXPECT_TRUE(std::isnan(value));
}

}  // namespace
