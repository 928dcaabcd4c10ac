// The reader: what it accepts, what it refuses, hostile documents, mutability.

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <cmath>
#include <limits>

using namespace plisttest;

namespace {

// Feeds documents held in strings to the property-list parser and checks the value or the reason
// that comes back. Tables of small cases cover what is refused and what is accepted; larger
// generated documents cover entity expansion, nesting depth and garbage; an inotify watch shows
// whether parsing touched other files; the last tests check which objects come out mutable. Most
// small cases are wrapped by this helper, which adds no XML header and no line breaks, while Doc
// is used where a full document is wanted.
std::string Plist(const std::string& body) { return "<plist version=\"1.0\">" + body + "</plist>"; }

// Each case must fail with a null result and a reason of one line that contains the given piece.
// The pieces are matched against the reader's wording, so rewording a message means changing this
// table as well.
TEST(PropertyListReader, RefusesMalformedDocuments) {
  struct Case {
    const char* name;
    std::string text;
    const char* reasonPart;  // a piece of the reason, or "" when any reason will do
  };
  // The integer limits are tested one step outside the range: 18446744073709551616 is one more
  // than the largest uint64_t, and -9223372036854775809 is one less than the smallest int64_t. The
  // accepted neighbours of both stand in the table of lenient cases. In the invalid UTF-8 case, C3
  // announces a two-byte character, but 28 is no continuation byte.
  const Case cases[] = {
      {"empty input", "", "empty"},
      {"garbage", "\x89PNG\r\n\x1a\n garbage", "XML error"},
      {"empty integer", Plist("<integer></integer>"), "<integer>"},
      {"letters in an integer", Plist("<integer>abc</integer>"), "\"abc\""},
      {"trailing letters", Plist("<integer>12a</integer>"), "<integer>"},
      {"2^64", Plist("<integer>18446744073709551616</integer>"), "<integer>"},
      {"below -2^63", Plist("<integer>-9223372036854775809</integer>"), "<integer>"},
      {"a fraction as integer", Plist("<integer>1.5</integer>"), "<integer>"},
      {"two signs", Plist("<integer>--1</integer>"), "<integer>"},
      {"a lone sign", Plist("<integer>-</integer>"), "<integer>"},
      {"hex integer", Plist("<integer>0x10</integer>"), "<integer>"},
      {"inner space in an integer", Plist("<integer>1 2</integer>"), "<integer>"},
      {"empty real", Plist("<real></real>"), "<real>"},
      {"letters in a real", Plist("<real>abc</real>"), "<real>"},
      {"two points", Plist("<real>1.2.3</real>"), "<real>"},
      {"bare exponent", Plist("<real>1e</real>"), "<real>"},
      {"sign after sign", Plist("<real>+-1</real>"), "<real>"},
      {"nan with a tail", Plist("<real>nanx</real>"), "<real>"},
      {"hex real", Plist("<real>0x1p3</real>"), "<real>"},
      {"month 13", Plist("<date>2020-13-01T00:00:00Z</date>"), "<date>"},
      {"29 February 2021", Plist("<date>2021-02-29T00:00:00Z</date>"), "<date>"},
      {"hour 24", Plist("<date>2020-01-01T24:00:00Z</date>"), "<date>"},
      {"no T", Plist("<date>2020-01-01 00:00:00Z</date>"), "<date>"},
      {"no Z", Plist("<date>2020-01-01T00:00:00</date>"), "<date>"},
      {"an offset", Plist("<date>2020-01-01T00:00:00+01:00</date>"), "<date>"},
      {"empty date", Plist("<date/>"), "<date>"},
      {"base64 punctuation", Plist("<data>!!!!</data>"), "base64"},
      {"base64 without padding", Plist("<data>AAA</data>"), "base64"},
      {"base64 padding too early", Plist("<data>A===</data>"), "base64"},
      {"base64 data after padding", Plist("<data>AA=A</data>"), "base64"},
      {"base64 group after padding", Plist("<data>AA==AAAA</data>"), "base64"},
      {"unknown element", Plist("<foo/>"), "unknown element <foo>"},
      {"unknown element in a dict", Plist("<dict><key>a</key><foo/></dict>"), "unknown element"},
      {"a nested plist", Plist("<plist/>"), "unknown element"},
      {"key without value at the end", Plist("<dict><key>a</key></dict>"), "has no value"},
      {"two keys in a row", Plist("<dict><key>a</key><key>b</key><string/></dict>"), "has no value"},
      {"value without key", Plist("<dict><string>x</string></dict>"), "without a <key>"},
      {"key in an array", Plist("<array><key>a</key></array>"), "outside a <dict>"},
      {"key as the value", Plist("<key>a</key>"), "outside a <dict>"},
      {"text beside the value", Plist("hello<string/>"), "no text belongs"},
      {"text in an array", Plist("<array>x</array>"), "no text belongs"},
      {"text in a dict", Plist("<dict> x <key>a</key><true/></dict>"), "no text belongs"},
      {"text in true", Plist("<true>yes</true>"), "no text belongs"},
      {"CDATA text in an array", Plist("<array><![CDATA[x]]></array>"), "no text belongs"},
      {"element in a string", Plist("<string>a<b/>c</string>"), "holds no elements"},
      {"element in a key", Plist("<dict><key><string/></key><true/></dict>"), "holds no elements"},
      {"element in false", Plist("<false><array/></false>"), "holds no elements"},
      {"a dict root", "<dict/>", "not <plist>"},
      {"a string root", "<?xml version=\"1.0\"?><string>x</string>", "not <plist>"},
      {"two values", Plist("<string/><string/>"), "more than one value"},
      {"empty plist", "<plist/>", "holds no value"},
      {"empty plist with space", Plist("\n  \n"), "holds no value"},
      {"unclosed", "<plist><string>", "XML error"},
      {"mismatched tags", Plist("<array></dict>"), "XML error"},
      {"second root", Plist("<true/>") + "<plist><true/></plist>", "XML error"},
      {"undeclared entity", Plist("<string>&nbsp;</string>"), ""},
      {"NUL character reference", Plist("<string>&#0;</string>"), "XML error"},
      {"invalid UTF-8", Plist("<string>\xC3\x28</string>"), "XML error"},
      {"unknown encoding", "<?xml version=\"1.0\" encoding=\"X-NONE\"?>" + Plist("<true/>"), "XML error"},
  };
  for (const Case& c : cases) {
    std::string reason;
    EXPECT_FALSE(Parse(c.text, kCFPropertyListImmutable, &reason)) << c.name;
    EXPECT_FALSE(reason.empty()) << c.name;
    EXPECT_EQ(reason.find('\n'), std::string::npos) << c.name << ": " << reason;
    // Searching for "" gives position 0, so a case with an empty reasonPart passes with whatever
    // reason it gets.
    EXPECT_NE(reason.find(c.reasonPart), std::string::npos) << c.name << ": " << reason;
  }
}

TEST(PropertyListReader, TheReasonNamesTheLine) {
  std::string reason;
  EXPECT_FALSE(Parse(Doc("<dict>\n\t<key>a</key>\n\t<integer>x1</integer>\n</dict>"), 0, &reason));
  // rfind with position 0 can only match at the very start, which makes this a test of the prefix.
  EXPECT_EQ(reason.rfind("line 6: ", 0), 0u) << reason;
}

TEST(PropertyListReader, TheErrorStringIsOptionalAndClearedOnSuccess) {
  const CFOwned<CFDataRef> data = Bytes(Plist("<integer>abc</integer>"));
  // With a null error pointer the reason has nowhere to go, and the failure must still come back
  // as a plain null.
  EXPECT_FALSE(CFPropertyListCreateFromXMLData(kCFAllocatorDefault, data, 0, nullptr));
  // Shared by the next two calls on purpose: the null data fills it, so finding it empty after the
  // good document proves that success clears it.
  CFOwned<CFStringRef> error;
  EXPECT_FALSE(CFPropertyListCreateFromXMLData(kCFAllocatorDefault, nullptr, 0, &error));
  EXPECT_TRUE(error);
  // A success clears a reason left over from an earlier call.
  const CFOwned<CFDataRef> good = Bytes(Plist("<true/>"));
  EXPECT_TRUE(CFPropertyListCreateFromXMLData(kCFAllocatorDefault, good, 0, &error));
  EXPECT_FALSE(error);
}

TEST(PropertyListReader, AcceptsTheLenientCornersOfTheFormat) {
  struct Case {
    const char* name;
    std::string text;
    CFOwned<CFTypeRef> expected;
  };
  // Reals out of range are not errors: 1e999 becomes infinity and 1e-999 becomes 0, whereas
  // integers out of range are refused. The leap day is 8459 days after 2001-01-01 plus twelve
  // hours: 8459 * 86400 + 43200 = 730900800. The base64 split over two lines joins to AQIDBA==,
  // the bytes 1 to 4.
  const Case cases[] = {
      {"spaces around an integer", Plist("<integer>\n  42\t</integer>"), Int(42)},
      {"plus sign", Plist("<integer>+7</integer>"), Int(7)},
      {"minus zero", Plist("<integer>-0</integer>"), Int(0)},
      {"int64 min", Plist("<integer>-9223372036854775808</integer>"), Int(std::numeric_limits<int64_t>::min())},
      {"uint64 max", Plist("<integer>18446744073709551615</integer>"),
       cf::NumberCreateUnsigned(std::numeric_limits<uint64_t>::max())},
      {"leading zeros", Plist("<integer>007</integer>"), Int(7)},
      {"point first", Plist("<real>.5</real>"), Real(0.5)},
      {"point last", Plist("<real>5.</real>"), Real(5)},
      {"exponent", Plist("<real> -1E3 </real>"), Real(-1000)},
      {"integer text as real", Plist("<real>3</real>"), Real(3)},
      {"infinity spelled out", Plist("<real>-Infinity</real>"), Real(-std::numeric_limits<double>::infinity())},
      {"inf", Plist("<real>+inf</real>"), Real(std::numeric_limits<double>::infinity())},
      {"overflowing real", Plist("<real>1e999</real>"), Real(std::numeric_limits<double>::infinity())},
      {"subnormal real", Plist("<real>4.9406564584124654e-324</real>"),
       Real(std::numeric_limits<double>::denorm_min())},
      {"underflowing real", Plist("<real>1e-999</real>"), Real(0)},
      {"leap day", Plist("<date>2024-02-29T12:00:00Z</date>"), Date(730900800)},
      {"date before 1970", Plist("<date>1969-07-20T20:17:40Z</date>"), Date(-14182940 - 978307200.0)},
      {"base64 across lines", Plist("<data>\n\tAQID\n\tBA==\n</data>"), Data({1, 2, 3, 4})},
      {"empty data", Plist("<data></data>"), Data({})},
      {"CDATA string", Plist("<string><![CDATA[<not markup> & co]]></string>"), Str("<not markup> & co")},
      {"character references", Plist("<string>&#x41;&#66;&amp;&lt;&gt;&quot;&apos;</string>"), Str("AB&<>\"'")},
      {"empty string", Plist("<string/>"), Str("")},
      {"comments and instructions",
       "<?xml version=\"1.0\"?><!-- a --><plist><?pi x?><array><!-- b --><true/></array></plist><!-- c -->",
       Array({CFOwned<CFTypeRef>::retain(kCFBooleanTrue)})},
      {"a repeated key takes the later value", Plist("<dict><key>a</key><integer>1</integer><key>a</key><integer>2</integer></dict>"),
       Dict({{"a", Int(2)}})},
      {"a DOCTYPE without entities", "<!DOCTYPE plist [<!ELEMENT plist ANY>]>" + Plist("<true/>"),
       CFOwned<CFTypeRef>::retain(kCFBooleanTrue)},
      {"UTF-16 with a byte-order mark",
       [] {
         const std::string ascii = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><plist><string>\xE9</string></plist>";
         // FF FE is the byte-order mark of little-endian UTF-16, so the low byte of each unit has
         // to come first below.
         std::string utf16 = "\xFF\xFE";
         for (const char c : ascii) {
           // Adding a zero high byte turns a one-byte character into its UTF-16 unit. This works
           // for code points up to FF: E9 becomes E9 00, which is U+00E9, or C3 A9 in the UTF-8 of
           // the expected string.
           utf16 += c;
           utf16 += '\0';
         }
         return utf16;
       }(),
       Str("\xC3\xA9")},
  };
  for (const Case& c : cases) {
    std::string reason;
    const CFOwned<CFPropertyListRef> value = Parse(c.text, kCFPropertyListImmutable, &reason);
    // Stops here on null, since CFEqual must not be given a null reference.
    ASSERT_TRUE(value) << c.name << ": " << reason;
    EXPECT_TRUE(CFEqual(value, c.expected)) << c.name;
  }
}

// ---- Hostile documents ----------------------------------------------------------

TEST(PropertyListReader, RefusesAnEntityBomb) {
  // Each entity holds ten references to the one before it, so &a9; would expand to 10^9 copies of
  // "lol", about 3 GB, from a document of under a kilobyte.
  std::string bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [\n<!ENTITY a0 \"lol\">\n";
  for (int i = 1; i < 10; ++i) {
    bomb += "<!ENTITY a" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) bomb += "&a" + std::to_string(i - 1) + ";";
    bomb += "\">\n";
  }
  bomb += "]>\n<plist><string>&a9;</string></plist>\n";
  std::string reason;
  EXPECT_FALSE(Parse(bomb, kCFPropertyListImmutable, &reason));
  // The reason has to name the declaration, which shows that the document is refused for declaring
  // entities and not for the size they expand to.
  EXPECT_NE(reason.find("entity declaration"), std::string::npos) << reason;
}

TEST(PropertyListReader, RefusesNestingBeyondTheBound) {
  // Far above the bound of 512, and deep enough that a parser or a release of nested values that
  // recursed once per level could exhaust the stack.
  constexpr int kDepth = 100000;
  std::string arrays = "<plist>";
  for (int i = 0; i < kDepth; ++i) arrays += "<array>";
  for (int i = 0; i < kDepth; ++i) arrays += "</array>";
  arrays += "</plist>";
  std::string dicts = "<plist>";
  for (int i = 0; i < kDepth; ++i) dicts += "<dict><key>k</key>";
  for (int i = 0; i < kDepth; ++i) dicts += "</dict>";
  dicts += "</plist>";
  std::string unclosed = "<plist>";
  // Two levels per round and no closing tags at all. The reason must still be the depth, not an
  // XML error, so the bound has to be applied while elements open and not once the document is
  // complete.
  for (int i = 0; i < kDepth; ++i) unclosed += "<array><dict><key>k</key>";

  for (const std::string* text : {&arrays, &dicts, &unclosed}) {
    for (const CFOptionFlags option : {kCFPropertyListImmutable, kCFPropertyListMutableContainersAndLeaves}) {
      std::string reason;
      EXPECT_FALSE(Parse(*text, option, &reason));
      EXPECT_NE(reason.find("deeper than 512"), std::string::npos) << reason;
    }
  }
}

TEST(PropertyListReader, AcceptsNestingUpToTheBoundAndNotBeyond) {
  // Even levels are arrays and odd ones dictionaries, so both kinds count towards the same bound.
  // The closing loop runs backwards with the same parity test to match the tags: depth 2 gives
  // <array><dict><key>k</key><string>x</string></dict></array>.
  const auto nested = [](int depth) {
    std::string text = "<plist>";
    for (int i = 0; i < depth; ++i) text += i % 2 == 0 ? "<array>" : "<dict><key>k</key>";
    text += "<string>x</string>";
    for (int i = depth - 1; i >= 0; --i) text += i % 2 == 0 ? "</array>" : "</dict>";
    return text + "</plist>";
  };
  std::string reason;
  // The string inside the innermost container does not count as a level: with exactly
  // kCFPropertyListMaxDepth containers around it the document is still accepted.
  EXPECT_TRUE(Parse(nested(kCFPropertyListMaxDepth), kCFPropertyListImmutable, &reason)) << reason;
  EXPECT_FALSE(Parse(nested(kCFPropertyListMaxDepth + 1), kCFPropertyListImmutable, &reason));
  EXPECT_NE(reason.find("deeper than 512"), std::string::npos) << reason;
}

TEST(PropertyListReader, RefusesMegabytesOfGarbage) {
  std::string garbage;
  // A fixed seed gives the same bytes on every run, so a failure can be repeated. The unsigned
  // arithmetic wraps modulo 2^32 by definition, and the top byte is used because the low bits of
  // such a generator repeat after short periods.
  uint32_t state = 12345;
  for (int i = 0; i < 4 * 1024 * 1024; ++i) {
    state = state * 1103515245u + 12345u;
    garbage += static_cast<char>(state >> 24);
  }
  EXPECT_FALSE(Parse(garbage));
  // Markup-like garbage that gets past the first bytes.
  std::string tags = "<plist><array>";
  // "<<" is never well-formed, since a tag's name cannot start with "<". The parser has by then
  // opened two elements and read a string, so it fails with a partly built array in hand.
  for (int i = 0; i < 200000; ++i) tags += "<string>a</string><<>";
  EXPECT_FALSE(Parse(tags));
}

// Watches a file and tells whether anything opened or read it.
class OpenWatch {
 public:
  // IN_NONBLOCK is what lets Touched answer at once when nothing happened; a blocking read would
  // wait forever in the passing case. The watch sees only what follows it, so create it after the
  // file has been written.
  explicit OpenWatch(const std::string& path) : fFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fFd < 0 || inotify_add_watch(fFd, path.c_str(), IN_OPEN | IN_ACCESS) < 0) {
      throw std::runtime_error("inotify failed");
    }
  }
  ~OpenWatch() { close(fFd); }
  // With no events queued, the read fails with EAGAIN and returns -1, which counts as untouched.
  // Reading takes events off the queue, so a second call may answer false after a first answered
  // true: ask once, at the end.
  bool Touched() const {
    char buffer[4096];
    return read(fFd, buffer, sizeof buffer) > 0;
  }

 private:
  int fFd;
};

