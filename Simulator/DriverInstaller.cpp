#include "DriverInstaller.h"

#include "CFPreferences_SharedAppValue.h"

#include <Base/OrletRoot.h>
#include <Base/UniqueFD.h>
#include <Carbon/Folders.h>

#include <CoreFoundation/CoreFoundation.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace orletsim {

namespace {

constexpr const char* kBundleName = "CorvaneOrlet.kext";
constexpr const char* kDriverIdentifier = "com.corvane.usb.orlet.driver";

// The program the commands run in (orletsim or orlethost): its messages
// start with its name, as every program's do.
std::string gProgram = "orletsim";

int Usage(const char* why) {
  std::fprintf(stderr, "%s: %s\nusage: %s install-driver [--version TEXT] | %s remove-driver\n", gProgram.c_str(),
               why, gProgram.c_str(), gProgram.c_str());
  return 2;
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", gProgram.c_str(), what.c_str());
  return 1;
}

// The bundle's path in the Folder Manager's folder of the system's
// extensions; false with the reason when ORLET_ROOT is unusable.
bool BundlePath(std::string* bundle, std::string* error) {
  const base::OrletRoot root = base::ReadOrletRoot();
  if (!root.usable) {
    *error = root.error;
    return false;
  }
  std::string folder;
  if (FolderLocation(kSystemDomain, kExtensionFolderType, folder) != noErr) {
    *error = "the system's extensions folder has no place here";
    return false;
  }
  *bundle = folder + "/" + kBundleName;
  return true;
}

// Makes every missing folder of `path` with mode 0755, as an installer lays
// out system folders; a folder that exists is fine, anything else in the way
// is not.
bool MakeFolders(const std::string& path, std::string* error) {
  for (size_t k = 1; k <= path.size(); ++k) {
    if (k != path.size() && path[k] != '/') continue;
    const std::string part = path.substr(0, k);
    if (::mkdir(part.c_str(), 0755) == 0) continue;
    struct stat info {};
    if (errno == EEXIST && ::stat(part.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    *error = "cannot create " + part + ": " + std::strerror(errno == EEXIST ? ENOTDIR : errno);
    return false;
  }
  return true;
}

bool WriteFile(const std::string& path, CFDataRef data, std::string* error) {
  // O_NOFOLLOW: a link planted at the bundle's Info.plist is not written through.
  base::UniqueFD fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  const UInt8* bytes = CFDataGetBytePtr(data);
  size_t left = static_cast<size_t>(CFDataGetLength(data));
  while (left > 0) {
    const ssize_t written = ::write(fd.get(), bytes, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      *error = "cannot write " + path + ": " + std::strerror(written < 0 ? errno : EIO);
      return false;
    }
    bytes += written;
    left -= static_cast<size_t>(written);
  }
  // A failing close can be the write's own failure (a full disk over NFS, say).
  if (fd.Close() != 0) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

CFOwned<CFStringRef> UTF8String(const std::string& text) {
  return CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8);
}

// The kernel extension's Info.plist: what a bundle of its kind carries.
CFOwned<CFDataRef> InfoPlist(CFStringRef version) {
  CFOwned<CFMutableDictionaryRef> info = CFDictionaryCreateMutable(
      kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  if (!info) return nullptr;
  CFDictionarySetValue(info, CFSTR("CFBundleDevelopmentRegion"), CFSTR("English"));
  CFDictionarySetValue(info, CFSTR("CFBundleExecutable"), CFSTR("CorvaneOrlet"));
  CFDictionarySetValue(info, CFSTR("CFBundleIdentifier"), CFSTR("com.corvane.usb.orlet.driver"));
  CFDictionarySetValue(info, CFSTR("CFBundleInfoDictionaryVersion"), CFSTR("6.0"));
  CFDictionarySetValue(info, CFSTR("CFBundleName"), CFSTR("CorvaneOrlet"));
  CFDictionarySetValue(info, CFSTR("CFBundlePackageType"), CFSTR("KEXT"));
  CFDictionarySetValue(info, CFSTR("CFBundleShortVersionString"), version);
  CFDictionarySetValue(info, CFSTR("CFBundleVersion"), version);
  return CFPropertyListCreateXMLData(kCFAllocatorDefault, info.get());
}

int InstallDriver(const std::string& version) {
  std::string bundle;
  std::string error;
  if (!BundlePath(&bundle, &error)) return Fail(error);
  CFOwned<CFStringRef> versionString = UTF8String(version);
  if (!versionString) return Fail("the version is not UTF-8 text");
  CFOwned<CFDataRef> plist = InfoPlist(versionString);
  if (!plist) return Fail("cannot make the extension's Info.plist");

  // The folders on the way are the Folder Manager's, with its modes.
  FSRef folder;
  if (const OSErr made = FSFindFolder(kSystemDomain, kExtensionFolderType, kCreateFolder, &folder); made != noErr)
    return Fail("cannot create the folder of " + bundle + " (error " + std::to_string(made) + ")");
  if (!MakeFolders(bundle + "/Contents", &error)) return Fail(error);
  if (!WriteFile(bundle + "/Contents/Info.plist", plist, &error)) return Fail(error);

  // The real installer leaves the driver's version where the pane looks for
  // it: the shared preferences of the driver's identifier.
  CFOwned<CFStringRef> appName =
      CFStringCreateWithCString(kCFAllocatorDefault, kDriverIdentifier, kCFStringEncodingUTF8);
  if (!appName ||
      !CFPreferences_SetSharedAppValue(CFSTR("CFBundleShortVersionString"), versionString, appName)) {
    return Fail("cannot store the driver's version in the shared preferences file");
  }
  std::printf("%s\n", bundle.c_str());
  return 0;
}

int RemoveDriver() {
  std::string bundle;
  std::string message;
  if (!BundlePath(&bundle, &message)) return Fail(message);
  // remove_all follows no symbolic link: a link at or inside the bundle is
  // removed itself, never what it points to.
  std::error_code error;
  std::filesystem::remove_all(bundle, error);
  if (error) return Fail("cannot remove " + bundle + ": " + error.message());
  return 0;
}

}  // namespace

bool IsDriverInstallerCommand(const char* command) {
  return std::strcmp(command, "install-driver") == 0 || std::strcmp(command, "remove-driver") == 0;
}

int RunDriverInstallerCommand(int argc, char** argv) {
  gProgram = std::filesystem::path(argv[0]).filename().string();
  const std::string command = argv[1];
  if (command == "remove-driver") {
    if (argc != 2) return Usage("remove-driver takes no arguments");
    return RemoveDriver();
  }
  std::string version = ORLET_VERSION;
  for (int k = 2; k < argc; ++k) {
    const std::string argument = argv[k];
    if (argument == "--version" && k + 1 < argc && argv[k + 1][0] != '\0') {
      version = argv[++k];
    } else {
      return Usage(("unknown argument to install-driver: " + argument).c_str());
    }
  }
  return InstallDriver(version);
}

const char* DriverInstallerUsageText() {
  // Follows the kernel's usage lines.
  return "driver installer, no kernel needed (version default " ORLET_VERSION "):\n"
         "       orletsim install-driver [--version TEXT] | orletsim remove-driver\n";
}

}  // namespace orletsim
