// File URLs, reading and writing whole files, UUIDs and bundles.

#include <CoreFoundation/CoreFoundation.h>
#include <gtest/gtest.h>

#include "RunProgram.h"
#include "TempDir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

using orlettest::TempDir;

// Passes pointer and length instead of a C string, so a NUL inside the path reaches the call. The
// result is empty when the path is refused. isDirectory is the caller's word for what the path
// names.
CFOwned<CFURLRef> URLFor(const std::string& path, bool isDirectory = false) {
  return CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(path.data()),
                                                 static_cast<CFIndex>(path.size()), isDirectory);
}

// The true argument asks for a relative URL to be resolved against its base. The buffer has to
// hold the path and its NUL.
std::string PathOf(CFURLRef url) {
  char buffer[4096];
  EXPECT_TRUE(CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(buffer), sizeof buffer));
  return buffer;
}

std::string Text(CFStringRef s) {
  char buffer[4096];
  EXPECT_TRUE(CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8));
  return buffer;
}

TEST(CFURL, FileSystemRepresentation) {
  // Cleaning up joins double slashes and drops "." parts and the trailing slash, so "/a//b/./c/"
  // becomes "/a/b/c". The root keeps its slash, as nothing else would be left.
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"/Users/Shared/Library", "/Users/Shared/Library"},
      {"/a//b/./c/", "/a/b/c"},
      {"/", "/"},
      {"/a/../b", "/a/../b"},  // ".." may cross a link: kept
  };
  for (const Case& c : cases) EXPECT_EQ(PathOf(URLFor(c.in).get()), c.want) << c.in;

  // A relative path is taken against the working directory at creation.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  CFOwned<CFURLRef> relative = URLFor("x/y.plist");
  EXPECT_EQ(PathOf(relative), std::string(cwd) + "/x/y.plist");

  EXPECT_FALSE(URLFor(""));
  // The length 4 keeps the NUL and the 'b' in the string; without it the string would end at "/a".
  // System calls would also stop at that NUL and use another path than the one given, so the URL
  // is refused.
  EXPECT_FALSE(URLFor(std::string("/a\0b", 4)));
}

TEST(CFURL, BoundedBuffer) {
  CFOwned<CFURLRef> url = URLFor("/tmp/abc");  // 8 bytes + NUL
  UInt8 buffer[16];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_TRUE(CFURLGetFileSystemRepresentation(url, true, buffer, 9));
  EXPECT_STREQ(reinterpret_cast<char*>(buffer), "/tmp/abc");
  // Index 9 is the first byte past the given size of 9, so the filler must still be there.
  EXPECT_EQ(buffer[9], 'x');
  // Eight bytes hold the path but not its NUL.
  EXPECT_FALSE(CFURLGetFileSystemRepresentation(url, true, buffer, 8));
  EXPECT_FALSE(CFURLGetFileSystemRepresentation(url, true, buffer, 0));
}

TEST(CFURL, PathComponentsAndEquality) {
  CFOwned<CFURLRef> file = URLFor("/Users/Shared/prefs.plist");
  EXPECT_EQ(Text(CFURLCopyLastPathComponent(file).get()), "prefs.plist");
  CFOwned<CFURLRef> parent = CFURLCreateCopyDeletingLastPathComponent(nullptr, file);
  EXPECT_EQ(PathOf(parent), "/Users/Shared");
  // The parent counts as a directory although its path is written without a trailing slash: the
  // URL itself carries that property.
  EXPECT_TRUE(CFURLHasDirectoryPath(parent));
  EXPECT_FALSE(CFURLHasDirectoryPath(file));
  CFOwned<CFURLRef> again = CFURLCreateCopyAppendingPathComponent(nullptr, parent, CFSTR("prefs.plist"), false);
  // URLs built in different ways must be equal and hash alike when they name the same path and
  // agree on being a directory or not.
  EXPECT_TRUE(CFEqual(again, file));
  EXPECT_EQ(CFHash(again), CFHash(file));
  CFOwned<CFURLRef> fromString = CFURLCreateWithFileSystemPath(nullptr, CFSTR("/Users/Shared/prefs.plist"),
                                                              kCFURLPOSIXPathStyle, false);
  EXPECT_TRUE(CFEqual(fromString, file));
  EXPECT_EQ(Text(CFURLCopyFileSystemPath(file, kCFURLPOSIXPathStyle).get()), "/Users/Shared/prefs.plist");
  CFOwned<CFStringRef> description = CFCopyDescription(URLFor("/a b/", true).get());
  // The description is the URL form, not the path: the space becomes %20 and a directory keeps the
  // trailing slash that PathOf leaves out.
  EXPECT_EQ(Text(description), "file:///a%20b/");
}

