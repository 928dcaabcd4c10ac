// Files written here are read unchanged by another property-list reader
// (python3's plistlib), and files it writes are read here.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <limits>

using namespace plisttest;

namespace {

// Checks XML property-list exchange with Python's plistlib in both directions. Values built in
// memory go through Write to a file that a Python script verifies, a file dumped by plistlib goes
// through Parse and is compared by CFEqual, and the last test sends one dictionary out and back.
// The Python programs are strings that take their file paths from sys.argv. The skip macro has to
// stand in the test body itself, because GTEST_SKIP returns from the function it is used in.
#define SKIP_WITHOUT_PYTHON()                                                         \
  do {                                                                                \
    if (!HavePython()) GTEST_SKIP() << "python3 with plistlib is not installed";      \
  } while (0)

// The counter is an int because a UInt8 would wrap from 255 to 0 and never end the loop. 256 bytes
// are 85 groups of three and one byte over, so their base64 ends in "==".
std::vector<UInt8> AllBytes() {
  std::vector<UInt8> bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<UInt8>(i));
  return bytes;
}

// Must agree key by key with expected in kCheckOurs. Dates count seconds from 2001-01-01 UTC:
// 819281100 is 9482 days and 36300 seconds, which gives 2026-12-18 10:05:00, and -63113904000 is
// 730485 days back, 0001-01-01, the earliest day Python's datetime can hold.
CFOwned<CFDictionaryRef> Sample() {
  return Dict({
      {"int", Int(-656)},
      {"big", cf::NumberCreateUnsigned(std::numeric_limits<uint64_t>::max())},
      {"min", Int(std::numeric_limits<int64_t>::min())},
      {"real", Real(0.1)},
      {"tiny", Real(std::numeric_limits<double>::denorm_min())},
      {"inf", Real(-std::numeric_limits<double>::infinity())},
      {"nan", Real(std::numeric_limits<double>::quiet_NaN())},
      {"str", Str("a & <b> ]]> \r\n\t \xC3\xA9 \xF0\x9F\x98\x80")},
      {"empty", Str("")},
      {"t", CFOwned<CFTypeRef>::retain(kCFBooleanTrue)},
      {"f", CFOwned<CFTypeRef>::retain(kCFBooleanFalse)},
      {"data", Data(AllBytes())},
      {"nodata", Data({})},
      {"date", Date(819281100)},
      {"old", Date(-63113904000.0)},
      {"list", Array({Int(1), Str("two"), Array({}), Dict({})})},
      {"nested", Dict({{"a", Dict({{"b", Array({CFOwned<CFTypeRef>::retain(kCFBooleanTrue)})}})}})},
  });
}

// NaN is taken out first because it compares unequal even to itself. Looping over the union of
// both key sets catches missing keys as well as extra ones, and the type test is needed because in
// Python True == 1 and 1 == 1.0.
constexpr const char* kCheckOurs = R"PY(
import datetime, math, plistlib, sys
with open(sys.argv[1], 'rb') as f:
    d = plistlib.load(f)
assert math.isnan(d.pop('nan')), 'nan'
expected = {
    'int': -656, 'big': 18446744073709551615, 'min': -9223372036854775808,
    'real': 0.1, 'tiny': 5e-324, 'inf': float('-inf'),
    'str': 'a & <b> ]]> \r\n\t \u00e9 \U0001F600', 'empty': '',
    't': True, 'f': False, 'data': bytes(range(256)), 'nodata': b'',
    'date': datetime.datetime(2026, 12, 18, 10, 5, 0),
    'old': datetime.datetime(1, 1, 1, 0, 0, 0),
    'list': [1, 'two', [], {}],
    'nested': {'a': {'b': [True]}},
}
for key in sorted(set(expected) | set(d)):
    if d.get(key) != expected.get(key) or type(d.get(key)) is not type(expected.get(key)):
        print('mismatch at %r: %r != %r' % (key, d.get(key), expected.get(key)))
        sys.exit(1)
print('OK')
)PY";

TEST(PropertyListInterop, PlistlibReadsWhatWeWrite) {
  SKIP_WITHOUT_PYTHON();
  TempDir dir("plist-test");
  const std::string path = dir / "ours.plist";
  const std::string text = Write(Sample());
  ASSERT_FALSE(text.empty());
  WriteText(path, text);
  const RunResult result = RunProgram({"python3", "-c", kCheckOurs, path});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(result.out, "OK\n") << result.err;
}

