// Device profiles: one property list per USB audio interface that orlethost
// drives as the Orlet's driver would. The shipped ones live in
// /usr/share/orlet/profiles, the administrator's in /etc/orlet/profiles
// (a file of the same name there wins).
//
//   VendorID, ProductID   integers: the device the profile describes
//   ControlDevice         string, default "hw:CARD=%s": the ALSA control
//                         device, %s standing for the card's id
//   Levels                array of three dictionaries (input gain, output
//                         volume, monitor mix), each with "Control" (the ALSA
//                         mixer control's name) and optional "Index" (0)
//   PresentAs             optional dictionary with "VendorID" and "ProductID":
//                         the identity the device's registry node shows
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orlethost {

struct LevelControl {
  std::string name;
  uint32_t index = 0;
};

struct Profile {
  std::string file;  // where it was loaded from
  uint32_t vendor = 0, product = 0;
  std::string controlDevice = "hw:CARD=%s";
  std::array<LevelControl, 3> levels;
  std::optional<uint32_t> presentVendor, presentProduct;

  // The ALSA control device of the card with this id.
  std::string ControlDeviceFor(const std::string& cardId) const;
};

// A file that was not loaded, and why: "line N: key K: reason".
struct RefusedProfile {
  std::string file;
  std::string reason;
};

struct ProfileSet {
  std::vector<Profile> profiles;
  std::vector<RefusedProfile> refused;

  // The profile of the device, null for none.
  const Profile* Find(uint32_t vendor, uint32_t product) const;
};

// Parses one profile's text; on failure fills reason and returns nothing.
std::optional<Profile> ParseProfile(const std::string& text, std::string& reason);

// Every "*.plist" of the folders, later folders' files replacing earlier
// ones of the same name. A folder that does not exist holds no profiles.
ProfileSet LoadProfiles(const std::vector<std::string>& folders);

}  // namespace orlethost
