// Numbers, booleans, data, dates, arrays and dictionaries.

#include <CoreFoundation/CoreFoundation.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

// The buffer takes the largest possible UTF-8 size plus the terminating zero, then shrinks to the
// text really written.
std::string Describe(CFTypeRef cf) {
  CFOwned<CFStringRef> d = CFCopyDescription(cf);
  std::string text(static_cast<size_t>(CFStringGetMaximumSizeForEncoding(CFStringGetLength(d), kCFStringEncodingUTF8)) + 1, '\0');
  EXPECT_TRUE(CFStringGetCString(d, text.data(), static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8));
  text.resize(std::strlen(text.c_str()));
  return text;
}

// T must have the size and kind that `type` names, because CFNumberCreate reads the value through
// an untyped pointer.
template <class T>
CFOwned<CFNumberRef> Num(CFNumberType type, T value) {
  return CFNumberCreate(kCFAllocatorDefault, type, &value);
}

// Each row gives the expected return value and also what is stored when the conversion is inexact.
// Integers that are too wide keep their low bits: 70000 - 65536 = 4464, and 200 - 256 = -56.
// Floating values lose their fraction toward zero, so -1.5 becomes -1, and those out of range stop
// at the nearest limit, so 1e10 becomes 2147483647. NaN becomes 0.
TEST(CFNumber, GetValueReportsInexactConversions) {
  struct Case {
    const char* name;
    CFOwned<CFNumberRef> number;
    CFNumberType as;
    bool exact;
    double stored;  // what the destination holds afterwards
  } cases[] = {
      {"70000 as SInt16", Num<SInt32>(kCFNumberSInt32Type, 70000), kCFNumberSInt16Type, false, 4464},
      {"-656 as SInt16", Num<SInt32>(kCFNumberSInt32Type, -656), kCFNumberSInt16Type, true, -656},
      {"200 as SInt8", Num<SInt32>(kCFNumberSInt32Type, 200), kCFNumberSInt8Type, false, -56},
      {"-56 as SInt8", Num<SInt8>(kCFNumberSInt8Type, -56), kCFNumberSInt8Type, true, -56},
      {"-1 as SInt64", Num<SInt8>(kCFNumberSInt8Type, -1), kCFNumberSInt64Type, true, -1},
      {"-1 as SInt32", Num<SInt64>(kCFNumberSInt64Type, -1), kCFNumberSInt32Type, true, -1},
      {"2^31 as SInt32", Num<SInt64>(kCFNumberSInt64Type, 2147483648LL), kCFNumberSInt32Type, false, -2147483648.0},
      {"1.5 as SInt32", Num<double>(kCFNumberFloat64Type, 1.5), kCFNumberSInt32Type, false, 1},
      {"-1.5 as SInt32", Num<double>(kCFNumberFloat64Type, -1.5), kCFNumberSInt32Type, false, -1},
      {"2.0 as SInt16", Num<double>(kCFNumberFloat64Type, 2.0), kCFNumberSInt16Type, true, 2},
      {"1e10 as SInt32", Num<double>(kCFNumberFloat64Type, 1e10), kCFNumberSInt32Type, false, 2147483647},
      {"-1e300 as SInt64", Num<double>(kCFNumberFloat64Type, -1e300), kCFNumberSInt64Type, false, -9.2233720368547758e18},
      {"NaN as SInt32", Num<double>(kCFNumberFloat64Type, NAN), kCFNumberSInt32Type, false, 0},
      {"3 as Float64", Num<int>(kCFNumberIntType, 3), kCFNumberFloat64Type, true, 3},
      {"0.5 as Float32", Num<double>(kCFNumberFloat64Type, 0.5), kCFNumberFloat32Type, true, 0.5},
      {"1e300 as Float32", Num<double>(kCFNumberFloat64Type, 1e300), kCFNumberFloat32Type, false, INFINITY},
      {"2^53+1 as Float64", Num<SInt64>(kCFNumberSInt64Type, 9007199254740993LL), kCFNumberFloat64Type, false,
       9007199254740992.0},
  };
  for (Case& c : cases) {
    ASSERT_TRUE(c.number) << c.name;
    // Eight bytes with 8-byte alignment fit the widest destination in the table, so one buffer
    // serves every row.
    alignas(8) unsigned char out[8] = {};
    EXPECT_EQ(bool(CFNumberGetValue(c.number, c.as, out)), c.exact) << c.name;
    double got = 0;
    // The buffer has to be read back as the type that was asked for; only then does a stored byte
    // of 200 come out as -56. A new destination type in the table needs its own case here, or got
    // stays 0.
    switch (c.as) {
      case kCFNumberSInt8Type: got = *reinterpret_cast<SInt8*>(out); break;
      case kCFNumberSInt16Type: got = *reinterpret_cast<SInt16*>(out); break;
      case kCFNumberSInt32Type: got = *reinterpret_cast<SInt32*>(out); break;
      case kCFNumberSInt64Type: got = static_cast<double>(*reinterpret_cast<SInt64*>(out)); break;
      case kCFNumberFloat32Type: got = *reinterpret_cast<Float32*>(out); break;
      case kCFNumberFloat64Type: got = *reinterpret_cast<Float64*>(out); break;
    }
    // Exact comparison works because each expected value fits a double exactly, infinity included,
    // and no row expects NaN.
    EXPECT_EQ(got, c.stored) << c.name;
  }
}

