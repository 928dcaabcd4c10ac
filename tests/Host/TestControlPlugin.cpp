// A sound card's mixer controls without a kernel: an ALSA control plugin
// (alsa-lib's external control API) whose three volume controls keep their
// values in a state file, so that every process that opens the device (the
// kernel under test, amixer, the test itself) sees one card. A change written
// by any of them, or by the test straight into the file, becomes a control
// event in the others (an inotify descriptor is the plugin's poll
// descriptor). Removing the file is the card going away: reads and writes
// then fail with -ENODEV and watchers get a remove event.
//
// Configuration:  ctl.NAME { type orlettest state "/absolute/state/file" }
// State file:     three decimal raw values on one line, "IN OUT MON".
//
// Controls and their dB scales (TLV), as a small USB interface has them:
//   "Mic Capture Volume"       mono,   0..400,  0.00 dB + 0.25 dB per step
//   "PCM Playback Volume"      stereo, 0..320, -70.00 dB + 0.25 dB per step
//   "Mic Playback Volume"      mono,   0..320, -70.00 dB + 0.25 dB per step
#include <alsa/asoundlib.h>
#include <alsa/control_external.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

struct ControlSpec {
  const char* name;
  unsigned channels;
  long max;
  int minCentiDb;
};
constexpr ControlSpec kControls[3] = {
    {"Mic Capture Volume", 1, 400, 0},
    {"PCM Playback Volume", 2, 320, -7000},
    {"Mic Playback Volume", 1, 320, -7000},
};
constexpr int kStepCentiDb = 25;

struct Card {
  snd_ctl_ext_t ext{};
  std::string state;
  int inotify = -1;
  long known[3] = {0, 0, 0};
  bool knownValid = false;
  unsigned pending = 0;  // bit k: control k changed, not reported yet
  bool removed = false, removeReported = false;
};

bool ReadState(const Card& c, long values[3]) {
  int fd = ::open(c.state.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::flock(fd, LOCK_SH);
  char buffer[128] = {};
  ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  return n > 0 && std::sscanf(buffer, "%ld %ld %ld", &values[0], &values[1], &values[2]) == 3;
}

bool WriteState(const Card& c, const long values[3]) {
  int fd = ::open(c.state.c_str(), O_RDWR | O_CLOEXEC);  // never created: a missing file is a card gone
  if (fd < 0) return false;
  ::flock(fd, LOCK_EX);
  char buffer[128];
  int len = std::snprintf(buffer, sizeof buffer, "%ld %ld %ld\n", values[0], values[1], values[2]);
  bool ok = ::ftruncate(fd, 0) == 0 && ::pwrite(fd, buffer, static_cast<size_t>(len), 0) == len;
  ::close(fd);
  return ok;
}

Card& CardOf(snd_ctl_ext_t* ext) { return *static_cast<Card*>(ext->private_data); }

void Close(snd_ctl_ext_t* ext) {
  Card* c = &CardOf(ext);
  if (c->inotify >= 0) ::close(c->inotify);
  delete c;
}

int ElemCount(snd_ctl_ext_t*) { return 3; }

int ElemList(snd_ctl_ext_t*, unsigned int offset, snd_ctl_elem_id_t* id) {
  if (offset >= 3) return -EINVAL;
  snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
  snd_ctl_elem_id_set_name(id, kControls[offset].name);
  return 0;
}

snd_ctl_ext_key_t FindElem(snd_ctl_ext_t*, const snd_ctl_elem_id_t* id) {
  const unsigned numid = snd_ctl_elem_id_get_numid(id);
  if (numid >= 1 && numid <= 3) return numid - 1;
  if (snd_ctl_elem_id_get_interface(id) != SND_CTL_ELEM_IFACE_MIXER || snd_ctl_elem_id_get_index(id) != 0)
    return SND_CTL_EXT_KEY_NOT_FOUND;
  for (unsigned k = 0; k < 3; ++k)
    if (std::strcmp(snd_ctl_elem_id_get_name(id), kControls[k].name) == 0) return k;
  return SND_CTL_EXT_KEY_NOT_FOUND;
}

int GetAttribute(snd_ctl_ext_t*, snd_ctl_ext_key_t key, int* type, unsigned int* acc, unsigned int* count) {
  *type = SND_CTL_ELEM_TYPE_INTEGER;
  *acc = SND_CTL_EXT_ACCESS_READWRITE | SND_CTL_EXT_ACCESS_TLV_READ | SND_CTL_EXT_ACCESS_TLV_CALLBACK;
  *count = kControls[key].channels;
  return 0;
}

int GetIntegerInfo(snd_ctl_ext_t*, snd_ctl_ext_key_t key, long* imin, long* imax, long* istep) {
  *imin = 0;
  *imax = kControls[key].max;
  *istep = 1;
  return 0;
}

int ReadInteger(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* value) {
  long values[3];
  if (!ReadState(CardOf(ext), values)) return -ENODEV;
  for (unsigned ch = 0; ch < kControls[key].channels; ++ch) value[ch] = values[key];
  return 0;
}

int WriteInteger(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* value) {
  Card& c = CardOf(ext);
  long values[3];
  if (!ReadState(c, values)) return -ENODEV;
  if (value[0] < 0 || value[0] > kControls[key].max) return -EINVAL;
  const bool changed = values[key] != value[0];
  values[key] = value[0];
  if (changed && !WriteState(c, values)) return -ENODEV;
  return changed ? 1 : 0;
}

int Tlv(snd_ctl_ext_t*, snd_ctl_ext_key_t key, int opFlag, unsigned int, unsigned int* tlv, unsigned int size) {
  if (opFlag != 0) return -ENXIO;
  if (size < 4 * sizeof(unsigned int)) return -ENOMEM;
  tlv[0] = SND_CTL_TLVT_DB_SCALE;
  tlv[1] = 2 * sizeof(unsigned int);
  tlv[2] = static_cast<unsigned int>(kControls[key].minCentiDb);
  tlv[3] = kStepCentiDb;
  return 0;
}

void SubscribeEvents(snd_ctl_ext_t* ext, int) {
  Card& c = CardOf(ext);
  c.knownValid = ReadState(c, c.known);
}

// Turns the inotify events into pending control events.
void Collect(Card& c) {
  char buffer[4096];
  bool touched = false;
  while (::read(c.inotify, buffer, sizeof buffer) > 0) touched = true;
  if (!touched) return;
  long now[3];
  if (!ReadState(c, now)) {
    // Gone, or caught between another writer's truncate and its write (whose
    // end brings another inotify event).
    c.removed = ::access(c.state.c_str(), F_OK) != 0;
    return;
  }
  for (unsigned k = 0; k < 3; ++k)
    if (!c.knownValid || now[k] != c.known[k]) c.pending |= 1u << k;
  std::memcpy(c.known, now, sizeof now);
  c.knownValid = true;
}

int ReadEvent(snd_ctl_ext_t* ext, snd_ctl_elem_id_t* id, unsigned int* mask) {
  Card& c = CardOf(ext);
  Collect(c);
  for (unsigned k = 0; k < 3; ++k) {
    if ((c.pending & (1u << k)) == 0) continue;
    c.pending &= ~(1u << k);
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_numid(id, k + 1);
    snd_ctl_elem_id_set_name(id, kControls[k].name);
    *mask = SND_CTL_EVENT_MASK_VALUE;
    return 1;
  }
  if (c.removed && !c.removeReported) {
    c.removeReported = true;
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_numid(id, 1);
    snd_ctl_elem_id_set_name(id, kControls[0].name);
    *mask = SND_CTL_EVENT_MASK_REMOVE;
    return 1;
  }
  return -EAGAIN;
}

const snd_ctl_ext_callback_t kCallbacks = [] {
  snd_ctl_ext_callback_t cb{};
  cb.close = Close;
  cb.elem_count = ElemCount;
  cb.elem_list = ElemList;
  cb.find_elem = FindElem;
  cb.get_attribute = GetAttribute;
  cb.get_integer_info = GetIntegerInfo;
  cb.read_integer = ReadInteger;
  cb.write_integer = WriteInteger;
  cb.subscribe_events = SubscribeEvents;
  cb.read_event = ReadEvent;
  return cb;
}();

}  // namespace

