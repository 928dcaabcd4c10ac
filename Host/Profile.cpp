#include "Profile.h"

#include <CoreFoundation/CoreFoundation.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>

namespace orlethost {
namespace {

// Profiles are a few hundred bytes; anything far larger is not one.
constexpr size_t kMaxProfileBytes = 64 * 1024;
// ALSA names its controls in at most 43 characters.
constexpr size_t kMaxControlName = 43;
constexpr size_t kMaxControlDevice = 128;

// The line of the first "<key>NAME</key>" in text, so that a reason can
// point a person at the place; 0 when the key does not appear.
int LineOfKey(const std::string& text, const std::string& key) {
  const std::string needle = "<key>" + key + "</key>";
  const size_t at = text.find(needle);
  if (at == std::string::npos) return 0;
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n'));
}

class Reader {
 public:
  Reader(const std::string& text, std::string& reason) : fText(text), fReason(reason) {}

  bool Fail(const std::string& key, const std::string& why) {
    const int line = LineOfKey(fText, key);
    fReason = (line > 0 ? "line " + std::to_string(line) + ": " : std::string()) + "key " + key + ": " + why;
    return false;
  }

  // A number that fits 16 bits unsigned (USB ids) or 32 bits (indices).
  bool Number(CFDictionaryRef dict, const char* key, bool required, uint32_t max, std::optional<uint32_t>& out) {
    CFTypeRef v = Get(dict, key);
    if (v == nullptr) return required ? Fail(key, "missing") : true;
    int64_t n = 0;
    if (CFGetTypeID(v) != CFNumberGetTypeID() ||
        !CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt64Type, &n))
      return Fail(key, "not an integer");
    if (n < 0 || n > static_cast<int64_t>(max)) return Fail(key, "out of range 0 to " + std::to_string(max));
    out = static_cast<uint32_t>(n);
    return true;
  }

  bool String(CFDictionaryRef dict, const char* key, bool required, size_t maxLength, std::optional<std::string>& out) {
    CFTypeRef v = Get(dict, key);
    if (v == nullptr) return required ? Fail(key, "missing") : true;
    if (CFGetTypeID(v) != CFStringGetTypeID()) return Fail(key, "not a string");
    char buffer[512];
    if (!CFStringGetCString(static_cast<CFStringRef>(v), buffer, sizeof buffer, kCFStringEncodingUTF8) ||
        std::strlen(buffer) > maxLength)
      return Fail(key, "longer than " + std::to_string(maxLength) + " bytes");
    std::string s(buffer);
    for (unsigned char c : s)
      if (c < 0x20 || c == 0x7F) return Fail(key, "holds a control character");
    out = std::move(s);
    return true;
  }

  static CFTypeRef Get(CFDictionaryRef dict, const char* key) {
    CFOwned<CFStringRef> k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    return CFDictionaryGetValue(dict, k);
  }

 private:
  const std::string& fText;
  std::string& fReason;
};

// The control device names the card by one "%s" and holds no other
// conversion: it is filled in by plain replacement, never by printf.
bool ValidControlDevice(const std::string& s) {
  size_t percents = 0;
  for (size_t k = 0; k < s.size(); ++k) {
    if (s[k] != '%') continue;
    if (k + 1 >= s.size() || s[k + 1] != 's') return false;
    ++percents;
  }
  return percents <= 1 && !s.empty();
}

}  // namespace

std::string Profile::ControlDeviceFor(const std::string& cardId) const {
  std::string out = controlDevice;
  const size_t at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, cardId);
  return out;
}

const Profile* ProfileSet::Find(uint32_t vendor, uint32_t product) const {
  for (const auto& p : profiles)
    if (p.vendor == vendor && p.product == product) return &p;
  return nullptr;
}

