// Strings: encodings, bounded C strings, comparison, formatting, constants.

#include <CoreFoundation/CoreFoundation.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// The text must fit in 1023 bytes plus the NUL. A refused conversion is recorded by EXPECT_TRUE as
// a test failure without ending the test.
std::string UTF8(CFStringRef s) {
  char buffer[1024];
  EXPECT_TRUE(CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8));
  return buffer;
}

// Returns an empty CFOwned when the bytes are not valid in the encoding, which is what the tests
// for bad input check. A temporary such as Make(...).get() lives until the end of the full
// expression, so the raw pointer may be passed to a call but not kept.
CFOwned<CFStringRef> Make(const char* text, CFStringEncoding encoding = kCFStringEncodingUTF8) {
  return CFStringCreateWithCString(kCFAllocatorDefault, text, encoding);
}

TEST(CFString, MacRomanDecodesEveryHighByteAndRoundTrips) {
  struct Case {
    unsigned char byte;
    const char* utf8;
  } cases[] = {
      {0x80, "Ä"}, {0x8E, "é"},  {0xA0, "†"}, {0xA5, "•"}, {0xA7, "ß"}, {0xAA, "™"},
      {0xB9, "π"}, {0xBD, "Ω"},  {0xC4, "ƒ"}, {0xC9, "…"}, {0xCA, "\u00A0"}, {0xCE, "Œ"},
      {0xD0, "–"}, {0xD2, "“"},  {0xD9, "Ÿ"}, {0xDA, "⁄"}, {0xDB, "€"}, {0xDE, "ﬁ"},
      {0xE2, "‚"}, {0xF0, "\uF8FF"}, {0xF5, "ı"}, {0xFF, "ˇ"},
  };
  for (const Case& c : cases) {
    // A NUL follows the byte because Make takes a C string. The cast is needed because the high
    // bytes lie outside the range of a signed char.
    char in[2] = {static_cast<char>(c.byte), 0};
    CFOwned<CFStringRef> s = Make(in, kCFStringEncodingMacRoman);
    ASSERT_TRUE(s) << int(c.byte);
    EXPECT_EQ(UTF8(s), c.utf8) << std::hex << int(c.byte);
    // One byte gives one UTF-16 unit, even for the ligature and for the private-use character
    // U+F8FF.
    EXPECT_EQ(CFStringGetLength(s), 1);
  }
  // All 256 bytes decode to distinct characters and encode back to themselves.
  std::string all;
  // Starts at 1 because a zero byte would end the C string, which leaves 255 characters to decode.
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  CFOwned<CFStringRef> s = Make(all.c_str(), kCFStringEncodingMacRoman);
  ASSERT_TRUE(s);
  EXPECT_EQ(CFStringGetLength(s), 255);
  // An exact fit: 255 one-byte characters plus the NUL.
  char back[256];
  ASSERT_TRUE(CFStringGetCString(s, back, sizeof back, kCFStringEncodingMacRoman));
  // Equality here also shows that no two bytes share a character: if two did, the encoder could
  // give back just one of them.
  EXPECT_EQ(std::string(back), all);
}

TEST(CFString, InvalidTextGivesNull) {
  // In order: a lead byte with nothing after it, a lone continuation byte, an overlong form of
  // '/', the surrogate U+D800, U+110000 (one past the last code point), and a bad byte after good
  // text. The last one shows that a valid beginning is not returned on its own.
  const char* badUTF8[] = {"\xC3", "\x80", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "ok\xFF"};
  for (const char* text : badUTF8) EXPECT_FALSE(Make(text)) << text;
  // These bytes are valid UTF-8 for "café", but ASCII ends at 0x7F.
  EXPECT_FALSE(Make("caf\xC3\xA9", kCFStringEncodingASCII));
  EXPECT_FALSE(Make("x", 0x1234));  // unknown encoding
  EXPECT_TRUE(Make("\xF0\x9F\x8E\xB5"));  // U+1F3B5, valid
}

// Neither bytes nor characters are counted: "café" has five UTF-8 bytes and length 4, while 'a'
// plus U+1F3B5 is two characters and length 1 + 2 = 3.
TEST(CFString, LengthCountsUTF16Units) {
  EXPECT_EQ(CFStringGetLength(CFSTR("")), 0);
  EXPECT_EQ(CFStringGetLength(CFSTR("abc")), 3);
  EXPECT_EQ(CFStringGetLength(Make("café").get()), 4);
  EXPECT_EQ(CFStringGetLength(Make("a\xF0\x9F\x8E\xB5").get()), 3);  // surrogate pair
}

