#include "CFPreferences_SharedAppValue.h"

#include "CFPreferences_SharedAppValuePrivate.h"
#include "SharedPrefsRequire.h"
#include "SharedPrefsWriter.h"

#include <Base/MakeFolders.h>
#include <Base/ReplaceFile.h>
#include <Base/UniqueFD.h>
#include <Carbon/FSRef.h>
#include <Carbon/Folders.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

namespace {

constexpr size_t kPathBufferSize = 1024;

bool FolderPath(FSVolumeRefNum domain, OSType folderType, char (&path)[kPathBufferSize]) {
  FSRef ref;
  if (FSFindFolder(domain, folderType, kCreateFolder, &ref) != noErr) return false;
  return FSRefMakePath(&ref, reinterpret_cast<UInt8*>(path), kPathBufferSize) == noErr;
}

// Makes every folder on the way to the file (not the file itself). They get
// 07777 explicitly, so that every account can reach the file whatever our
// umask is.
int MakeFolders(const char* path) {
  const std::string file(path);
  const size_t last = file.rfind('/');
  if (last == std::string::npos || last == 0) return 0;
  return base::MakeFolders(file.substr(0, last).c_str(), 07777);
}

// What tells one version of the file from another without reading it: a
// save puts a new file in place (another inode) or rewrites it in place
// (a new change time), and either may change the size.
struct FileVersion {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec changed = {};

  bool operator==(const FileVersion& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
  }
};

FileVersion VersionOf(const struct stat& info) {
  return FileVersion{info.st_dev, info.st_ino, info.st_size, info.st_ctim};
}

bool Before(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The kernel stamps a change with its coarse clock, so two changes within
// one tick of it can carry the same change time. A version is trusted to
// name its content only when its change time lies before the tick in which
// the read began: any later change is stamped with that tick or a later one,
// so it differs. A version stamped in the current tick is read again.
struct timespec CoarseNow() {
  struct timespec now = {};
  (void)clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}

// Reads a regular file of at most kSharedPrefsMaxFileSize bytes. The file is
// world-writable, so whatever stands at the path is distrusted: the open
// neither blocks (a FIFO) nor follows a final symbolic link (/dev/zero).
// *version, when given, receives the version of what was read.
CFOwned<CFDataRef> ReadSmallRegularFile(const char* path, FileVersion* version = nullptr) {
  base::UniqueFD fd(open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (!fd) return nullptr;
  struct stat info;
  CFOwned<CFMutableDataRef> data;
  if (fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kSharedPrefsMaxFileSize) {
    if (version != nullptr) *version = VersionOf(info);
    // One byte more than the file holds, so a file that grew meanwhile is noticed.
    CFIndex size = static_cast<CFIndex>(info.st_size) + 1;
    data = CFDataCreateMutable(kCFAllocatorDefault, 0);
    if (data) CFDataSetLength(data, size);
    CFIndex total = 0;
    bool ok = static_cast<bool>(data);
    while (ok) {
      if (total == size) {
        if (size > kSharedPrefsMaxFileSize) {
          ok = false;
          break;
        }
        size = std::min<CFIndex>(size * 2, kSharedPrefsMaxFileSize + 1);
        CFDataSetLength(data, size);
      }
      const ssize_t got =
          read(fd.get(), CFDataGetMutableBytePtr(data) + total, static_cast<size_t>(size - total));
      if (got < 0) {
        if (errno == EINTR) continue;
        ok = false;
      } else {
        total += got;
        // A regular file reads short only at its end, which saves the read
        // that would return 0.
        if (got == 0 || total < size) break;
      }
    }
    if (ok) {
      CFDataSetLength(data, total);
    } else {
      data.reset();
    }
  }
  if (fd.Close() != 0) data.reset();
  return CFOwned<CFDataRef>(std::move(data));
}

CFOwned<CFMutableDictionaryRef> NewDictionary() {
  return CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                   &kCFTypeDictionaryValueCallBacks);
}

// The root as a mutable dictionary, when it is a dictionary read with one of
// the mutable options; null otherwise (the root is released then).
CFOwned<CFMutableDictionaryRef> TakeMutableDictionary(CFOwned<CFPropertyListRef> root) {
  if (!root || CFGetTypeID(root) != CFDictionaryGetTypeID()) return nullptr;
  auto* dictionary = const_cast<CFMutableDictionaryRef>(static_cast<CFDictionaryRef>(root.release()));
  return CFOwned<CFMutableDictionaryRef>::adopt(dictionary);
}

}  // namespace

namespace {

// What the location depends on besides the folders themselves: the
// identifier, and the environment and account the folder lookups read.
struct LocationInputs {
  std::string identifier;
  bool hasRoot = false;
  std::string root;
  bool hasHome = false;
  std::string home;
  bool hasConfigHome = false;
  std::string configHome;
  uid_t uid = 0;