// sort_keys=False keeps zeta ahead of alpha, so the reader meets keys that are not sorted. The 768
// bytes divide evenly by three, so this base64 has no padding, unlike the 256 bytes in Sample.
constexpr const char* kWriteTheirs = R"PY(
import datetime, plistlib, sys
value = {
    'zeta': 1, 'alpha': -9223372036854775808, 'big': 18446744073709551615,
    'reals': [0.1, 1e+300, -2.5e-08, float('inf'), 5e-324, 3.0],
    'text': 'x & <y> \u00e9 \U0001F600\n\ttab',
    'bytes': bytes(range(256)) * 3, 'none': b'',
    'when': datetime.datetime(1969, 7, 20, 20, 17, 40),
    'flags': [True, False], 'empty': {}, 'list': [[], [{'k': 'v'}]],
}
with open(sys.argv[1], 'wb') as f:
    plistlib.dump(value, f, fmt=plistlib.FMT_XML, sort_keys=False)
)PY";

TEST(PropertyListInterop, WeReadWhatPlistlibWrites) {
  SKIP_WITHOUT_PYTHON();
  TempDir dir("plist-test");
  const std::string path = dir / "theirs.plist";
  const RunResult result = RunProgram({"python3", "-c", kWriteTheirs, path});
  ASSERT_EQ(result.status, 0) << result.err;

  std::vector<UInt8> bytes;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<UInt8>(i));
  }
  // The C++ twin of value in kWriteTheirs. The date starts from Unix time: 1969-07-20 20:17:40 is
  // 14182940 seconds before 1970, and another 978307200 lie between 1970 and 2001, where CFDate
  // starts counting.
  const CFOwned<CFDictionaryRef> expected = Dict({
      {"zeta", Int(1)},
      {"alpha", Int(std::numeric_limits<int64_t>::min())},
      {"big", cf::NumberCreateUnsigned(std::numeric_limits<uint64_t>::max())},
      {"reals", Array({Real(0.1), Real(1e300), Real(-2.5e-8), Real(std::numeric_limits<double>::infinity()),
                       Real(std::numeric_limits<double>::denorm_min()), Real(3)})},
      {"text", Str("x & <y> \xC3\xA9 \xF0\x9F\x98\x80\n\ttab")},
      {"bytes", Data(bytes)},
      {"none", Data({})},
      {"when", Date(-14182940 - 978307200.0)},
      {"flags", Array({CFOwned<CFTypeRef>::retain(kCFBooleanTrue), CFOwned<CFTypeRef>::retain(kCFBooleanFalse)})},
      {"empty", Dict({})},
      {"list", Array({Array({}), Array({Dict({{"k", Str("v")}})})})},
  });
  // Mutability plays no part in CFEqual, so one expected value serves both options.
  for (const CFOptionFlags option : {kCFPropertyListImmutable, kCFPropertyListMutableContainersAndLeaves}) {
    std::string reason;
    const CFOwned<CFPropertyListRef> theirs = Parse(ReadText(path), option, &reason);
    ASSERT_TRUE(theirs) << reason;
    EXPECT_TRUE(CFEqual(theirs, expected)) << "option " << option;
  }
}

TEST(PropertyListInterop, PlistlibsRewriteOfOurFileReadsBackEqual) {
  SKIP_WITHOUT_PYTHON();
  TempDir dir("plist-test");
  const std::string ours = dir / "ours.plist";
  const std::string theirs = dir / "theirs.plist";
  // NaN never equals itself, and plistlib turns a carriage return into a
  // line feed when it writes: leave both out of the comparison.
  CFOwned<CFMutableDictionaryRef> comparable =
      CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, static_cast<CFDictionaryRef>(Sample().get()));
  CFDictionaryRemoveValue(comparable, CFSTR("nan"));
  CFDictionaryRemoveValue(comparable, CFSTR("str"));
  WriteText(ours, Write(comparable));
  const RunResult result =
      RunProgram({"python3", "-c",
           "import plistlib, sys\n"
           "d = plistlib.load(open(sys.argv[1], 'rb'))\n"
           "open(sys.argv[2], 'wb').write(plistlib.dumps(d, fmt=plistlib.FMT_XML))\n",
           ours, theirs});
  ASSERT_EQ(result.status, 0) << result.err;
  std::string reason;
  const CFOwned<CFPropertyListRef> back = Parse(ReadText(theirs), kCFPropertyListImmutable, &reason);
  ASSERT_TRUE(back) << reason;
  // Compared with the dictionary in memory rather than with a reading of ours.plist, so a value
  // lost in our own writing shows up too.
  EXPECT_TRUE(CFEqual(back, comparable));
}

}  // namespace
