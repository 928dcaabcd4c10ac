/*
 * Runs a table of texts through NSURL::URLWithString: an accepted text must come back unchanged
 * with its scheme, and a refused one must give null.
 */
#include <Foundation/NSURL.h>

#include <gtest/gtest.h>

TEST(NSURL, URLWithStringAcceptsURIsAndRefusesTheRest) {
  struct Case {
    const char* text;
    bool valid;
    const char* scheme;
  };
  // A null scheme in a valid row expects a nil scheme, as for a relative path. "%zz" and "%2" fail
  // because a percent sign needs two hex digits after it.
  const Case cases[] = {
      {"https://www.example.com/support?a=1#top", true, "https"},
      {"mailto:someone@example.com", true, "mailto"},
      {"relative/path", true, nullptr},
      {"https://example.com/a%20b", true, "https"},
      {"https://example.com/a b", false, nullptr},
      {"https://example.com/\"q\"", false, nullptr},
      {"https://example.com/%zz", false, nullptr},
      {"https://example.com/%2", false, nullptr},
      {"1http://example.com", false, nullptr},
      {"", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = NSURL::URLWithString(c.text);
    ASSERT_EQ(url != nullptr, c.valid);
    if (!url) continue;
    EXPECT_EQ(url->absoluteString().UTF8String(), c.text);
    EXPECT_EQ(url->scheme(), c.scheme ? NSString(c.scheme) : NSString());
  }
  EXPECT_EQ(NSURL::URLWithString(NSString()), nullptr);
}
