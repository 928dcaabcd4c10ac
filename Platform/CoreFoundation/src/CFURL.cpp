// File URLs: an absolute path (raw bytes, as the file system takes them) and
// whether it names a directory.

#include "CFURLInternal.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace cf {

namespace {

// Joins a relative path to the working directory and drops empty and "."
// components; ".." stays, since it may cross a symbolic link.
std::string Normalize(std::string_view path) {
  // With working directory "/home/u", "a//./b/" gives "/home/u/a/b". An empty result means the
  // working directory could not be read, which URLCreate turns into null.
  std::string absolute;
  if (path.empty() || path[0] != '/') {
    std::string cwd(256, '\0');
    // ERANGE means the buffer is too small, so it doubles (256, 512, ...) until the path fits;
    // other errors end the attempt.
    while (getcwd(cwd.data(), cwd.size()) == nullptr) {
      if (errno != ERANGE) return {};
      cwd.resize(cwd.size() * 2);
    }
    cwd.resize(std::strlen(cwd.c_str()));
    absolute = cwd;
    absolute += '/';
  }
  absolute += path;
  std::string out;
  size_t i = 0;
  // Each pass skips a run of slashes and takes the text up to the next one. A trailing slash
  // yields one last empty part, which is dropped.
  while (i < absolute.size()) {
    while (i < absolute.size() && absolute[i] == '/') ++i;
    size_t end = absolute.find('/', i);
    if (end == std::string::npos) end = absolute.size();
    std::string_view part(absolute.data() + i, end - i);
    if (!part.empty() && part != ".") {
      out += '/';
      out += part;
    }
    i = end;
  }
  // Inputs such as "/" or "/." leave no components. The root is the one result that ends in a
  // slash, so code that joins or prints paths tests for it.
  if (out.empty()) out.push_back('/');
  return out;
}

}  // namespace

bool URL::CFInternalEqual(CFTypeRef other) const {
  // The cast is unchecked, so other must already be known to be a URL. The directory flag counts:
  // "/tmp" and "/tmp/" differ. The hash covers the path alone, which still gives equal URLs equal
  // hashes.
  const auto* u = static_cast<const URL*>(other);
  return fPath == u->fPath && fIsDirectory == u->fIsDirectory;
}

void URL::CFInternalDescribe(std::string& out, int) const { out += URLString(); }

std::string URL::URLString() const {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text = "file://";
  for (char c : fPath) {
    auto u = static_cast<unsigned char>(c);
    bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                 std::strchr("/-._~!$&'()*+,;=:@", c) != nullptr;
    // strchr also matches the terminator of its list, so a zero byte would pass as plain without
    // the second test.
    if (plain && u != 0) {
      text += c;
    } else {
      // Works byte by byte: a space (0x20) becomes "%20", and a two-byte UTF-8 character C3 A9
      // becomes "%C3%A9".
      text += '%';
      text += kHex[u >> 4];
      text += kHex[u & 0xF];
    }
  }
  if (fIsDirectory && fPath != "/") text += '/';
  return text;
}

CFOwned<CFURLRef> URLCreate(std::string_view path, bool isDirectory) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return nullptr;
  // Must be read before Normalize, which drops the slash: "/tmp/" names a directory even when
  // isDirectory is false.
  bool trailingSlash = path.back() == '/';
  std::string normalized = Normalize(path);
  if (normalized.empty()) return nullptr;
  return CFOwned<CFURLRef>::adopt(new URL(std::move(normalized), isDirectory || trailingSlash));
}

// The reference points into the URL object, so it is valid only while the caller keeps url alive.
const std::string& URLPath(CFURLRef url) {
  CF_ASSERT_TYPE(url, kTypeIDURL);
  return static_cast<const URL*>(url)->fPath;
}

}  // namespace cf

namespace {
const cf::URL* AsURL(CFURLRef url) {
  CF_ASSERT_TYPE(url, cf::kTypeIDURL);
  return static_cast<const cf::URL*>(url);
}
}  // namespace

CFTypeID CFURLGetTypeID() { return cf::kTypeIDURL; }

CFOwned<CFURLRef> CFURLCreateFromFileSystemRepresentation(CFAllocatorRef, const UInt8* buffer, CFIndex bufLen,
                                                          Boolean isDirectory) {
  // A negative length would turn into a huge size_t in the cast below.
  CF_ASSERT(bufLen >= 0);
  CF_ASSERT(buffer != nullptr || bufLen == 0);
  return cf::URLCreate(std::string_view(reinterpret_cast<const char*>(buffer), static_cast<size_t>(bufLen)),
                       isDirectory);
}

CFOwned<CFURLRef> CFURLCreateWithFileSystemPath(CFAllocatorRef, CFStringRef filePath, CFURLPathStyle pathStyle,
                                                Boolean isDirectory) {
  CF_ASSERT(pathStyle == kCFURLPOSIXPathStyle);
  return cf::URLCreate(cf::StringUTF8(filePath), isDirectory);
}

Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean, UInt8* buffer, CFIndex maxBufLen) {
  const std::string& path = AsURL(url)->fPath;
  // The terminator needs room too: "/tmp" takes 5 bytes. Nothing is written when the result is
  // false.
  if (buffer == nullptr || maxBufLen <= 0 || path.size() + 1 > static_cast<size_t>(maxBufLen)) return false;
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return true;
}

CFOwned<CFStringRef> CFURLCopyFileSystemPath(CFURLRef url, CFURLPathStyle pathStyle) {
  CF_ASSERT(pathStyle == kCFURLPOSIXPathStyle);
  return cf::StringCreate(AsURL(url)->fPath);  // null when the bytes are not UTF-8
}

CFOwned<CFStringRef> CFURLCopyLastPathComponent(CFURLRef url) {
  const std::string& path = AsURL(url)->fPath;
  if (path == "/") return cf::StringCreate("/");
  // The stored path is absolute, so a slash is always found: in "/usr/lib" it is at 4, and the
  // name starts at 5.
  return cf::StringCreate(std::string_view(path).substr(path.rfind('/') + 1));
}

CFOwned<CFURLRef> CFURLCreateCopyDeletingLastPathComponent(CFAllocatorRef, CFURLRef url) {
  const std::string& path = AsURL(url)->fPath;
  size_t slash = path.rfind('/');
  // "/usr/lib" gives "/usr"; "/usr" and "/" have their last slash at 0 and give "/". A prefix of a
  // normalized path is itself normalized, so the URL is built without URLCreate.
  std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
  return CFOwned<CFURLRef>::adopt(new cf::URL(std::move(parent), true));
}

CFOwned<CFURLRef> CFURLCreateCopyAppendingPathComponent(CFAllocatorRef, CFURLRef url, CFStringRef pathComponent,
                                                        Boolean isDirectory) {
  const std::string& path = AsURL(url)->fPath;
  std::string joined = path == "/" ? path : path + "/";
  // URLCreate normalizes the joined text, so extra slashes in the component vanish while ".."
  // stays. An empty component appended to "/usr" leaves "/usr/", which gives the same path marked
  // as a directory.
  joined += cf::StringUTF8(pathComponent);
  return cf::URLCreate(joined, isDirectory);
}

Boolean CFURLHasDirectoryPath(CFURLRef url) { return AsURL(url)->fIsDirectory; }
