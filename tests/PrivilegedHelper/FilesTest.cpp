// The File Manager stand-in on a real folder.

#include "TestSupport.h"

#include <Carbon/Files.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace {

// Widens each char on its own and decodes nothing, so a non-ASCII byte becomes a code unit of its
// own. Where char is signed, 0xC3 turns into 0xFFC3, which is no surrogate and so still a valid
// unit.
std::u16string U(const char* text) { return std::u16string(text, text + std::strlen(text)); }
// Only borrows the string's storage: the string must outlive the call, and the length always
// travels separately as size().
const UniChar* P(const std::u16string& s) { return reinterpret_cast<const UniChar*>(s.data()); }

TEST(Files, CreateLookUpInspectAndDelete) {
  TempDir dir("privsec-test");
  FSRef folder;
  ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(dir.Path().c_str()), &folder, nullptr), noErr);
  const std::u16string name = U("Probe \xC3\xA9");  // UTF-8 bytes widened: still one component
  FSRef file;
  // Looked up before it exists, so that the successful lookup further down can only come from the
  // creation in between.
  EXPECT_EQ(FSMakeFSRefUnicode(&folder, name.size(), P(name), kTextEncodingUnknown, &file), fnfErr);
  ASSERT_EQ(FSCreateFileUnicode(&folder, name.size(), P(name), kFSCatInfoNone, nullptr, &file), noErr);
  EXPECT_EQ(FSCreateFileUnicode(&folder, name.size(), P(name), kFSCatInfoNone, nullptr, nullptr), dupFNErr);
  FSRef found;
  ASSERT_EQ(FSMakeFSRefUnicode(&folder, name.size(), P(name), kTextEncodingUnknown, &found), noErr);
  EXPECT_STREQ(found.path, file.path);

  FSCatalogInfo info;
  ASSERT_EQ(FSGetCatalogInfo(&file, kFSCatInfoPermissions, &info), noErr);
  struct stat st;
  ASSERT_EQ(stat(file.path, &st), 0);
  EXPECT_EQ(info.permissions.userID, st.st_uid);
  EXPECT_EQ(info.permissions.groupID, st.st_gid);
  // The whole st_mode is compared, file type included: a regular file with 0644 is 0100644, which
  // fits in 16 bits.
  EXPECT_EQ(info.permissions.mode, static_cast<UInt16>(st.st_mode));

  const std::u16string sub = U("Sub");
  FSRef subFolder;
  ASSERT_EQ(FSCreateDirectoryUnicode(&folder, sub.size(), P(sub), kFSCatInfoNone, nullptr, &subFolder), noErr);
  FSRef inner;
  ASSERT_EQ(FSCreateFileUnicode(&subFolder, name.size(), P(name), kFSCatInfoNone, nullptr, &inner), noErr);
  // A folder with something in it is refused as busy, so the inner file has to go first.
  EXPECT_EQ(FSDeleteObject(&subFolder), fBsyErr);
  EXPECT_EQ(FSDeleteObject(&inner), noErr);
  EXPECT_EQ(FSDeleteObject(&subFolder), noErr);
  EXPECT_EQ(FSDeleteObject(&file), noErr);
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
  EXPECT_EQ(FSDeleteObject(&file), fnfErr);
}

TEST(Files, NamesMustBeOneComponent) {
  TempDir dir("privsec-test");
  FSRef folder;
  ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(dir.Path().c_str()), &folder, nullptr), noErr);
  // The long name is one unit over the usual limit of 255, and a lone 0xD800 is half a surrogate
  // pair, which has no UTF-8 form.
  const std::u16string bad[] = {U(""), U("."), U(".."), U("a/b"), std::u16string(256, u'n'), std::u16string(1, 0xD800)};
  for (const std::u16string& name : bad) {
    FSRef out;
    EXPECT_EQ(FSCreateFileUnicode(&folder, name.size(), P(name), kFSCatInfoNone, nullptr, &out), bdNamErr);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST(Files, PermissionChangesApplyToTheObject) {
  if (geteuid() != 0) GTEST_SKIP() << "changing the group to one we are not in needs root";
  TempDir dir("privsec-test");
  FSRef folder;
  ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(dir.Path().c_str()), &folder, nullptr), noErr);
  const std::u16string name = U("f");
  FSRef file;
  ASSERT_EQ(FSCreateFileUnicode(&folder, name.size(), P(name), kFSCatInfoNone, nullptr, &file), noErr);
  FSCatalogInfo info;
  ASSERT_EQ(FSGetCatalogInfo(&file, kFSCatInfoPermissions, &info), noErr);
  info.permissions.groupID = 20;
  // All ones is the ID that chown takes as "leave the owner alone".
  info.permissions.userID = static_cast<UInt32>(-1);
  // Replaces only the low twelve bits and keeps the file type: 0100644 becomes 0100640.
  info.permissions.mode = static_cast<UInt16>((info.permissions.mode & ~07777) | 0640);
  ASSERT_EQ(FSSetCatalogInfo(&file, kFSCatInfoPermissions, &info), noErr);
  // Reading back into the same struct overwrites the requested values, so the checks see what the
  // file really has.
  ASSERT_EQ(FSGetCatalogInfo(&file, kFSCatInfoPermissions, &info), noErr);
  EXPECT_EQ(info.permissions.groupID, 20u);
  EXPECT_EQ(info.permissions.mode & 07777, 0640);
}

}  // namespace