std::optional<Profile> ParseProfile(const std::string& text, std::string& reason) {
  CFOwned<CFDataRef> data =
      CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(text.data()), static_cast<CFIndex>(text.size()));
  CFOwned<CFStringRef> error;
  CFOwned<CFPropertyListRef> plist =
      CFPropertyListCreateFromXMLData(nullptr, data, kCFPropertyListImmutable, &error);
  if (!plist) {
    char buffer[512] = "not a property list";
    if (error) CFStringGetCString(error, buffer, sizeof buffer, kCFStringEncodingUTF8);
    reason = buffer;
    return std::nullopt;
  }
  if (CFGetTypeID(plist.get()) != CFDictionaryGetTypeID()) {
    reason = "not a dictionary";
    return std::nullopt;
  }
  auto dict = static_cast<CFDictionaryRef>(plist.get());
  Reader r(text, reason);
  Profile p;
  std::optional<uint32_t> vendor, product;
  if (!r.Number(dict, "VendorID", true, 0xFFFF, vendor) || !r.Number(dict, "ProductID", true, 0xFFFF, product))
    return std::nullopt;
  p.vendor = *vendor;
  p.product = *product;
  std::optional<std::string> control;
  if (!r.String(dict, "ControlDevice", false, kMaxControlDevice, control)) return std::nullopt;
  if (control) {
    if (!ValidControlDevice(*control)) {
      r.Fail("ControlDevice", "may hold one %s and no other % conversion");
      return std::nullopt;
    }
    p.controlDevice = *control;
  }
  CFTypeRef levels = Reader::Get(dict, "Levels");
  if (levels == nullptr) {
    r.Fail("Levels", "missing");
    return std::nullopt;
  }
  if (CFGetTypeID(levels) != CFArrayGetTypeID() || CFArrayGetCount(static_cast<CFArrayRef>(levels)) != 3) {
    r.Fail("Levels", "not an array of three dictionaries");
    return std::nullopt;
  }
  for (CFIndex k = 0; k < 3; ++k) {
    CFTypeRef level = CFArrayGetValueAtIndex(static_cast<CFArrayRef>(levels), k);
    if (CFGetTypeID(level) != CFDictionaryGetTypeID()) {
      r.Fail("Levels", "item " + std::to_string(k) + " is not a dictionary");
      return std::nullopt;
    }
    std::optional<std::string> name;
    std::optional<uint32_t> index;
    if (!r.String(static_cast<CFDictionaryRef>(level), "Control", true, kMaxControlName, name) ||
        !r.Number(static_cast<CFDictionaryRef>(level), "Index", false, 1023, index))
      return std::nullopt;
    p.levels[static_cast<size_t>(k)] = {*name, index.value_or(0)};
  }
  CFTypeRef present = Reader::Get(dict, "PresentAs");
  if (present != nullptr) {
    if (CFGetTypeID(present) != CFDictionaryGetTypeID()) {
      r.Fail("PresentAs", "not a dictionary");
      return std::nullopt;
    }
    std::optional<uint32_t> pv, pp;
    if (!r.Number(static_cast<CFDictionaryRef>(present), "VendorID", true, 0xFFFF, pv) ||
        !r.Number(static_cast<CFDictionaryRef>(present), "ProductID", true, 0xFFFF, pp))
      return std::nullopt;
    p.presentVendor = pv;
    p.presentProduct = pp;
  }
  return p;
}

ProfileSet LoadProfiles(const std::vector<std::string>& folders) {
  std::map<std::string, std::string> byName;  // file name -> path; later folders win
  for (const auto& folder : folders) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) continue;
    while (dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name.size() > 6 && name.compare(name.size() - 6, 6, ".plist") == 0 && name[0] != '.')
        byName[name] = folder + "/" + name;
    }
    ::closedir(dir);
  }
  ProfileSet set;
  for (const auto& [name, path] : byName) {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    if (in) {
      std::ostringstream buffer;
      buffer << in.rdbuf();
      text = buffer.str();
    }
    if (!in && !in.eof()) {
      set.refused.push_back({path, "cannot be read"});
      continue;
    }
    if (text.size() > kMaxProfileBytes) {
      set.refused.push_back({path, "larger than " + std::to_string(kMaxProfileBytes) + " bytes"});
      continue;
    }
    std::string reason;
    std::optional<Profile> p = ParseProfile(text, reason);
    if (!p) {
      set.refused.push_back({path, reason});
      continue;
    }
    p->file = path;
    if (const Profile* same = set.Find(p->vendor, p->product)) {
      set.refused.push_back({path, "describes the same device as " + same->file});
      continue;
    }
    set.profiles.push_back(std::move(*p));
  }
  return set;
}

}  // namespace orlethost