TEST(CFNumber, KeepsItsTypeAndComparesByValue) {
  CFOwned<CFNumberRef> one8 = Num<SInt8>(kCFNumberSInt8Type, 1);
  CFOwned<CFNumberRef> one64 = Num<SInt64>(kCFNumberSInt64Type, 1);
  CFOwned<CFNumberRef> oneDouble = Num<double>(kCFNumberFloat64Type, 1.0);
  CFOwned<CFNumberRef> two = Num<int>(kCFNumberIntType, 2);
  // The number keeps the type it was created with, although it equals numbers of other types
  // below.
  EXPECT_EQ(CFNumberGetType(one8), kCFNumberSInt8Type);
  EXPECT_FALSE(CFNumberIsFloatType(one8));
  EXPECT_TRUE(CFNumberIsFloatType(oneDouble));
  EXPECT_TRUE(CFEqual(one8, one64));
  EXPECT_TRUE(CFEqual(one8, oneDouble));
  // Equal objects must have equal hashes, whatever their stored type; otherwise a dictionary could
  // miss a key that CFEqual accepts.
  EXPECT_EQ(CFHash(one8), CFHash(oneDouble));
  EXPECT_FALSE(CFEqual(one8, two));
  EXPECT_FALSE(CFEqual(one8, kCFBooleanTrue));  // a boolean is not a number
  EXPECT_EQ(CFNumberCompare(one8, two, nullptr), kCFCompareLessThan);
  EXPECT_EQ(CFNumberCompare(two, oneDouble, nullptr), kCFCompareGreaterThan);
  EXPECT_EQ(CFNumberCompare(one64, oneDouble, nullptr), kCFCompareEqualTo);
  // Integers beyond a double's precision still compare exactly.
  CFOwned<CFNumberRef> big = Num<SInt64>(kCFNumberSInt64Type, 9007199254740993LL);
  // 9007199254740993 is 2^53 + 1. Turned into a double it would round to 2^53 and look equal to
  // this number, so the comparison has to avoid that conversion.
  CFOwned<CFNumberRef> bigDouble = Num<double>(kCFNumberFloat64Type, 9007199254740992.0);
  EXPECT_FALSE(CFEqual(big, bigDouble));
  EXPECT_EQ(CFNumberCompare(big, bigDouble, nullptr), kCFCompareGreaterThan);

  EXPECT_FALSE(CFNumberCreate(nullptr, 99, &big));  // unknown type
  // Bad arguments to the create call give null here, unlike the misuse in CFDeathTest, which
  // aborts.
  EXPECT_FALSE(CFNumberCreate(nullptr, kCFNumberIntType, nullptr));
}

TEST(CFNumber, Descriptions) {
  // The temporary owner lives until the end of the full expression, so the raw pointer stays valid
  // while Describe runs.
  EXPECT_EQ(Describe(Num<SInt16>(kCFNumberSInt16Type, -656).get()), "-656");
  EXPECT_EQ(Describe(Num<double>(kCFNumberFloat64Type, 2.5).get()), "2.5");
  // Widened to a double, 0.1f would print as 0.10000000149011612. The short text shows that a
  // Float32 is described with its own precision.
  EXPECT_EQ(Describe(Num<float>(kCFNumberFloat32Type, 0.1f).get()), "0.1");
  EXPECT_EQ(Describe(Num<double>(kCFNumberFloat64Type, 0.1).get()), "0.1");
  EXPECT_EQ(Describe(Num<double>(kCFNumberFloat64Type, 1e21).get()), "1e+21");
  EXPECT_EQ(Describe(kCFBooleanTrue), "true");
  EXPECT_EQ(Describe(kCFBooleanFalse), "false");
}