TEST(PropertyListReader, NeverOpensOtherFiles) {
  TempDir dir("plist-test");
  const std::string secret = dir / "secret.txt";
  WriteText(secret, "TOPSECRET");
  const std::string dtd = dir / "evil.dtd";
  WriteText(dtd, "<!ENTITY x \"TOPSECRET\">");
  const OpenWatch secretWatch(secret);
  const OpenWatch dtdWatch(dtd);

  // The routes to another file are, in order: an entity given by file URL, one given by plain
  // path, a parameter entity that would pull in the DTD declaring x, an external DTD that would
  // declare x, and an unparsed entity. The last is refused although its body never refers to x.
  const std::string documents[] = {
      "<!DOCTYPE plist [<!ENTITY x SYSTEM \"file://" + secret + "\">]>" + Plist("<string>&x;</string>"),
      "<!DOCTYPE plist [<!ENTITY x SYSTEM \"" + secret + "\">]>" + Plist("<string>&x;</string>"),
      "<!DOCTYPE plist [<!ENTITY % p SYSTEM \"file://" + dtd + "\"> %p;]>" + Plist("<string>&x;</string>"),
      "<!DOCTYPE plist SYSTEM \"file://" + dtd + "\">" + Plist("<string>&x;</string>"),
      "<!DOCTYPE plist [<!ENTITY x SYSTEM \"file://" + secret + "\" NDATA t>]>" + Plist("<string>x</string>"),
  };
  for (const std::string& document : documents) {
    std::string reason;
    EXPECT_FALSE(Parse(document, kCFPropertyListImmutable, &reason)) << document;
    // A reason that quoted the file's text would give away its contents even though no value is
    // returned.
    EXPECT_EQ(reason.find("TOPSECRET"), std::string::npos) << reason;
  }
  // An external DTD that is never needed is not fetched either.
  EXPECT_TRUE(Parse("<!DOCTYPE plist SYSTEM \"file://" + dtd + "\">" + Plist("<string>fine</string>")));
  // Asked only after all documents, the accepted one included, so a failure tells that some
  // document touched the file but not which one.
  EXPECT_FALSE(secretWatch.Touched());
  EXPECT_FALSE(dtdWatch.Touched());
}