extern "C" {

SND_CTL_PLUGIN_DEFINE_FUNC(orlettest) {
  (void)root;
  std::string state;
  snd_config_iterator_t i, next;
  snd_config_for_each(i, next, conf) {
    snd_config_t* n = snd_config_iterator_entry(i);
    const char* key;
    if (snd_config_get_id(n, &key) < 0) continue;
    if (std::strcmp(key, "comment") == 0 || std::strcmp(key, "type") == 0 || std::strcmp(key, "hint") == 0) continue;
    const char* value;
    if (std::strcmp(key, "state") == 0 && snd_config_get_string(n, &value) == 0) {
      state = value;
      continue;
    }
    SNDERR("orlettest: unknown field %s", key);
    return -EINVAL;
  }
  if (state.empty()) return -EINVAL;
  if (::access(state.c_str(), R_OK | W_OK) != 0) return -ENODEV;
  auto* c = new Card;
  c->state = state;
  c->inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (c->inotify < 0 || ::inotify_add_watch(c->inotify, state.c_str(), IN_CLOSE_WRITE | IN_MODIFY | IN_DELETE_SELF | IN_ATTRIB) < 0) {
    if (c->inotify >= 0) ::close(c->inotify);
    delete c;
    return -errno;
  }
  c->ext.version = SND_CTL_EXT_VERSION;
  c->ext.card_idx = 0;
  std::strcpy(c->ext.id, "OrletTest");
  std::strcpy(c->ext.driver, "orlettest");
  std::strcpy(c->ext.name, "Orlet Test");
  std::strcpy(c->ext.longname, "Orlet test card");
  std::strcpy(c->ext.mixername, "Orlet Test Mixer");
  c->ext.poll_fd = c->inotify;
  c->ext.callback = &kCallbacks;
  c->ext.private_data = c;
  c->ext.tlv.c = Tlv;
  int err = snd_ctl_ext_create(&c->ext, name, mode);
  if (err < 0) {
    ::close(c->inotify);
    delete c;
    return err;
  }
  *handlep = c->ext.handle;
  return 0;
}

SND_CTL_PLUGIN_SYMBOL(orlettest)

}  // extern "C"
