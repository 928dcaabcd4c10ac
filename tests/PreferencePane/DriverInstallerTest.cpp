// orletsim install-driver / remove-driver: the driver's kernel extension as
// a bundle under ORLET_ROOT and its version in the shared preferences file,
// with no kernel asked.
#include "PaneFixture.h"
#include "OrletPaths.h"

#include "CFPreferences_SharedAppValue.h"

#include <QtCore/QFile>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// A file that can't be opened and bytes that don't parse both come back as null, so the caller's
// one null check covers both.
CFOwned<CFPropertyListRef> ReadPlist(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return nullptr;
  const QByteArray bytes = file.readAll();
  CFOwned<CFDataRef> data =
      CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.constData()), bytes.size());
  return CFPropertyListCreateFromXMLData(kCFAllocatorDefault, data, kCFPropertyListImmutable, nullptr);
}

std::string StringOf(CFTypeRef value) {
  if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) return "<none>";
  return NSString(static_cast<CFStringRef>(value)).UTF8String();
}

}  // namespace

class DriverInstallerTest : public PaneTest {
 protected:
  std::string Kext() const { return orlettest::DriverKext(fRoot); }
};

TEST_F(DriverInstallerTest, InstallsTheBundleAndTheVersionAndRemovesTheBundle) {
  // No kernel is needed: this one is gone before the commands run.
  fSim.Kill(SIGTERM);
  ASSERT_EQ(RunOrletsim({"install-driver", "--version", "2.4.1"}), 0);
  CFOwned<CFPropertyListRef> info = ReadPlist(Kext() + "/Contents/Info.plist");
  ASSERT_TRUE(info);
  ASSERT_EQ(CFGetTypeID(info), CFDictionaryGetTypeID());
  auto dictionary = static_cast<CFDictionaryRef>(info.get());
  EXPECT_EQ(StringOf(CFDictionaryGetValue(dictionary, CFSTR("CFBundleIdentifier"))), "com.corvane.usb.orlet.driver");
  EXPECT_EQ(StringOf(CFDictionaryGetValue(dictionary, CFSTR("CFBundleShortVersionString"))), "2.4.1");
  // The command inherits ORLET_ROOT from this process, so the value read here comes from the same
  // root it wrote to.
  CFOwned<CFPropertyListRef> stored =
      CFPreferences_CopySharedAppValue(CFSTR("CFBundleShortVersionString"), CFSTR("com.corvane.usb.orlet.driver"));
  EXPECT_EQ(StringOf(stored.get()), "2.4.1");

  // Installed again over itself, with the default version.
  ASSERT_EQ(RunOrletsim({"install-driver"}), 0);
  stored = CFPreferences_CopySharedAppValue(CFSTR("CFBundleShortVersionString"), CFSTR("com.corvane.usb.orlet.driver"));
  // The second install must replace the stored 2.4.1, not keep it.
  EXPECT_EQ(StringOf(stored.get()), ORLET_VERSION);

  ASSERT_EQ(RunOrletsim({"remove-driver"}), 0);
  EXPECT_FALSE(fs::exists(Kext()));
  // Only the bundle goes; the folder that held it stays.
  EXPECT_TRUE(fs::exists(orlettest::ExtensionsFolder(fRoot)));
  // Removing what is not there is not an error.
  EXPECT_EQ(RunOrletsim({"remove-driver"}), 0);
}

// A link to a folder outside stands where the bundle would be. Removal has to drop the link itself
// and leave the folder's contents alone.
TEST_F(DriverInstallerTest, RemoveFollowsNoLink) {
  const std::string outside = fRoot + "/elsewhere";
  fs::create_directories(outside);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // command runs.
  std::ofstream(outside + "/keep") << "kept";
  fs::create_directories(orlettest::ExtensionsFolder(fRoot));
  fs::create_directory_symlink(outside, Kext());
  ASSERT_EQ(RunOrletsim({"remove-driver"}), 0);
  // symlink_status looks at the link itself. A plain exists() follows it, and would also say false
  // for a link left dangling.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Kext())));
  EXPECT_TRUE(fs::exists(outside + "/keep"));
}

// Exit status 2 stands for wrong arguments, 1 for a root the command refuses.
TEST_F(DriverInstallerTest, RefusesBadArgumentsAndARelativeRoot) {
  QString errors;
  EXPECT_EQ(RunOrletsim({"install-driver", "--version"}, &errors), 2);
  EXPECT_TRUE(errors.contains("usage:"));
  EXPECT_EQ(RunOrletsim({"install-driver", "--bogus"}), 2);
  EXPECT_EQ(RunOrletsim({"remove-driver", "extra"}), 2);
  setenv("ORLET_ROOT", "relative/root", 1);
  EXPECT_EQ(RunOrletsim({"install-driver"}, &errors), 1);
  EXPECT_TRUE(errors.contains("absolute"));
  setenv("ORLET_ROOT", fRoot.c_str(), 1);
  // None of the refused commands may have begun a System folder under the test's root.
  EXPECT_FALSE(fs::exists(fRoot + "/System"));
}
