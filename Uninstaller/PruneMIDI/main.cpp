// PruneMIDI: removes the MIDI set-up of the Orlet support software: the
// configuration snippets that give the Orlet's MIDI port its name and
// routing in the sound server (PipeWire and WirePlumber) or in ALSA. They
// are the files whose names hold "corvane-orlet-midi" and end in ".conf" or
// ".lua" and that carry the marker line X-Corvane-Orlet-Component:...
// (see MarkedFiles.h), for example
// /etc/wireplumber/wireplumber.conf.d/50-corvane-orlet-midi.conf.
//
//   PruneMIDI          the system's snippets (the helper tool runs it so, as
//                      root), in /etc/wireplumber/wireplumber.conf.d,
//                      /etc/wireplumber/main.lua.d, /etc/pipewire/pipewire.conf.d
//                      and /etc/alsa/conf.d
//   PruneMIDI --user   the calling account's snippets (the per-user script
//                      runs it so), in the same wireplumber and pipewire
//                      folders below ${XDG_CONFIG_HOME:-~/.config}
//
// Prints one plain line for each snippet removed or left, and one when there
// was none. Exit status 0, or 1 when a snippet could not be removed or a
// folder not read; 2 for wrong arguments. The sound server reads the change
// when it next starts.

#include "MarkedFiles.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf("usage: %s [--user]\n"
                "Removes the Orlet support software's %s, the system's or with\n"
                "--user your own, and prints a line for each file removed or left.\n",
                "PruneMIDI", "MIDI set-up files (WirePlumber, PipeWire, ALSA)");
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("PruneMIDI %s\n", ORLET_VERSION);
    return 0;
  }
  const bool user = argc == 2 && std::strcmp(argv[1], "--user") == 0;
  if (argc > 2 || (argc == 2 && !user)) {
    std::fprintf(stderr, "usage: PruneMIDI [--user]\n");
    return 2;
  }
  std::vector<std::string> folders;
  if (user) {
    const std::string config = UserConfigHome();
    if (config.empty()) {
      std::printf("Your MIDI set-up was not checked: your home folder is not known.\n");
      return 1;
    }
    folders = {config + "/wireplumber/wireplumber.conf.d", config + "/wireplumber/main.lua.d",
               config + "/pipewire/pipewire.conf.d"};
  } else {
    std::string root;
    std::string error;
    if (!SystemRoot(&root, &error)) {
      std::fprintf(stderr, "PruneMIDI: %s\n", error.c_str());
      return 1;
    }
    folders = {root + "/etc/wireplumber/wireplumber.conf.d", root + "/etc/wireplumber/main.lua.d",
               root + "/etc/pipewire/pipewire.conf.d", root + "/etc/alsa/conf.d"};
  }

  const NameRule rule = {"", "corvane-orlet-midi", {".conf", ".lua"}};
  PruneTally tally;
  for (const std::string& folder : folders) PruneMarkedFiles(folder, rule, "MIDI set-up file", stdout, &tally);
  if (tally.removed == 0 && tally.failed == 0) {
    std::string looked;
    for (const std::string& folder : folders) looked += (looked.empty() ? "" : ", ") + folder;
    std::printf("Found no MIDI set-up of the Orlet support software (looked in %s).\n", looked.c_str());
  }
  return tally.failed == 0 ? 0 : 1;
}