TEST(CFString, GetCStringIsBounded) {
  CFOwned<CFStringRef> s = Make("Gain");
  char buffer[8];
  // The filler makes a write past the given size visible.
  std::memset(buffer, 'x', sizeof buffer);
  // The size includes the NUL: four letters need 5 bytes.
  EXPECT_TRUE(CFStringGetCString(s, buffer, 5, kCFStringEncodingUTF8));  // exact fit
  EXPECT_STREQ(buffer, "Gain");
  EXPECT_EQ(buffer[5], 'x');  // nothing written past the bound
  EXPECT_FALSE(CFStringGetCString(s, buffer, 4, kCFStringEncodingUTF8));  // one short
  // With size 0 there is no room even for the NUL, so this must fail as well.
  EXPECT_FALSE(CFStringGetCString(s, buffer, 0, kCFStringEncodingUTF8));

  // "é" is two bytes in UTF-8 and one in Mac OS Roman.
  CFOwned<CFStringRef> e = Make("é");
  // Two bytes of text leave no room for the NUL, so 2 fails and 3 succeeds.
  EXPECT_FALSE(CFStringGetCString(e, buffer, 2, kCFStringEncodingUTF8));
  EXPECT_TRUE(CFStringGetCString(e, buffer, 3, kCFStringEncodingUTF8));
  EXPECT_TRUE(CFStringGetCString(e, buffer, 2, kCFStringEncodingMacRoman));
  // Without the cast, a signed char would compare as a negative number.
  EXPECT_EQ(static_cast<unsigned char>(buffer[0]), 0x8E);
  EXPECT_FALSE(CFStringGetCString(e, buffer, sizeof buffer, kCFStringEncodingASCII));
  // A character with no Mac OS Roman form.
  EXPECT_FALSE(CFStringGetCString(Make("\u4E2D").get(), buffer, sizeof buffer, kCFStringEncodingMacRoman));
}

// A pointer can be had when the stored bytes already are the requested encoding. ASCII text has
// the same bytes in Mac OS Roman and UTF-8. "é" differs between them, so the Mac OS Roman request
// gives null and a caller has to convert with CFStringGetCString.
TEST(CFString, CStringPtrOnlyWithoutConversion) {
  CFOwned<CFStringRef> ascii = Make("plain");
  CFOwned<CFStringRef> accented = Make("é");
  EXPECT_STREQ(CFStringGetCStringPtr(ascii, kCFStringEncodingMacRoman), "plain");
  EXPECT_STREQ(CFStringGetCStringPtr(accented, kCFStringEncodingUTF8), "é");
  EXPECT_EQ(CFStringGetCStringPtr(accented, kCFStringEncodingMacRoman), nullptr);
}

// With no flags the order is that of UTF-16 code units, and a string sorts before a longer one
// that it begins. Folding maps one character to one character, so "ß" does not become "ss": it is
// compared as 0xDF against 's' (0x73) and comes out greater.
TEST(CFString, Compare) {
  struct Case {
    const char* a;
    const char* b;
    CFStringCompareFlags flags;
    CFComparisonResult want;
  } cases[] = {
      {"abc", "abc", 0, kCFCompareEqualTo},
      {"abc", "abd", 0, kCFCompareLessThan},
      {"ab", "abc", 0, kCFCompareLessThan},
      {"b", "abc", 0, kCFCompareGreaterThan},
      {"B", "a", 0, kCFCompareLessThan},  // code units: 'B' < 'a'
      {"B", "a", kCFCompareCaseInsensitive, kCFCompareGreaterThan},
      {"Primary", "PRIMARY", kCFCompareCaseInsensitive, kCFCompareEqualTo},
      {"Éclair", "éclair", kCFCompareCaseInsensitive, kCFCompareEqualTo},
      {"Ωmega", "ωMEGA", kCFCompareCaseInsensitive, kCFCompareEqualTo},
      {"ΟΔΟΣ", "οδος", kCFCompareCaseInsensitive, kCFCompareEqualTo},  // final sigma
      {"ŁÓDŹ", "łódź", kCFCompareCaseInsensitive, kCFCompareEqualTo},
      {"ß", "ss", kCFCompareCaseInsensitive, kCFCompareGreaterThan},  // one-to-one folding only
      // U+1F3B5 is a surrogate pair (0xD83C...), below U+FF01 in UTF-16.
      {"\xF0\x9F\x8E\xB5", "\xEF\xBC\x81", 0, kCFCompareLessThan},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CFStringCompare(Make(c.a).get(), Make(c.b).get(), c.flags), c.want) << c.a << " vs " << c.b;
}

