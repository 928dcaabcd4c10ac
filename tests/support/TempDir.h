// A private temporary folder for one test, removed with everything in it
// when the object goes.
//
//   orlettest::TempDir dir("plist-test");   // e.g. /tmp/plist-test-Ab12Cd
//   WriteText(dir / "in.plist", ...);
//   std::string home = dir.MakeFolder("home");
//
// The folder is made with mkdtemp under $TMPDIR (or /tmp), so it is 0700 and
// nobody else's. A failure to make it throws std::runtime_error: a test
// without its folder must fail loudly, not write into the parent.
//
// Folders that will hold UNIX sockets use ForSockets(): a socket's path is
// limited to 107 bytes, so a deep $TMPDIR falls back to /tmp there.
//
// Move-only; a moved-from object owns nothing and removes nothing.
#pragma once

#include <string>
#include <string_view>

namespace orlettest {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "orlet-test");
  static TempDir ForSockets(std::string_view prefix = "orlet-test");
  ~TempDir();

  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return fPath; }
  // The path of an entry inside the folder (nothing is made).
  std::string operator/(std::string_view name) const;
  // Makes a folder inside (with its parents, mode 0755) and returns its path.
  std::string MakeFolder(std::string_view name) const;

 private:
  struct InBase {};
  TempDir(InBase, const std::string& base, std::string_view prefix);
  void Remove() noexcept;
  std::string fPath;
};

}  // namespace orlettest
