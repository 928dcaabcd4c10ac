// The Orlet driver's levels on a sound card's ALSA mixer controls (alsa-lib's
// control interface), converted between the controls' dB scales (their TLV
// data) and the driver's level units:
//   input gain                    whole dB          (level 30 = +30 dB)
//   output volume, monitor mix    1/16 dB steps     (level -656 = -41 dB)
// A value beyond a control's dB range is clamped to it; a control between
// steps takes the nearest one.
//
// Threading: one thread (the kernel server's loop).
#pragma once

#include "Profile.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct _snd_ctl;

namespace orlethost {

// Errors a card reports: 0, or a negative errno from alsa-lib.
using AlsaResult = int;

class SoundCard {
 public:
  // Opens the control device and finds the profile's three controls. Null
  // with a reason when a control is missing or has no dB scale.
  static std::unique_ptr<SoundCard> Open(const std::string& controlDevice, const Profile& profile,
                                         std::string& reason);
  ~SoundCard();
  SoundCard(const SoundCard&) = delete;
  SoundCard& operator=(const SoundCard&) = delete;

  AlsaResult GetLevel(size_t index, int16_t& level);
  AlsaResult SetLevel(size_t index, int16_t level);

  // The descriptors that become readable when a control changes.
  std::vector<int> EventDescriptors() const;
  // Reads the waiting events; the indices of the levels whose control
  // changed (each at most once). Negative result: the card is gone.
  AlsaResult ReadEvents(std::vector<size_t>& changedLevels);

  // Level units <-> ALSA's 1/100 dB.
  static long CentiDbOfLevel(size_t index, int16_t level);
  static int16_t LevelOfCentiDb(size_t index, long centiDb);

 private:
  struct Control;
  explicit SoundCard(_snd_ctl* ctl);

  _snd_ctl* fCtl;
  std::vector<Control> fControls;
};

// The sample rate of a running stream of card number card, from the card's
// state in procfs (the "hw_params" of its playback and capture substreams
// whose "status" says RUNNING); 0 when nothing streams. asoundRoot is /proc/asound on a real machine.
uint32_t StreamingRate(const std::string& asoundRoot, int card);

}  // namespace orlethost