TEST(CFString, FormatPrintfConversions) {
  struct Case {
    std::string got;
    const char* want;
  };
  // The arguments go on through C varargs, so their types must match the conversions, as in
  // printf. A null result turns into the text "<null>" and shows up as an ordinary mismatch.
  auto F = [](CFStringRef format, auto... args) {
    CFOwned<CFStringRef> s = CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, format, args...);
    return s ? UTF8(s) : std::string("<null>");
  };
  // The h and hh conversions cut the promoted int down: 70000 - 65536 = 4464 and 300 - 256 = 44. A
  // '*' takes its width or precision from the arguments ahead of the value, so 4, 7 prints 7 in
  // four columns. With positions, "%1$*2$d" takes the value from argument 1 and the width from
  // argument 2.
  Case cases[] = {
      {F(CFSTR("Channel %u %s"), 3u, "Input Gain"), "Channel 3 Input Gain"},
      {F(CFSTR("%d|%i|%5d|%-5d|%05d|%+d"), -42, 7, 12, 12, 12, 12), "-42|7|   12|12   |00012|+12"},
      {F(CFSTR("%x %X %o %#x"), 255u, 255u, 8u, 255u), "ff FF 10 0xff"},
      {F(CFSTR("%hd %hhd %hu"), 70000, 300, 70000), "4464 44 4464"},
      {F(CFSTR("%ld %lld %zu %llu"), -5L, -6LL, size_t(7), 18446744073709551615ULL),
       "-5 -6 7 18446744073709551615"},
      {F(CFSTR("%.2f %e %g %8.3f"), 3.14159, 1500.0, 0.0001, 2.5), "3.14 1.500000e+03 0.0001    2.500"},
      {F(CFSTR("%c%c %s %.3s %5s|%-5s|"), 'o', 'k', "é", "abcdef", "ab", "ab"), "ok é abc    ab|ab   |"},
      {F(CFSTR("%*d|%.*f"), 4, 7, 1, 2.25), "   7|2.2"},
      {F(CFSTR("100%% %s"), static_cast<const char*>(nullptr)), "100% (null)"},
      {F(CFSTR("%s"), "\x8E"), "é"},  // not UTF-8: taken as Mac OS Roman
      {F(CFSTR("%2$s %1$u %2$s"), 7u, "x"), "x 7 x"},  // positions
      {F(CFSTR("%1$*2$d|"), 5, 4), "   5|"},
      {F(CFSTR("%y %5k %"), 1), "%y %5k %"},  // not conversions: kept
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);

  char pointer[64];
  // The expected text comes from the C library, because the form of %p is left to the platform.
  std::snprintf(pointer, sizeof pointer, "%p", static_cast<void*>(pointer));
  EXPECT_EQ(F(CFSTR("%p"), static_cast<void*>(pointer)), pointer);
}

TEST(CFString, FormatObjects) {
  auto F = [](CFStringRef format, auto... args) {
    return UTF8(CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, format, args...).get());
  };
  // The type code passed to CFNumberCreate tells it how many bytes to read through the pointer, so
  // it must match the C variable.
  SInt16 level = -656;
  CFOwned<CFNumberRef> number = CFNumberCreate(nullptr, kCFNumberSInt16Type, &level);
  double half = 0.5;
  CFOwned<CFNumberRef> real = CFNumberCreate(nullptr, kCFNumberFloat64Type, &half);
  // Varargs carry no type information, so plain object pointers are passed: get() takes them out
  // of their CFOwned owners.
  EXPECT_EQ(F(CFSTR("[%@] [%@] [%@]"), CFTypeRef(CFSTR("text")), CFTypeRef(number.get()), CFTypeRef(real.get())),
            "[text] [-656] [0.5]");
  EXPECT_EQ(F(CFSTR("%@ %@ %@"), CFTypeRef(kCFBooleanTrue), CFTypeRef(kCFBooleanFalse), CFTypeRef(nullptr)),
            "true false (null)");
  // Width counts characters, not bytes: "é" is two bytes in UTF-8 but still gets five spaces to
  // fill six columns.
  EXPECT_EQ(F(CFSTR("<%6@|%-6@>"), CFTypeRef(CFSTR("ab")), CFTypeRef(CFSTR("é"))), "<    ab|é     >");
  EXPECT_EQ(F(CFSTR("%2$@ %1$@"), CFTypeRef(CFSTR("world")), CFTypeRef(CFSTR("hello"))), "hello world");
  // %n takes its argument but stores nothing.
  int stored = 7;
  // If %n did not use up &stored, the %@ after it would take that pointer for an object.
  EXPECT_EQ(F(CFSTR("ab%n%@"), &stored, CFTypeRef(CFSTR("c"))), "abc");
  EXPECT_EQ(stored, 7);
}

