/*
 * Makes a uniquely named folder and ties its lifetime to an object. Both ways of making one choose
 * a base and meet in the private constructor, which keeps the resulting path. That path is also
 * the ownership mark: moves empty it in the source, and removal does nothing when it is empty.
 */
#include "TempDir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <stdlib.h>
#include <system_error>
#include <utility>
#include <vector>

namespace orlettest {

namespace {

std::string TemporaryBase() {
  const char* base = std::getenv("TMPDIR");
  return base != nullptr && *base != '\0' ? base : "/tmp";
}

// Room left for the longest socket name a test puts inside: sun_path holds
// 107 bytes and a name such as "/kernel.sock" needs some of them.
constexpr size_t kLongestSocketFolder = 80;

}  // namespace

TempDir::TempDir(std::string_view prefix) : TempDir(InBase{}, TemporaryBase(), prefix) {}

TempDir TempDir::ForSockets(std::string_view prefix) {
  std::string base = TemporaryBase();
  // The 7 counts "-XXXXXX". With the default 10-character prefix, a base of up to 62 characters is
  // kept: 62 + 1 + 10 + 7 = 80.
  if (base.size() + 1 + prefix.size() + 7 > kLongestSocketFolder) base = "/tmp";
  return TempDir(InBase{}, base, prefix);
}

TempDir::TempDir(InBase, const std::string& base, std::string_view prefix) {
  std::string pattern = base + "/" + std::string(prefix) + "-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, null-ended copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr)
    throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
  fPath = buffer.data();
}

TempDir::~TempDir() { Remove(); }

TempDir::TempDir(TempDir&& other) noexcept : fPath(std::exchange(other.fPath, {})) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    // The old folder must go before its path is overwritten.
    Remove();
    fPath = std::exchange(other.fPath, {});
  }
  return *this;
}

void TempDir::Remove() noexcept {
  if (fPath.empty()) return;
  std::error_code ignored;
  // The error_code form keeps a filesystem error from throwing out of a noexcept function.
  std::filesystem::remove_all(fPath, ignored);
  fPath.clear();
}

std::string TempDir::operator/(std::string_view name) const { return fPath + "/" + std::string(name); }

std::string TempDir::MakeFolder(std::string_view name) const {
  const std::string path = *this / name;
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) throw std::runtime_error("cannot make " + path + ": " + error.message());
  return path;
}

}  // namespace orlettest
