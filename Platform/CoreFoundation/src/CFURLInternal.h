// The file URL object, shared by the URL, URL access and bundle sources.
#pragma once

#include "CFObjects.h"

#include <string>

namespace cf {

class URL final : public __CFURL {
 public:
  URL(std::string path, bool isDirectory) : fPath(std::move(path)), fIsDirectory(isDirectory) {}
  CFTypeID CFInternalTypeID() const override { return kTypeIDURL; }
  bool CFInternalEqual(CFTypeRef other) const override;
  CFHashCode CFInternalHash() const override { return HashBytes(fPath.data(), fPath.size()); }
  void CFInternalDescribe(std::string& out, int indent) const override;
  std::string URLString() const;

  std::string fPath;  // absolute, without "." or empty components or a trailing slash
  bool fIsDirectory;
};

// Null for an empty path or one with a NUL byte.
CFOwned<CFURLRef> URLCreate(std::string_view path, bool isDirectory);
const std::string& URLPath(CFURLRef url);

}  // namespace cf