// ---- Mutability ---------------------------------------------------------------

TEST(PropertyListReader, MutabilityOptionsSetTheFlagsOfContainersAndLeaves) {
  // One leaf of each kind that can be mutable, plus an integer, inside two levels of containers,
  // so the option is checked below the root as well. AQ== is the single byte 1.
  const std::string text =
      Doc("<dict><key>list</key><array><string>s</string><data>AQ==</data><integer>1</integer></array></dict>");
  struct Case {
    CFOptionFlags option;
    bool containers;
    bool leaves;
  };
  for (const Case c : {Case{kCFPropertyListImmutable, false, false}, Case{kCFPropertyListMutableContainers, true, false},
                       Case{kCFPropertyListMutableContainersAndLeaves, true, true}}) {
    const CFOwned<CFPropertyListRef> root = Parse(text, c.option);
    ASSERT_TRUE(root);
    const auto dict = static_cast<CFDictionaryRef>(root.get());
    const auto list = static_cast<CFArrayRef>(CFDictionaryGetValue(dict, CFSTR("list")));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(cf::DictionaryIsMutable(dict), c.containers) << c.option;
    EXPECT_EQ(cf::ArrayIsMutable(list), c.containers) << c.option;
    EXPECT_EQ(cf::StringIsMutable(static_cast<CFStringRef>(CFArrayGetValueAtIndex(list, 0))), c.leaves) << c.option;
    EXPECT_EQ(cf::DataIsMutable(static_cast<CFDataRef>(CFArrayGetValueAtIndex(list, 1))), c.leaves) << c.option;
    // Keys stay immutable: changing one would break the dictionary's lookup.
    CFTypeRef key = nullptr;
    // The function fills an array with one entry per key. This dictionary has exactly one key, so
    // the address of a single variable is enough; adding a key to the text would write past it.
    CFDictionaryGetKeysAndValues(dict, &key, nullptr);
    EXPECT_FALSE(cf::StringIsMutable(static_cast<CFStringRef>(key)));

    if (c.containers) {
      // Mutable containers really take changes.
      const CFOwned<CFNumberRef> two = Int(2);
      // Casting const away is valid only because the flags checked above say these objects were
      // made mutable. Appending goes to the end, so the data stays at index 1 for the leaf check
      // below.
      CFArrayAppendValue(const_cast<CFMutableArrayRef>(list), two);
      CFDictionarySetValue(const_cast<CFMutableDictionaryRef>(dict), CFSTR("new"), two);
      EXPECT_EQ(CFArrayGetCount(list), 4);
      EXPECT_TRUE(CFEqual(CFDictionaryGetValue(dict, CFSTR("new")), two));
    }
    if (c.leaves) {
      auto data = const_cast<CFMutableDataRef>(static_cast<CFDataRef>(CFArrayGetValueAtIndex(list, 1)));
      const UInt8 more[] = {2, 3};
      CFDataAppendBytes(data, more, 2);
      // One byte from AQ== and the two appended make three.
      EXPECT_EQ(CFDataGetLength(data), 3);
    }
  }
}

// Containers without children are parsed here as the root, a case the nested document above does
// not reach. The flag must follow the option even when there is nothing to put in them.
TEST(PropertyListReader, EmptyContainersFollowTheOptionToo) {
  for (const CFOptionFlags option : {kCFPropertyListImmutable, kCFPropertyListMutableContainers}) {
    const CFOwned<CFPropertyListRef> array = Parse(Plist("<array/>"), option);
    const CFOwned<CFPropertyListRef> dict = Parse(Plist("<dict/>"), option);
    ASSERT_TRUE(array && dict);
    EXPECT_EQ(cf::ArrayIsMutable(static_cast<CFArrayRef>(array.get())), option != kCFPropertyListImmutable);
    EXPECT_EQ(cf::DictionaryIsMutable(static_cast<CFDictionaryRef>(dict.get())), option != kCFPropertyListImmutable);
  }
}

}  // namespace