TEST(CFURLAccess, WriteThenReadWholeFile) {
  TempDir dir("cftest");
  CFOwned<CFURLRef> url = URLFor(dir.Path() + "/data.bin");
  std::string content(200000, '\0');
  // Since 7 is odd, i * 7 cut to a byte runs through all 256 values before it repeats. The content
  // thus holds NULs, newlines and high bytes, which a text-based read or write could damage.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  CFOwned<CFDataRef> data =
      CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(content.data()), static_cast<CFIndex>(content.size()));
  // Starts as non-zero, so the 0 checked below must have been stored by the call.
  SInt32 error = 1;
  ASSERT_TRUE(CFURLWriteDataAndPropertiesToResource(url, data, nullptr, &error));
  EXPECT_EQ(error, 0);

  // umask can be read just by setting it, so the old value is put back at once. The mask belongs
  // to the whole process: a file created by another thread between the two calls would get wider
  // permissions.
  mode_t mask = umask(0);
  umask(mask);
  struct stat info {};
  ASSERT_EQ(stat((dir.Path() + "/data.bin").c_str(), &info), 0);
  // A new file gets the usual mode: with a mask of 022, 0666 becomes 0644.
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);

  CFOwned<CFDataRef> back;
  ASSERT_TRUE(CFURLCreateDataAndPropertiesFromResource(nullptr, url, &back, nullptr, nullptr, &error));
  EXPECT_TRUE(CFEqual(back, data));

  // A shorter write leaves only the new content.
  const UInt8 small[] = {1, 2};
  // Two bytes go over a file of 200000, so the length of 2 read back shows that the old content
  // was cut off. The null error pointer shows that the error code is optional.
  ASSERT_TRUE(CFURLWriteDataAndPropertiesToResource(url, CFDataCreate(nullptr, small, 2).get(), nullptr, nullptr));
  ASSERT_TRUE(CFURLCreateDataAndPropertiesFromResource(nullptr, url, &back, nullptr, nullptr, nullptr));
  EXPECT_EQ(CFDataGetLength(back), 2);

  // An empty file reads as empty data.
  CFOwned<CFURLRef> empty = URLFor(dir.Path() + "/empty");
  std::ofstream(dir.Path() + "/empty").close();
  // Success with a data object of length 0, so callers can tell an empty file from a failed read.
  ASSERT_TRUE(CFURLCreateDataAndPropertiesFromResource(nullptr, empty, &back, nullptr, nullptr, nullptr));
  EXPECT_EQ(CFDataGetLength(back), 0);
}

