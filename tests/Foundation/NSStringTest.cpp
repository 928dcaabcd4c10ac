/*
 * Checks NSString as an owner of a CFStringRef: bridging and reference counts, nil against empty,
 * formatting and strict UTF-8 decoding, then how NSDictionary hands back bridged values by type.
 * The tests share no state and mostly read results back as UTF-8 text, so a wrong conversion shows
 * up as a plain text difference.
 */
#include <Foundation/Foundation.h>

#include <gtest/gtest.h>

TEST(NSString, BridgesBothWaysToTheSameCoreFoundationString) {
  CFStringRef cf = CFSTR("Grüße");
  NSString bridged(cf);
  EXPECT_EQ(bridged.CFString(), cf);
  EXPECT_EQ(bridged.UTF8String(), "Grüße");
  EXPECT_EQ(bridged.length(), 5u);  // UTF-16 units, not bytes

  NSString made("Grüße");
  EXPECT_EQ(made, bridged);
  // Only the change in the count matters, so it is compared with its own earlier value. The copy
  // adds one reference, and the end of the inner block gives it back.
  const CFIndex before = CFGetRetainCount(made.CFString());
  {
    NSString copy = made;
    EXPECT_EQ(copy.CFString(), made.CFString());
    EXPECT_EQ(CFGetRetainCount(made.CFString()), before + 1);
  }
  EXPECT_EQ(CFGetRetainCount(made.CFString()), before);
}

TEST(NSString, NilIsDistinctFromEmpty) {
  EXPECT_TRUE(NSString().isNil());
  EXPECT_FALSE(NSString("").isNil());
  EXPECT_NE(NSString(), NSString(""));
  EXPECT_EQ(NSString(), NSString(nullptr));
  // Invalid UTF-8 makes no string.
  EXPECT_TRUE(NSString(std::string_view("\xff\xfe", 2)).isNil());
}

TEST(NSString, FormatsWithObjectsAndNumbers) {
  NSString version("1.05");
  NSString text = NSString::stringWithFormat("%@\n%@", version.CFString(), CFSTR("(n/a)"));
  EXPECT_EQ(text.UTF8String(), "1.05\n(n/a)");
  NSString rate = NSString::stringWithFormat("Streaming at %.1f kHz", static_cast<double>(44100.0f / 1000.0f));
  EXPECT_EQ(rate.UTF8String(), "Streaming at 44.1 kHz");
  EXPECT_TRUE(NSString::stringWithFormat(NSString(), 1).isNil());
}

TEST(NSString, DecodesDataAsUTF8) {
  NSData data(std::vector<std::uint8_t>{'o', 'k', 0xc3, 0xa9});
  EXPECT_EQ(NSString::stringWithData(data, NSUTF8StringEncoding).UTF8String(), "oké");
  // 0xc3 opens a two-byte sequence whose second byte is missing. The whole result is nil, not a
  // shortened "o".
  NSData bad(std::vector<std::uint8_t>{'o', 0xc3});
  EXPECT_TRUE(NSString::stringWithData(bad, NSUTF8StringEncoding).isNil());
}

TEST(NSDictionary, HoldsBridgedValues) {
  NSDictionary attributes({{"underline", NSNumber::numberWithInt(1)}, {"link", "https://example.org/"}});
  EXPECT_EQ(attributes.count(), 2u);
  EXPECT_EQ(attributes.numberForKey("underline").intValue(), 1);
  EXPECT_EQ(attributes.stringForKey("link").UTF8String(), "https://example.org/");
  // The key exists but holds a number: a getter of the wrong type gives nil and doesn't convert.
  EXPECT_TRUE(attributes.stringForKey("underline").isNil());
  EXPECT_EQ(attributes.objectForKey("missing"), nullptr);
}
