#include "SoundCard.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <dirent.h>
#include <fstream>
#include <cstdio>
#include <poll.h>

namespace orlethost {

struct SoundCard::Control {
  snd_ctl_elem_id_t* id = nullptr;
  unsigned channels = 1;
  long minValue = 0, maxValue = 0;
  long minDb = 0, maxDb = 0;
  unsigned numid = 0;
};

namespace {

unsigned NumidFromList(snd_ctl_t* ctl, const LevelControl& level) {
  snd_ctl_elem_list_t* list;
  snd_ctl_elem_list_alloca(&list);
  if (snd_ctl_elem_list(ctl, list) < 0) return 0;
  const unsigned count = snd_ctl_elem_list_get_count(list);
  unsigned numid = 0;
  if (count > 0 && count < 4096 && snd_ctl_elem_list_alloc_space(list, count) == 0) {
    if (snd_ctl_elem_list(ctl, list) == 0)
      for (unsigned k = 0; k < snd_ctl_elem_list_get_used(list) && numid == 0; ++k)
        if (snd_ctl_elem_list_get_interface(list, k) == SND_CTL_ELEM_IFACE_MIXER &&
            level.name == snd_ctl_elem_list_get_name(list, k) && snd_ctl_elem_list_get_index(list, k) == level.index)
          numid = snd_ctl_elem_list_get_numid(list, k);
    snd_ctl_elem_list_free_space(list);
  }
  return numid;
}

}  // namespace

SoundCard::SoundCard(_snd_ctl* ctl) : fCtl(ctl) {}

SoundCard::~SoundCard() {
  for (auto& c : fControls) snd_ctl_elem_id_free(c.id);
  snd_ctl_close(fCtl);
}

std::unique_ptr<SoundCard> SoundCard::Open(const std::string& controlDevice, const Profile& profile,
                                           std::string& reason) {
  snd_ctl_t* ctl = nullptr;
  int err = snd_ctl_open(&ctl, controlDevice.c_str(), SND_CTL_NONBLOCK);
  if (err < 0) {
    reason = "cannot open " + controlDevice + ": " + snd_strerror(err);
    return nullptr;
  }
  std::unique_ptr<SoundCard> card(new SoundCard(ctl));
  for (const auto& level : profile.levels) {
    Control c;
    snd_ctl_elem_id_malloc(&c.id);
    snd_ctl_elem_id_set_interface(c.id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(c.id, level.name.c_str());
    snd_ctl_elem_id_set_index(c.id, level.index);
    card->fControls.push_back(c);
    snd_ctl_elem_info_t* info;
    snd_ctl_elem_info_alloca(&info);
    snd_ctl_elem_info_set_id(info, c.id);
    if ((err = snd_ctl_elem_info(ctl, info)) < 0 || snd_ctl_elem_info_get_type(info) != SND_CTL_ELEM_TYPE_INTEGER) {
      reason = controlDevice + " has no integer control '" + level.name + "' index " + std::to_string(level.index);
      return nullptr;
    }
    Control& mine = card->fControls.back();
    mine.channels = std::max(1u, snd_ctl_elem_info_get_count(info));
    mine.minValue = snd_ctl_elem_info_get_min(info);
    mine.maxValue = snd_ctl_elem_info_get_max(info);
    mine.numid = snd_ctl_elem_info_get_numid(info);
    // Some drivers (alsa-lib's plugins) leave the numid out of the info; the
    // element list has it, and TLV reads and events name a control by it.
    if (mine.numid == 0) mine.numid = NumidFromList(ctl, level);
    snd_ctl_elem_id_set_numid(mine.id, mine.numid);
    if (snd_ctl_get_dB_range(ctl, mine.id, &mine.minDb, &mine.maxDb) < 0) {
      reason = "control '" + level.name + "' of " + controlDevice + " has no dB scale";
      return nullptr;
    }
  }
  if ((err = snd_ctl_subscribe_events(ctl, 1)) < 0) {
    reason = "cannot watch " + controlDevice + ": " + snd_strerror(err);
    return nullptr;
  }
  return card;
}

long SoundCard::CentiDbOfLevel(size_t index, int16_t level) {
  return index == 0 ? static_cast<long>(level) * 100 : static_cast<long>(level) * 100 / 16;
}

int16_t SoundCard::LevelOfCentiDb(size_t index, long centiDb) {
  const double level = index == 0 ? centiDb / 100.0 : centiDb * 16.0 / 100.0;
  return static_cast<int16_t>(std::clamp(std::lround(level), -32768L, 32767L));
}

AlsaResult SoundCard::GetLevel(size_t index, int16_t& level) {
  Control& c = fControls.at(index);
  snd_ctl_elem_value_t* value;
  snd_ctl_elem_value_alloca(&value);
  snd_ctl_elem_value_set_id(value, c.id);
  if (int err = snd_ctl_elem_read(fCtl, value); err < 0) return err;
  long raw = snd_ctl_elem_value_get_integer(value, 0);
  long centiDb = 0;
  if (int err = snd_ctl_convert_to_dB(fCtl, c.id, raw, &centiDb); err < 0) return err;
  level = LevelOfCentiDb(index, centiDb);
  return 0;
}

AlsaResult SoundCard::SetLevel(size_t index, int16_t level) {
  Control& c = fControls.at(index);
  const long centiDb = std::clamp(CentiDbOfLevel(index, level), c.minDb, c.maxDb);
  long raw = 0;
  if (int err = snd_ctl_convert_from_dB(fCtl, c.id, centiDb, &raw, 0); err < 0) return err;
  raw = std::clamp(raw, c.minValue, c.maxValue);
  snd_ctl_elem_value_t* value;
  snd_ctl_elem_value_alloca(&value);
  snd_ctl_elem_value_set_id(value, c.id);
  for (unsigned ch = 0; ch < c.channels; ++ch) snd_ctl_elem_value_set_integer(value, ch, raw);
  int err = snd_ctl_elem_write(fCtl, value);
  return err < 0 ? err : 0;
}

std::vector<int> SoundCard::EventDescriptors() const {
  std::vector<int> fds;
  const int n = snd_ctl_poll_descriptors_count(fCtl);
  if (n <= 0) return fds;
  std::vector<pollfd> pfds(static_cast<size_t>(n));
  const int got = snd_ctl_poll_descriptors(fCtl, pfds.data(), static_cast<unsigned>(n));
  for (int k = 0; k < got; ++k) fds.push_back(pfds[static_cast<size_t>(k)].fd);
  return fds;
}

AlsaResult SoundCard::ReadEvents(std::vector<size_t>& changedLevels) {
  snd_ctl_event_t* event;
  snd_ctl_event_alloca(&event);
  for (;;) {
    int err = snd_ctl_read(fCtl, event);
    if (err == -EAGAIN || err == 0) return 0;
    if (err < 0) return err;
    if (snd_ctl_event_get_type(event) != SND_CTL_EVENT_ELEM) continue;
    const unsigned mask = snd_ctl_event_elem_get_mask(event);
    if (mask == SND_CTL_EVENT_MASK_REMOVE) return -ENODEV;
    if ((mask & SND_CTL_EVENT_MASK_VALUE) == 0) continue;
    const unsigned numid = snd_ctl_event_elem_get_numid(event);
    for (size_t k = 0; k < fControls.size(); ++k)
      if (fControls[k].numid == numid &&
          std::find(changedLevels.begin(), changedLevels.end(), k) == changedLevels.end())
        changedLevels.push_back(k);
  }
}

uint32_t StreamingRate(const std::string& asoundRoot, int card) {
  const std::string cardDir = asoundRoot + "/card" + std::to_string(card);
  DIR* dir = ::opendir(cardDir.c_str());
  if (dir == nullptr) return 0;
  uint32_t rate = 0;
  while (dirent* pcm = ::readdir(dir)) {
    const std::string name = pcm->d_name;
    // pcm0p, pcm0c, ...: the card's playback and capture devices.
    if (name.rfind("pcm", 0) != 0 || (name.back() != 'p' && name.back() != 'c')) continue;
    for (int sub = 0; sub < 8 && rate == 0; ++sub) {
      // Only a running stream counts: a prepared one has its rate but plays nothing.
      std::ifstream status(cardDir + "/" + name + "/sub" + std::to_string(sub) + "/status");
      std::string first;
      if (!status || !std::getline(status, first) || first.find("RUNNING") == std::string::npos) continue;
      std::ifstream params(cardDir + "/" + name + "/sub" + std::to_string(sub) + "/hw_params");
      std::string line;
      while (params && std::getline(params, line)) {
        unsigned long r = 0;
        if (std::sscanf(line.c_str(), "rate: %lu", &r) == 1 && r > 0 && r <= 10'000'000) {
          rate = static_cast<uint32_t>(r);
          break;
        }
      }
    }
    if (rate != 0) break;
  }
  ::closedir(dir);
  return rate;
}

}  // namespace orlethost