  bool operator==(const LocationInputs&) const = default;
};

void ReadVariable(const char* name, bool& has, std::string& value) {
  const char* text = std::getenv(name);
  has = text != nullptr;
  value = has ? text : "";
}

LocationInputs CurrentInputs(const char* identifier) {
  LocationInputs inputs;
  inputs.identifier = identifier;
  ReadVariable("ORLET_ROOT", inputs.hasRoot, inputs.root);
  ReadVariable("HOME", inputs.hasHome, inputs.home);
  ReadVariable("XDG_CONFIG_HOME", inputs.hasConfigHome, inputs.configHome);
  inputs.uid = getuid();
  return inputs;
}

bool IsFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The location as the three folder lookups form it. The lookups also make
// the shared folder and the user's preferences folder when they are missing;
// their paths are handed back so a later call can see whether they still stand.
CFOwned<CFURLRef> FormLocation(const char* name, std::string& sharedFolder,
                               std::string& preferencesFolder) {
  char sharedPath[kPathBufferSize];
  char preferencesPath[kPathBufferSize];
  char topLevelPath[kPathBufferSize];
  if (!FolderPath(kOnAppropriateDisk, kSharedUserDataFolderType, sharedPath)) return nullptr;
  if (!FolderPath(kUserDomain, kPreferencesFolderType, preferencesPath)) return nullptr;
  if (!FolderPath(kUserDomain, kDomainTopLevelFolderType, topLevelPath)) return nullptr;

  const size_t topLength = std::strlen(topLevelPath);
  SHARED_PREFS_REQUIRE(std::strlen(preferencesPath) > topLength &&
                       std::strncmp(preferencesPath, topLevelPath, topLength) == 0);
  // The part below the home folder, without the separator after it (a home
  // of "/" already ends in one).
  const char* relative = preferencesPath + topLength;
  if (*relative == '/') ++relative;

  char filePath[kPathBufferSize];
  const int length = std::snprintf(filePath, sizeof filePath, "%s/%s/%s.plist", sharedPath,
                                   relative, name);
  if (length < 0 || static_cast<size_t>(length) >= sizeof filePath) return nullptr;
  sharedFolder = sharedPath;
  preferencesFolder = preferencesPath;
  return CFURLCreateFromFileSystemRepresentation(
      kCFAllocatorDefault, reinterpret_cast<const UInt8*>(filePath), length, false);
}

// The last location formed, kept for the whole process: the service reads
// the file three times per device arrival, and each forming costs three
// folder lookups with their stat calls. It is formed again when its inputs
// change or when one of the folders the lookups made is gone (the lookups
// then make it again, as an uncached call would). The lock makes the cache
// safe for any thread; nothing slow happens under it except a re-forming.
struct LocationCache {
  std::mutex lock;
  bool valid = false;
  LocationInputs inputs;
  std::string sharedFolder;
  std::string preferencesFolder;
  CFOwned<CFURLRef> url;
};

LocationCache& TheLocationCache() {
  static LocationCache* cache = new LocationCache();  // never destroyed: usable until exit
  return *cache;
}

}  // namespace

CFOwned<CFURLRef> CFPreferences_CopySharedCFURLRef(CFStringRef applicationID) {
  if (applicationID == nullptr) return nullptr;
  CFStringRef identifier = applicationID;
  if (CFEqual(identifier, kCFPreferencesCurrentApplication)) {
    identifier = CFBundleGetIdentifier(CFBundleGetMainBundle());
    if (identifier == nullptr) return nullptr;
  }
  char name[kPathBufferSize];
  if (!CFStringGetCString(identifier, name, sizeof name, kCFStringEncodingUTF8)) return nullptr;

  LocationInputs inputs = CurrentInputs(name);
  LocationCache& cache = TheLocationCache();
  std::lock_guard<std::mutex> guard(cache.lock);
  if (cache.valid && cache.inputs == inputs && IsFolder(cache.sharedFolder) &&
      IsFolder(cache.preferencesFolder)) {
    return cache.url;
  }
  cache.valid = false;
  cache.url = FormLocation(name, cache.sharedFolder, cache.preferencesFolder);
  if (!cache.url) return nullptr;  // a failed lookup is tried again next time
  cache.inputs = std::move(inputs);
  cache.valid = true;
  return cache.url;
}

namespace {

// Whether saves go to the writer thread; once they have, the writer may
// hold content that reads must see.
std::atomic<bool> gDeferWrites{false};
std::atomic<bool> gWriterStarted{false};

// A new shared file is open to every account whatever our umask is; an
// existing one keeps the mode it has.
constexpr mode_t kNewSharedFileMode = 0666;

int WriteNow(const std::string& path, const std::string& bytes) {
  return base::ReplaceFile(path.c_str(), bytes.data(), bytes.size(), kNewSharedFileMode);
}

SharedPrefsWriter& TheWriter() {
  static SharedPrefsWriter* writer = new SharedPrefsWriter(&WriteNow);  // kept until exit
  return *writer;
}

// What a deferring process left waiting reaches the disk before it exits.
void FlushAtExit() {
  if (gWriterStarted) (void)TheWriter().Flush();
}

// The content that a deferred save has not put in place yet, or null.
SharedPrefsWriter::Content PendingContent(const char* path) {
  if (!gWriterStarted) return nullptr;
  return TheWriter().Pending(path);
}

}  // namespace

void CFPreferences_DeferSharedWrites(Boolean defer) {
  if (defer) {
    static std::once_flag registered;
    std::call_once(registered, [] {
      (void)TheWriter();
      gWriterStarted = true;
      std::atexit(&FlushAtExit);
    });
  }
  gDeferWrites = defer;
  if (!defer) (void)CFPreferences_SynchronizeSharedWrites();
}

SInt32 CFPreferences_SynchronizeSharedWrites() {
  if (!gWriterStarted) return 0;
  return TheWriter().Flush();
}

SInt32 CFProperty_SaveToXMLFile(CFPropertyListRef propertyList, CFURLRef fileURL) {
  char path[kPathBufferSize];
  if (fileURL == nullptr ||
      !CFURLGetFileSystemRepresentation(fileURL, true, reinterpret_cast<UInt8*>(path), sizeof path))
    return coreFoundationUnknownErr;
  if (const int error = MakeFolders(path)) return error;
  CFOwned<CFDataRef> xml = CFPropertyListCreateXMLData(kCFAllocatorDefault, propertyList);
  if (!xml) return coreFoundationUnknownErr;
  const auto* bytes = CFDataGetBytePtr(xml);
  const auto length = static_cast<size_t>(CFDataGetLength(xml));
  if (gDeferWrites) {
    return TheWriter().Submit(path, std::string(reinterpret_cast<const char*>(bytes), length));
  }
  // A direct save must not be overtaken by an older deferred one.
  if (PendingContent(path)) (void)CFPreferences_SynchronizeSharedWrites();
  return base::ReplaceFile(path, bytes, length, kNewSharedFileMode);
}

namespace {

// The last immutable parse of a file, reused while the file at the path is
// the same version: the service and the pane read the file again and again
// (each level, each status tick) while it rarely changes. The parse is
// immutable, so every caller may share it; the lock makes the cache safe for
// any thread, and the read and parse happen outside it.
struct ParseCache {
  std::mutex lock;
  std::string path;
  FileVersion version;
  CFOwned<CFPropertyListRef> root;  // null: nothing trusted is held
};

ParseCache& TheParseCache() {
  static ParseCache* cache = new ParseCache();  // never destroyed: usable until exit
  return *cache;
}

// The version of the file now standing at the path, as the reader would
// open it; false when there is no regular file to read.
bool CurrentVersion(const char* path, FileVersion* version) {
  base::UniqueFD fd(open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (!fd) return false;
  struct stat info;
  if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  *version = VersionOf(info);
  return true;
}

CFOwned<CFPropertyListRef> CreateImmutableFromXMLFile(const char* path) {
  ParseCache& cache = TheParseCache();
  FileVersion now;
  if (!CurrentVersion(path, &now)) return nullptr;
  {
    std::lock_guard<std::mutex> guard(cache.lock);
    if (cache.root && cache.path == path && cache.version == now) return cache.root;
  }
  const struct timespec readStarted = CoarseNow();
  FileVersion read;
  CFOwned<CFDataRef> data = ReadSmallRegularFile(path, &read);
  if (!data) return nullptr;
  CFOwned<CFPropertyListRef> root =
      CFPropertyListCreateFromXMLData(kCFAllocatorDefault, data, kCFPropertyListImmutable, nullptr);
  if (!root) return nullptr;
  std::lock_guard<std::mutex> guard(cache.lock);
  if (Before(read.changed, readStarted)) {
    cache.path = path;
    cache.version = read;
    cache.root = root;
  } else {
    cache.root.reset();  // changed in this tick: the next read reads it again
  }
  return root;
}

}  // namespace

CFOwned<CFPropertyListRef> CFProperty_CreateFromXMLFile(CFURLRef fileURL,
                                                        CFOptionFlags mutabilityOption) {
  char path[kPathBufferSize];
  if (fileURL == nullptr ||
      !CFURLGetFileSystemRepresentation(fileURL, true, reinterpret_cast<UInt8*>(path), sizeof path))
    return nullptr;
  // A deferred save not yet in place is what the file holds for this process.
  if (SharedPrefsWriter::Content pending = PendingContent(path)) {
    CFOwned<CFDataRef> data = CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(pending->data()),
                                           static_cast<CFIndex>(pending->size()));
    if (!data) return nullptr;
    return CFPropertyListCreateFromXMLData(kCFAllocatorDefault, data, mutabilityOption, nullptr);
  }
  // A mutable parse is the caller's to change, so it is never shared.
  if (mutabilityOption == kCFPropertyListImmutable) return CreateImmutableFromXMLFile(path);
  CFOwned<CFDataRef> data = ReadSmallRegularFile(path);
  if (!data) return nullptr;
  return CFPropertyListCreateFromXMLData(kCFAllocatorDefault, data, mutabilityOption, nullptr);
}

CFOwned<CFPropertyListRef> CFPreferences_CopySharedAppValue(CFStringRef key, CFStringRef applicationID) {
  if (key == nullptr) return nullptr;
  CFOwned<CFURLRef> url = CFPreferences_CopySharedCFURLRef(applicationID);
  if (!url) return nullptr;
  CFOwned<CFPropertyListRef> root = CFProperty_CreateFromXMLFile(url, kCFPropertyListImmutable);
  if (!root || CFGetTypeID(root) != CFDictionaryGetTypeID()) return nullptr;
  return CFOwned<CFPropertyListRef>::retain(
      CFDictionaryGetValue(static_cast<CFDictionaryRef>(root.get()), key));
}

Boolean CFPreferences_SetSharedAppValue(CFStringRef key, CFPropertyListRef value,
                                        CFStringRef applicationID) {
  if (key == nullptr) return false;
  CFOwned<CFURLRef> url = CFPreferences_CopySharedCFURLRef(applicationID);
  if (!url) return false;
  CFOwned<CFMutableDictionaryRef> dictionary =
      TakeMutableDictionary(CFProperty_CreateFromXMLFile(url, kCFPropertyListMutableContainers));
  if (!dictionary) dictionary = NewDictionary();
  if (!dictionary) return false;
  if (value != nullptr) {
    CFDictionarySetValue(dictionary, key, value);
  } else {
    CFDictionaryRemoveValue(dictionary, key);
  }
  return CFProperty_SaveToXMLFile(dictionary.get(), url) == 0;
}

CFOwned<CFMutableDictionaryRef> CFPreferences_CopySharedPrefsDictionary(CFStringRef applicationID) {
  CFOwned<CFURLRef> url = CFPreferences_CopySharedCFURLRef(applicationID);
  if (!url) return nullptr;
  CFOwned<CFMutableDictionaryRef> dictionary = TakeMutableDictionary(
      CFProperty_CreateFromXMLFile(url, kCFPropertyListMutableContainersAndLeaves));
  if (dictionary) return dictionary;
  return NewDictionary();
}

Boolean CFPreferences_SetSharedPrefsDictionary(CFDictionaryRef dictionary, CFStringRef applicationID) {
  CFOwned<CFURLRef> url = CFPreferences_CopySharedCFURLRef(applicationID);
  if (!url) return false;
  if (dictionary == nullptr) return false;
  return CFProperty_SaveToXMLFile(dictionary, url) == 0;
}