TEST(CFString, ConstantsAreInternedAndImmortal) {
  CFStringRef a = CFSTR("Input Gain");
  // Compares addresses, not text: equal constants are one object.
  EXPECT_EQ(a, CFSTR("Input Gain"));
  EXPECT_NE(a, CFSTR("Output Volume"));
  CFIndex count = CFGetRetainCount(a);
  { CFOwned<CFStringRef> extra = CFOwned<CFStringRef>::retain(a); }
  CFRelease(a);  // an unbalanced release does not free a constant
  EXPECT_EQ(CFGetRetainCount(a), count);
  EXPECT_EQ(UTF8(a), "Input Gain");

  // Interning from many threads at once gives one object per text.
  std::vector<std::thread> threads;
  // Sized before the threads start and with one slot per thread, so the writes need no lock.
  std::vector<CFStringRef> seen(8);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t, &seen] {
      // The threads intern the same 200 texts, so they compete to create the same entries. The
      // object for the last text, "key 199", is kept for comparison.
      for (int i = 0; i < 200; ++i) {
        std::string text = "key " + std::to_string(i);
        CFStringRef s = __CFStringMakeConstantString(text.c_str());
        if (i == 199) seen[t] = s;
      }
    });
  // The slots may be read once the threads that write them have been joined.
  for (auto& thread : threads) thread.join();
  for (CFStringRef s : seen) EXPECT_EQ(s, seen[0]);
}

TEST(CFString, EqualityHashAndPrefix) {
  CFOwned<CFStringRef> made = Make("Monitor Mix");
  EXPECT_TRUE(CFEqual(made, CFSTR("Monitor Mix")));
  // Equal objects must hash alike, or dictionary lookups with a constant key would miss a string
  // made at run time.
  EXPECT_EQ(CFHash(made), CFHash(CFSTR("Monitor Mix")));
  EXPECT_FALSE(CFEqual(made, CFSTR("monitor mix")));
  EXPECT_TRUE(CFStringHasPrefix(made, CFSTR("Monitor")));
  EXPECT_FALSE(CFStringHasPrefix(made, CFSTR("Mix")));
  CFOwned<CFStringRef> copy = CFStringCreateCopy(nullptr, made);
  // Asks for equality and not for a new object, since copying an immutable string may return the
  // same one.
  EXPECT_TRUE(CFEqual(copy, made));
  EXPECT_EQ(CFGetTypeID(made), CFStringGetTypeID());
}

TEST(CFString, BytesWithExternalRepresentation) {
  const UInt8 bom[] = {0xEF, 0xBB, 0xBF, 'h', 'i'};
  // The last argument says whether the bytes are an external representation, where a leading byte
  // order mark is dropped. Without it the mark stays as the character U+FEFF, so the length is 1 +
  // 2 = 3.
  EXPECT_EQ(UTF8(CFStringCreateWithBytes(nullptr, bom, 5, kCFStringEncodingUTF8, true).get()), "hi");
  EXPECT_EQ(CFStringGetLength(CFStringCreateWithBytes(nullptr, bom, 5, kCFStringEncodingUTF8, false).get()), 3);
}

// Text beyond ASCII and beyond the basic plane comes back whole; what is not
// a string, or no object, is no text rather than an empty one.
TEST(CFString, UTF8TextOfStringsAndOfWhatIsNotOne) {
  const std::string text = "Lautst\xC3\xA4rke \xF0\x9F\x8E\x9A";
  EXPECT_EQ(cf::UTF8Text(Make(text.c_str()).get()), text);
  EXPECT_EQ(cf::UTF8Text(CFSTR("")), std::string());
  // No text (nullopt) is kept apart from the empty string in the line above.
  EXPECT_EQ(cf::UTF8Text(nullptr), std::nullopt);
  const SInt32 value = 5;
  CFOwned<CFNumberRef> number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
  // The cast hides the real type from the compiler, so the function has to find out at run time
  // that the object is a number.
  EXPECT_EQ(cf::UTF8Text(reinterpret_cast<CFStringRef>(number.get())), std::nullopt);
}

}  // namespace
