// The pure parts of orlethost: locationID from sysfs's names, the level
// units against ALSA's dB, and the profiles a person writes.
#include "Profile.h"
#include "SoundCard.h"
#include "TempDir.h"
#include "UsbLocation.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

using orlethost::LocationId;
using orlethost::LoadProfiles;
using orlethost::ParseProfile;
using orlethost::SoundCard;

TEST(HostLocation, BusAndPortsBecomeNibblesFromTheTop) {
  struct Case {
    uint32_t bus;
    const char* devpath;
    // nullopt means the name is refused, which stays distinct from any location number, zero
    // included.
    std::optional<uint32_t> want;
  } cases[] = {
      {1, "2", 0x01200000u},
      {1, "2.3", 0x01230000u},
      {0x14, "1.4.2.1", 0x14142100u},
      {2, "17", 0x02F00000u},             // a port beyond 15 keeps the top nibble full
      {1, "1.1.1.1.1.1.1", 0x01111111u},  // a seventh hub level has no nibble left
      {1, "", std::nullopt},
      {1, "2..3", std::nullopt},
      {1, "2.", std::nullopt},
      {1, "0", std::nullopt},
      {1, "a", std::nullopt},
      {256, "1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.devpath);
    EXPECT_EQ(LocationId(c.bus, c.devpath), c.want);
  }
}

TEST(HostLevels, UnitsAgainstCentiDecibels) {
  // Input gain in whole dB; output volume and monitor mix in 1/16 dB.
  EXPECT_EQ(SoundCard::CentiDbOfLevel(0, 30), 3000);
  // -56 / 16 = -3.5 dB, which is -350 hundredths.
  EXPECT_EQ(SoundCard::CentiDbOfLevel(1, -56), -350);
  EXPECT_EQ(SoundCard::CentiDbOfLevel(2, -656), -4100);
  for (size_t index : {0u, 1u, 2u})
    for (int16_t level : {int16_t{-656}, int16_t{-56}, int16_t{0}, int16_t{16}, int16_t{160}}) {
      SCOPED_TRACE(std::to_string(index) + ": " + std::to_string(level));
      // Index 0 takes -656 to -65600, so the centi-dB side has to be wider than 16 bits for the
      // round trip to hold.
      EXPECT_EQ(SoundCard::LevelOfCentiDb(index, SoundCard::CentiDbOfLevel(index, level)), level);
    }
  // Between two levels, the nearer one; beyond 16 bits, the end.
  EXPECT_EQ(SoundCard::LevelOfCentiDb(1, -353), -56);
  // 1000000000 hundredths would be level 10000000 in whole dB, so the result stops at the int16_t
  // maximum instead of wrapping.
  EXPECT_EQ(SoundCard::LevelOfCentiDb(0, 1000000000), 32767);
}

namespace {

std::string Plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + body + "</dict>\n</plist>\n";
}

const std::string kLevels =
    "<key>Levels</key>\n<array>\n"
    "<dict><key>Control</key><string>A</string></dict>\n"
    "<dict><key>Control</key><string>B</string><key>Index</key><integer>1</integer></dict>\n"
    "<dict><key>Control</key><string>C</string></dict>\n"
    "</array>\n";
// In hexadecimal these are 0x2F1D and 0x1A37, the form the checks use.
const std::string kIds = "<key>VendorID</key>\n<integer>12061</integer>\n<key>ProductID</key>\n<integer>6711</integer>\n";

}  // namespace

TEST(HostProfiles, AProfileReadsAsWritten) {
  std::string reason;
  auto p = ParseProfile(Plist(kIds + kLevels +
                              "<key>PresentAs</key><dict><key>VendorID</key><integer>12061</integer>"
                              "<key>ProductID</key><integer>6711</integer></dict>\n"),
                        reason);
  ASSERT_TRUE(p) << reason;
  EXPECT_EQ(p->vendor, 0x2F1Du);
  EXPECT_EQ(p->product, 0x1A37u);
  EXPECT_EQ(p->levels[1].name, "B");
  EXPECT_EQ(p->levels[1].index, 1u);
  // The third entry has no Index, so it falls back to 0.
  EXPECT_EQ(p->levels[2].index, 0u);
  // The text has no ControlDevice key, so this checks the default pattern with the card's name
  // filled in.
  EXPECT_EQ(p->ControlDeviceFor("Orlet"), "hw:CARD=Orlet");
  EXPECT_EQ(p->presentVendor, 0x2F1Du);
}