TEST(CFBoolean, TwoImmortalObjects) {
  EXPECT_TRUE(CFBooleanGetValue(kCFBooleanTrue));
  EXPECT_FALSE(CFBooleanGetValue(kCFBooleanFalse));
  EXPECT_FALSE(CFEqual(kCFBooleanTrue, kCFBooleanFalse));
  EXPECT_EQ(CFGetTypeID(kCFBooleanTrue), CFBooleanGetTypeID());
  CFIndex count = CFGetRetainCount(kCFBooleanTrue);
  // This release has no matching retain. The count must stay as it was, since the constant is
  // shared by the whole process.
  CFRelease(kCFBooleanTrue);
  EXPECT_EQ(CFGetRetainCount(kCFBooleanTrue), count);
}

TEST(CFData, ImmutableAndMutable) {
  const UInt8 bytes[] = {1, 2, 3, 4, 5};
  CFOwned<CFDataRef> data = CFDataCreate(nullptr, bytes, 5);
  EXPECT_EQ(CFDataGetLength(data), 5);
  EXPECT_EQ(std::memcmp(CFDataGetBytePtr(data), bytes, 5), 0);
  // The bytes are written in hexadecimal, with a space after each group of four.
  EXPECT_EQ(Describe(data), "<01020304 05>");

  CFOwned<CFMutableDataRef> m = CFDataCreateMutable(nullptr, 0);
  EXPECT_NE(CFDataGetBytePtr(m), nullptr);  // never null, even when empty
  CFDataAppendBytes(m, bytes, 3);
  CFDataAppendBytes(m, bytes + 3, 2);
  // Equality and hash depend on the bytes alone, not on whether the object is mutable or how many
  // appends filled it.
  EXPECT_TRUE(CFEqual(m, data));
  EXPECT_EQ(CFHash(m), CFHash(data));
  CFDataSetLength(m, 7);
  // Growing from 5 to 7 bytes fills the new ones with zero; index 6 is the last of them.
  EXPECT_EQ(CFDataGetBytePtr(m)[6], 0);
  // The pointer leads to the object's own storage, so the write changes m in place and ends its
  // equality with data.
  CFDataGetMutableBytePtr(m)[0] = 9;
  EXPECT_FALSE(CFEqual(m, data));
}

TEST(CFDate, AbsoluteTime) {
  CFOwned<CFDateRef> epoch = CFDateCreate(nullptr, 0);
  EXPECT_EQ(Describe(epoch), "2001-01-01 00:00:00 +0000");
  // 86400.5 is one day and half a second after the epoch; the description leaves out the fraction.
  EXPECT_EQ(Describe(CFDateCreate(nullptr, 86400.5).get()), "2001-01-02 00:00:00 +0000");
  EXPECT_TRUE(CFEqual(epoch, CFDateCreate(nullptr, 0).get()));
  CFAbsoluteTime now = CFAbsoluteTimeGetCurrent();
  // The constant moves a time counted from 2001 to the Unix epoch of 1970. The tolerance is needed
  // because time() gives whole seconds and the two clocks are read one after the other.
  EXPECT_NEAR(now + kCFAbsoluteTimeIntervalSince1970, static_cast<double>(time(nullptr)), 2.0);
}