TEST(CFURLAccess, ErrorsAreReported) {
  TempDir dir("cftest");
  CFOwned<CFDataRef> data;
  SInt32 error = 0;
  CFOwned<CFURLRef> missing = URLFor(dir.Path() + "/missing");
  // A failed read must leave data empty, as checked below.
  EXPECT_FALSE(CFURLCreateDataAndPropertiesFromResource(nullptr, missing, &data, nullptr, nullptr, &error));
  EXPECT_EQ(error, kCFURLResourceNotFoundError);
  EXPECT_FALSE(data);

  const UInt8 byte = 1;
  CFOwned<CFDataRef> one = CFDataCreate(nullptr, &byte, 1);
  CFOwned<CFURLRef> noFolder = URLFor(dir.Path() + "/no/such/file");
  // Writing does not create missing parent folders.
  EXPECT_FALSE(CFURLWriteDataAndPropertiesToResource(noFolder, one, nullptr, &error));
  EXPECT_EQ(error, kCFURLResourceNotFoundError);
  CFOwned<CFURLRef> folder = URLFor(dir.Path());
  EXPECT_FALSE(CFURLWriteDataAndPropertiesToResource(folder, one, nullptr, &error));
  EXPECT_EQ(error, kCFURLUnknownError);  // EISDIR

  if (geteuid() != 0) {  // root reads anything
    std::string locked = dir.Path() + "/locked";
    std::ofstream(locked) << "x";
    // Mode 0 takes away read permission even from the owner. Root is not held back by it, hence
    // the check around this block.
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    EXPECT_FALSE(CFURLCreateDataAndPropertiesFromResource(nullptr, URLFor(locked).get(), &data, nullptr, nullptr,
                                                          &error));
    EXPECT_EQ(error, kCFURLResourceAccessViolationError);
  }

  // Resource properties are not offered.
  CFOwned<CFDictionaryRef> properties;
  // Passing a place for the properties is enough to be refused. The file is missing too, yet the
  // error names the arguments, so these are checked before the file is looked at.
  EXPECT_FALSE(CFURLCreateDataAndPropertiesFromResource(nullptr, missing, &data, &properties, nullptr, &error));
  EXPECT_EQ(error, kCFURLImproperArgumentsError);
  CFOwned<CFMutableDictionaryRef> some = CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr);
  // Even an empty dictionary is refused. The exists() check below shows that this happens before
  // the file is created.
  EXPECT_FALSE(CFURLWriteDataAndPropertiesToResource(missing, one, some, &error));
  EXPECT_EQ(error, kCFURLImproperArgumentsError);
  EXPECT_FALSE(fs::exists(dir.Path() + "/missing"));
}

TEST(CFUUID, InternedByBytes) {
  CFUUIDRef a = CFUUIDGetConstantUUIDWithBytes(nullptr, 0x5C, 0x81, 0x87, 0xD0, 0x9E, 0xF3, 0x11, 0xD4, 0x8B, 0x45,
                                               0x00, 0x0A, 0x27, 0x7C, 0x14, 0x2E);
  CFUUIDRef b = CFUUIDGetConstantUUIDWithBytes(nullptr, 0x5C, 0x81, 0x87, 0xD0, 0x9E, 0xF3, 0x11, 0xD4, 0x8B, 0x45,
                                               0x00, 0x0A, 0x27, 0x7C, 0x14, 0x2E);
  CFUUIDRef c = CFUUIDGetConstantUUIDWithBytes(nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);
  // Address equality: the same 16 bytes give the same object, so constant UUIDs can be compared as
  // pointers.
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_FALSE(CFEqual(a, c));
  CFUUIDBytes bytes = CFUUIDGetUUIDBytes(a);
  EXPECT_EQ(bytes.byte0, 0x5C);
  EXPECT_EQ(bytes.byte15, 0x2E);
  // Interning covers this way of creating a UUID as well: bytes taken out of a lead back to a
  // itself.
  EXPECT_EQ(CFUUIDCreateFromUUIDBytes(nullptr, bytes), a);
  // The bytes appear in order as upper-case hex, in groups of 4, 2, 2, 2 and 6 bytes.
  EXPECT_EQ(Text(CFCopyDescription(a).get()), "5C8187D0-9EF3-11D4-8B45-000A277C142E");
}

// ---- Bundles ------------------------------------------------------------------

const char kInfoPlist[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleIdentifier</key>
	<string>com.example.probe</string>
	<key>CFBundleVersion</key>
	<string>1.2</string>
</dict>
</plist>
)";