TEST(HostProfiles, AHostileOrBrokenProfileIsRefusedWithItsLineAndKey) {
  struct Case {
    const char* what;
    std::string text;
    // Compared in full, so rewording a message in the parser breaks these cases. A bad value is
    // reported at its key's line, malformed XML at the element's own line, and a missing key
    // without any line.
    std::string reason;
  } cases[] = {
      {"a format conversion", Plist(kIds + kLevels + "<key>ControlDevice</key>\n<string>hw:%n%s</string>\n"),
       "line 14: key ControlDevice: may hold one %s and no other % conversion"},
      {"two cards", Plist(kIds + kLevels + "<key>ControlDevice</key>\n<string>%s%s</string>\n"),
       "line 14: key ControlDevice: may hold one %s and no other % conversion"},
      {"a string for a number", Plist("<key>VendorID</key>\n<string>12061</string>\n" + kLevels),
       "line 4: key VendorID: not an integer"},
      {"an id beyond 16 bits", Plist("<key>VendorID</key>\n<integer>70000</integer>\n<key>ProductID</key><integer>1</integer>\n" + kLevels),
       "line 4: key VendorID: out of range 0 to 65535"},
      {"two levels", Plist(kIds + "<key>Levels</key>\n<array><dict/><dict/></array>\n"),
       "line 8: key Levels: not an array of three dictionaries"},
      {"no product", Plist("<key>VendorID</key>\n<integer>1</integer>\n" + kLevels), "key ProductID: missing"},
      {"a control name with a newline", Plist(kIds + "<key>Levels</key><array><dict><key>Control</key><string>a\nb</string></dict><dict/><dict/></array>\n"),
       "line 8: key Control: holds a control character"},
      {"malformed XML", Plist(kIds + "<key>Levels</key>\n<integer>x</integer>\n"), "line 9: malformed <integer> \"x\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh for each case, so a message left by the previous one can't satisfy the comparison.
    std::string reason;
    EXPECT_FALSE(ParseProfile(c.text, reason));
    EXPECT_EQ(reason, c.reason);
  }
}

TEST(HostProfiles, TheAdministratorsFileWinsAndRefusalsAreListed) {
  orlettest::TempDir dir;
  const std::string shipped = dir / "shipped", local = dir / "local";
  ::mkdir(shipped.c_str(), 0755);
  ::mkdir(local.c_str(), 0755);
  // The temporary stream closes at the end of the statement, so the text is on disk before
  // LoadProfiles reads it.
  auto write = [](const std::string& path, const std::string& text) { std::ofstream(path) << text; };
  write(shipped + "/orlet.plist", Plist(kIds + kLevels));
  // Same file name and same ids as the shipped profile; only ControlDevice tells the two apart.
  write(local + "/orlet.plist", Plist(kIds + kLevels + "<key>ControlDevice</key><string>mine_%s</string>\n"));
  write(local + "/broken.plist", "<plist>");
  write(local + "/notes.txt", "not a profile");
  // The local directory comes after the shipped one, and its profile wins. The absent directory
  // adds no refusal, and neither does notes.txt.
  auto set = LoadProfiles({shipped, local, dir / "absent"});
  ASSERT_EQ(set.profiles.size(), 1u);
  EXPECT_EQ(set.profiles[0].file, local + "/orlet.plist");
  EXPECT_EQ(set.profiles[0].ControlDeviceFor("X"), "mine_X");
  ASSERT_EQ(set.refused.size(), 1u);
  EXPECT_EQ(set.refused[0].file, local + "/broken.plist");
  EXPECT_FALSE(set.refused[0].reason.empty());
}