TEST(CFArray, RetainsValuesAndComparesDeeply) {
  CFOwned<CFNumberRef> n = Num<int>(kCFNumberIntType, 5);
  // Later counts are measured against this one, so the test does not depend on the starting value.
  CFIndex before = CFGetRetainCount(n);
  {
    CFOwned<CFMutableArrayRef> a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFArrayAppendValue(a, n);
    EXPECT_EQ(CFGetRetainCount(n), before + 1);
    // Inserting at 0 moves n to index 1, and the array then has two elements, which makes index 2
    // the one just past the end.
    CFArrayInsertValueAtIndex(a, 0, CFSTR("first"));
    CFArraySetValueAtIndex(a, 2, kCFBooleanTrue);  // one past the end appends
    ASSERT_EQ(CFArrayGetCount(a), 3);
    EXPECT_TRUE(CFEqual(CFArrayGetValueAtIndex(a, 0), CFSTR("first")));
    EXPECT_EQ(CFArrayGetValueAtIndex(a, 1), n.get());
    // The search compares by value: a different object, an SInt64 5, matches the stored int 5. The
    // identity check above needs the very same object.
    EXPECT_TRUE(CFArrayContainsValue(a, CFRangeMake(0, 3), Num<SInt64>(kCFNumberSInt64Type, 5).get()));
    // A range is a start and a length, so this one covers only index 0, and n lies at index 1.
    EXPECT_FALSE(CFArrayContainsValue(a, CFRangeMake(0, 1), n));

    // The second array holds 5.0 as a double where the first holds the int 5, so equal arrays and
    // equal hashes show that elements are compared by value.
    CFOwned<CFNumberRef> fiveDouble = Num<double>(kCFNumberFloat64Type, 5.0);
    CFTypeRef values[] = {CFSTR("first"), fiveDouble.get(), kCFBooleanTrue};
    CFOwned<CFArrayRef> same = CFArrayCreate(nullptr, values, 3, &kCFTypeArrayCallBacks);
    EXPECT_TRUE(CFEqual(a, same));
    EXPECT_EQ(CFHash(a), CFHash(same));
    CFOwned<CFArrayRef> copy = CFArrayCreateCopy(nullptr, a);
    CFArrayRemoveValueAtIndex(a, 0);
    EXPECT_FALSE(CFEqual(a, same));
    EXPECT_TRUE(CFEqual(copy, same));  // the copy does not follow the original
    // The array and its copy each hold one reference to n; emptying the array below leaves only
    // the copy's.
    EXPECT_EQ(CFGetRetainCount(n), before + 2);
    CFArrayRemoveAllValues(a);
    EXPECT_EQ(CFGetRetainCount(n), before + 1);
  }
  // Leaving the block released the copy as well, so no reference to n is left over.
  EXPECT_EQ(CFGetRetainCount(n), before);
}

TEST(CFDictionary, KeysComparedByValue) {
  CFOwned<CFMutableDictionaryRef> d =
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CFOwned<CFStringRef> key = CFStringCreateWithCString(nullptr, "Input Gain", kCFStringEncodingMacRoman);
  CFOwned<CFNumberRef> value = Num<SInt16>(kCFNumberSInt16Type, 12);
  // Taken before the first insertion, these counts let the test follow each retain and release
  // that the dictionary makes.
  CFIndex keyCount = CFGetRetainCount(key), valueCount = CFGetRetainCount(value);

  CFDictionarySetValue(d, key, value);
  EXPECT_EQ(CFGetRetainCount(key), keyCount + 1);
  EXPECT_EQ(CFGetRetainCount(value), valueCount + 1);
  // A different object with the same text finds the entry.
  EXPECT_EQ(CFDictionaryGetValue(d, CFSTR("Input Gain")), value.get());
  EXPECT_TRUE(CFDictionaryContainsKey(d, CFSTR("Input Gain")));
  // Key comparison respects case, so this is a different key.
  EXPECT_EQ(CFDictionaryGetValue(d, CFSTR("input gain")), nullptr);
  // Number keys compare by value across types.
  CFDictionarySetValue(d, Num<SInt8>(kCFNumberSInt8Type, 1).get(), CFSTR("one"));
  EXPECT_TRUE(CFEqual(CFDictionaryGetValue(d, Num<double>(kCFNumberFloat64Type, 1.0).get()), CFSTR("one")));

  CFDictionaryAddValue(d, CFSTR("Input Gain"), kCFBooleanFalse);  // existing key: unchanged
  EXPECT_EQ(CFDictionaryGetValue(d, key), value.get());
  CFDictionaryReplaceValue(d, CFSTR("absent"), kCFBooleanFalse);  // absent key: nothing added
  // The two entries are the "Input Gain" string and the number 1; neither the add nor the replace
  // above changed that.
  EXPECT_EQ(CFDictionaryGetCount(d), 2);
  CFDictionarySetValue(d, CFSTR("Input Gain"), kCFBooleanTrue);  // replacing releases the old value
  EXPECT_EQ(CFGetRetainCount(value), valueCount);
  EXPECT_EQ(CFGetRetainCount(key), keyCount + 1);  // the first key object stays
  CFDictionaryRemoveValue(d, CFSTR("Input Gain"));
  // Removing an entry releases its key too, not only its value.
  EXPECT_EQ(CFGetRetainCount(key), keyCount);
  EXPECT_EQ(CFDictionaryGetCount(d), 1);

  // The caller provides the room, and the dictionary fills as many slots as it has entries. One
  // entry is left, so one slot each is enough.
  CFTypeRef keys[1], values[1];
  CFDictionaryGetKeysAndValues(d, keys, values);
  EXPECT_TRUE(CFEqual(values[0], CFSTR("one")));
  CFDictionaryRemoveAllValues(d);
  EXPECT_EQ(CFDictionaryGetCount(d), 0);
}