// Creates the parent folders and replaces an existing file. The stream is a temporary that closes
// at the end of its statement, so the content is in place when the function returns, before a test
// starts the probe or opens the bundle.
void WriteFile(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Runs a program and returns its standard output.
std::string RunProbe(const std::string& program) {
  const orlettest::ProgramResult run = orlettest::RunProgram({program});
  std::string out = run.out;
  // The added text keeps a failed run from matching an expected result, even if the probe printed
  // the right line first.
  if (run.status != 0) out += " (failed)";
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(CFBundle, MainBundleOfAProgramInsideABundle) {
  TempDir dir("cftest");
  const std::string bundle = dir.Path() + "/Probe.app";
  const std::string program = bundle + "/Contents/MacOS/Probe";
  fs::create_directories(bundle + "/Contents/MacOS");
  // The probe is copied into place because the main bundle is found from where the running program
  // lies.
  fs::copy_file(CF_BUNDLE_PROBE, program);
  WriteFile(bundle + "/Contents/Info.plist", kInfoPlist);
  WriteFile(bundle + "/Contents/Resources/about.html", "<p>about</p>");
  // The probe prints three fields divided by '|': identifier, bundle path and the path of
  // about.html. "(none)" and "-" stand for a missing identifier and a missing resource.
  EXPECT_EQ(RunProbe(program), "com.example.probe|" + bundle + "|" + bundle + "/Contents/Resources/about.html");

  // The same layout without an Info.plist, or without a bundle extension,
  // is no bundle: the program's folder stands in, without an identifier.
  fs::remove(bundle + "/Contents/Info.plist");
  EXPECT_EQ(RunProbe(program), "(none)|" + bundle + "/Contents/MacOS|-");
  // This time the Info.plist is there and the ".app" extension is missing, so the two conditions
  // are tested apart from each other.
  const std::string plain = dir.Path() + "/Probe/Contents/MacOS/Probe";
  fs::create_directories(dir.Path() + "/Probe/Contents/MacOS");
  fs::copy_file(CF_BUNDLE_PROBE, plain);
  WriteFile(dir.Path() + "/Probe/Contents/Info.plist", kInfoPlist);
  EXPECT_EQ(RunProbe(plain), "(none)|" + dir.Path() + "/Probe/Contents/MacOS|-");
}

TEST(CFBundle, BareProgramHasNoIdentifier) {
  TempDir dir("cftest");
  const std::string program = dir.Path() + "/probe";
  fs::copy_file(CF_BUNDLE_PROBE, program);
  EXPECT_EQ(RunProbe(program), "(none)|" + dir.Path() + "|-");
}

TEST(CFBundle, CreateAndLookUp) {
  TempDir dir("cftest");
  const std::string root = dir.Path() + "/Pane.prefPane";
  WriteFile(root + "/Contents/Info.plist", kInfoPlist);
  WriteFile(root + "/Contents/Resources/about.html", "x");
  WriteFile(root + "/Contents/Resources/English.lproj/Localizable.strings", "x");
  WriteFile(root + "/Contents/Resources/English.lproj/readme.rtf", "x");
  WriteFile(root + "/Contents/Resources/English.lproj/about.html", "localized");
  WriteFile(root + "/Contents/MacOS/Helper", "#!/bin/sh\n");
  // The URL is marked as a directory. CFBundleCreate gives null when no folder is there, as the
  // end of this test checks.
  CFOwned<CFBundleRef> bundle = CFBundleCreate(nullptr, URLFor(root, true).get());
  ASSERT_TRUE(bundle);
  EXPECT_EQ(CFGetTypeID(bundle), CFBundleGetTypeID());
  EXPECT_EQ(Text(CFBundleGetIdentifier(bundle)), "com.example.probe");
  EXPECT_TRUE(CFEqual(CFBundleGetValueForInfoDictionaryKey(bundle, kCFBundleVersionKey), CFSTR("1.2")));
  // kInfoPlist has no entry for this key, and a missing key gives null.
  EXPECT_EQ(CFBundleGetValueForInfoDictionaryKey(bundle, kCFBundleExecutableKey), nullptr);
  ASSERT_NE(CFBundleGetInfoDictionary(bundle), nullptr);

  // Resources directly in the folder come before those in English.lproj, and the type may be given
  // with or without its dot. Without a type the name must be the whole file name: "about.html" is
  // found, but "readme" does not match readme.rtf. A subDir names the folder to search.
  struct Case {
    CFStringRef name, type, subDir;
    const char* want;  // relative to Contents/Resources, or null
  } cases[] = {
      {CFSTR("about"), CFSTR("html"), nullptr, "about.html"},  // the shared copy wins
      {CFSTR("readme"), CFSTR("rtf"), nullptr, "English.lproj/readme.rtf"},
      {CFSTR("about.html"), nullptr, nullptr, "about.html"},
      {CFSTR("about"), CFSTR(".html"), nullptr, "about.html"},
      {CFSTR("Localizable"), CFSTR("strings"), CFSTR("English.lproj"), "English.lproj/Localizable.strings"},
      {CFSTR("about"), CFSTR("txt"), nullptr, nullptr},
      {CFSTR("readme"), nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    CFOwned<CFURLRef> url = CFBundleCopyResourceURL(bundle, c.name, c.type, c.subDir);
    if (c.want == nullptr) {
      EXPECT_FALSE(url) << Text(c.name);
    } else {
      ASSERT_TRUE(url) << Text(c.name);
      EXPECT_EQ(PathOf(url), root + "/Contents/Resources/" + c.want);
    }
  }
  // Looked up in Contents/MacOS. WriteFile sets no execute permission, so the file is found by its
  // presence alone.
  CFOwned<CFURLRef> helper = CFBundleCopyAuxiliaryExecutableURL(bundle, CFSTR("Helper"));
  ASSERT_TRUE(helper);
  EXPECT_EQ(PathOf(helper), root + "/Contents/MacOS/Helper");
  EXPECT_FALSE(CFBundleCopyAuxiliaryExecutableURL(bundle, CFSTR("Missing")));
  EXPECT_EQ(PathOf(CFBundleCopyBundleURL(bundle).get()), root);

  // A folder name that is not UTF-8 still describes (as a URL).
  const std::string odd = dir.Path() + "/odd\xFF.bundle";
  fs::create_directories(odd);
  CFOwned<CFBundleRef> oddBundle = CFBundleCreate(nullptr, URLFor(odd, true).get());
  ASSERT_TRUE(oddBundle);
  EXPECT_NE(Text(CFCopyDescription(oddBundle).get()).find("odd%FF.bundle"), std::string::npos);
  // A folder without an Info.plist still opens as a bundle but has no identifier, so callers must
  // expect null here.
  EXPECT_EQ(CFBundleGetIdentifier(oddBundle), nullptr);

  EXPECT_FALSE(CFBundleCreate(nullptr, URLFor(dir.Path() + "/absent", true).get()));
  // The path exists but is a regular file, which cannot be a bundle.
  EXPECT_FALSE(CFBundleCreate(nullptr, URLFor(root + "/Contents/Info.plist").get()));
}

TEST(CFPreferences, CurrentApplicationIsADistinctConstant) {
  // The constant is a real string object, so it can be passed wherever an application ID is
  // expected. It must differ from actual IDs and from the empty string, or it could not be told
  // apart from them.
  EXPECT_EQ(CFGetTypeID(kCFPreferencesCurrentApplication), CFStringGetTypeID());
  EXPECT_FALSE(CFEqual(kCFPreferencesCurrentApplication, CFSTR("com.corvane.usb.orlet.driver")));
  EXPECT_FALSE(CFEqual(kCFPreferencesCurrentApplication, CFSTR("")));
  // This test program is bare: its main bundle has no identifier.
  EXPECT_EQ(CFBundleGetIdentifier(CFBundleGetMainBundle()), nullptr);
}

}  // namespace