TEST(CFDictionary, CopiesAndDeepEquality) {
  CFOwned<CFMutableDictionaryRef> inner = CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr);
  // The number's owner ends with this statement. The later checks therefore need the dictionary to
  // retain its values even though it was created with null callbacks.
  CFDictionarySetValue(inner, CFSTR("a"), Num<int>(kCFNumberIntType, 1).get());
  CFTypeRef items[] = {inner.get(), CFSTR("x")};
  CFOwned<CFArrayRef> list = CFArrayCreate(nullptr, items, 2, nullptr);
  CFTypeRef keys[] = {CFSTR("list"), CFSTR("flag")};
  CFTypeRef values[] = {list.get(), kCFBooleanTrue};
  CFOwned<CFDictionaryRef> outer = CFDictionaryCreate(nullptr, keys, values, 2, nullptr, nullptr);

  CFOwned<CFMutableDictionaryRef> copy = CFDictionaryCreateMutableCopy(nullptr, 0, outer);
  EXPECT_TRUE(CFEqual(copy, outer));
  EXPECT_EQ(CFHash(copy), CFHash(outer));
  // Changing a value nested two levels down breaks equality.
  CFDictionarySetValue(inner, CFSTR("a"), Num<int>(kCFNumberIntType, 2).get());
  // outer still reaches the inner dictionary, which now says a = 2. The copy gets a rebuilt list
  // with a = 1, so the two differ at that one place, whether or not they shared the old list.
  CFOwned<CFMutableDictionaryRef> inner2 = CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr);
  CFDictionarySetValue(inner2, CFSTR("a"), Num<int>(kCFNumberIntType, 1).get());
  CFTypeRef items2[] = {inner2.get(), CFSTR("x")};
  CFDictionarySetValue(copy, CFSTR("list"), CFArrayCreate(nullptr, items2, 2, nullptr).get());
  EXPECT_FALSE(CFEqual(copy, outer));
  // A null second argument compares as unequal and does not abort.
  EXPECT_FALSE(CFEqual(outer, nullptr));

  // The entry flag is printed before list although it was given second, so the text does not
  // follow the order of creation. Each level of nesting indents by four spaces, and a = 1 comes
  // from the rebuilt list.
  EXPECT_EQ(Describe(copy),
            "{\n    flag = true;\n    list = (\n        {\n            a = 1;\n        },\n        x\n    );\n}");
}

TEST(CFDictionary, DescriptionQuotesWhatIsNotAPlainWord) {
  CFTypeRef keys[] = {CFSTR("Input Gain"), CFSTR("name"), CFSTR("say")};
  CFTypeRef values[] = {CFSTR("-656"), CFSTR(""), CFSTR("a \"b\"")};
  CFOwned<CFDictionaryRef> d = CFDictionaryCreate(nullptr, keys, values, 3, nullptr, nullptr);
  // A space or an empty text calls for quotes, and inner quotes get a backslash, while -656 passes
  // as a plain word despite its minus sign.
  EXPECT_EQ(Describe(d), "{\n    \"Input Gain\" = -656;\n    name = \"\";\n    say = \"a \\\"b\\\"\";\n}");
  // At the top level a string describes as itself.
  EXPECT_EQ(Describe(CFSTR("a \"b\"")), "a \"b\"");
}

TEST(CFTypes, OneTypeIDEach) {
  CFTypeID ids[] = {CFStringGetTypeID(), CFNumberGetTypeID(), CFBooleanGetTypeID(), CFDataGetTypeID(),
                    CFDateGetTypeID(),   CFArrayGetTypeID(),  CFDictionaryGetTypeID()};
  for (size_t i = 0; i < std::size(ids); ++i) {
    // j starts after i, so each pair is compared once: 21 pairs for seven types.
    for (size_t j = i + 1; j < std::size(ids); ++j) EXPECT_NE(ids[i], ids[j]);
    CFOwned<CFStringRef> name = CFCopyTypeIDDescription(ids[i]);
    EXPECT_TRUE(name);
  }
}

// Programming errors stop the program with the platform's assertion report.
TEST(CFDeathTest, ProgrammingErrorsAbortWithAReport) {
  // In this style each death test runs the test program anew in a child process, which repeats the
  // statements before it. Whatever is set up here must therefore be repeatable.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CFTypeRef one[] = {CFSTR("x")};
  CFOwned<CFArrayRef> fixed = CFArrayCreate(nullptr, one, 1, nullptr);
  // The cast only satisfies the compiler. Whether an array may change is recorded in the object
  // and checked when the call runs.
  EXPECT_DEATH(CFArrayAppendValue(const_cast<CFMutableArrayRef>(fixed.get()), CFSTR("y")),
               "CFArray.cpp:[0-9]+: failed assertion `a->fMutable'");
  // The array has one element, so index 1 is the first invalid one.
  EXPECT_DEATH(CFArrayGetValueAtIndex(fixed, 1), "failed assertion");
  // A capacity of 1 is a firm limit: the first append fits and the second aborts. A capacity of 0,
  // as in the other tests, sets no limit.
  CFOwned<CFMutableArrayRef> limited = CFArrayCreateMutable(nullptr, 1, nullptr);
  CFArrayAppendValue(limited, CFSTR("x"));
  EXPECT_DEATH(CFArrayAppendValue(limited, CFSTR("y")), "failed assertion");
  CFOwned<CFMutableDictionaryRef> d = CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr);
  EXPECT_DEATH(CFDictionarySetValue(d, CFSTR("k"), nullptr), "failed assertion");
  EXPECT_DEATH(CFDictionaryGetValue(nullptr, CFSTR("k")), "failed assertion");
  // The cast hides the wrong type from the compiler, so the call itself has to notice that a
  // boolean is not a string.
  EXPECT_DEATH(CFStringGetLength(reinterpret_cast<CFStringRef>(kCFBooleanTrue)), "failed assertion");
}

TEST(CFTypes, DeepNestingIsSafe) {
  // Chains far deeper than a property list may be still compare, describe
  // and free without exhausting the stack.
  auto chain = [](CFTypeRef leaf, int depth) {
    // The owner takes a reference of its own, so releasing it later leaves the caller's leaf
    // alone.
    CFOwned<CFTypeRef> c = CFOwned<CFTypeRef>::retain(leaf);
    // Each round wraps the previous object in an array or, on odd rounds, a dictionary, so both
    // kinds of container are walked. The new container retains the old one before c lets go of it,
    // which leaves the outermost object as the only owner of the whole chain.
    for (int i = 0; i < depth; ++i) {
      CFTypeRef one[] = {c.get()};
      if (i % 2 == 0) {
        c = CFArrayCreate(nullptr, one, 1, nullptr);
      } else {
        CFTypeRef key[] = {CFSTR("k")};
        c = CFDictionaryCreate(nullptr, key, one, 1, nullptr, nullptr);
      }
    }
    return c;
  };
  CFOwned<CFTypeRef> a = chain(CFSTR("leaf"), 100000);
  // Built separately, b shares no container with a, so equality cannot be settled by comparing the
  // outer pointers.
  CFOwned<CFTypeRef> b = chain(CFSTR("leaf"), 100000);
  CFOwned<CFTypeRef> c = chain(CFSTR("other"), 100000);
  EXPECT_TRUE(CFEqual(a, b));
  // The chains differ only in the innermost string, below 100000 containers.
  EXPECT_FALSE(CFEqual(a, c));
  std::string text = Describe(a);
  // The description stops at some depth and puts \"...\" there, so the leaf never shows up in the
  // text.
  EXPECT_NE(text.find("..."), std::string::npos);
  EXPECT_EQ(text.find("leaf"), std::string::npos);
  // Dropping the last reference frees 100000 nested containers. Doing it here makes that release a
  // step of the test itself.
  a.reset();
  b.reset();
  c.reset();
}

}  // namespace
