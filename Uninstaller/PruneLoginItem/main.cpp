// PruneLoginItem: removes the login items of the Orlet support software,
// the XDG autostart entries com.corvane.orlet.*.desktop that carry the
// marker line X-Corvane-Orlet-Component=... (see MarkedFiles.h).
//
//   PruneLoginItem          the entries for every account, in
//                           /etc/xdg/autostart (the helper tool runs it so,
//                           as root)
//   PruneLoginItem --user   the entries of the calling account, in
//                           ${XDG_CONFIG_HOME:-~/.config}/autostart (the
//                           per-user script runs it so)
//
// Prints one plain line for each entry removed or left, and one when there
// was none. Exit status 0, or 1 when an entry could not be removed or a
// folder not read; 2 for wrong arguments.

#include "MarkedFiles.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf("usage: %s [--user]\n"
                "Removes the Orlet support software's %s, the system's or with\n"
                "--user your own, and prints a line for each file removed or left.\n",
                "PruneLoginItem", "login items (XDG autostart entries)");
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("PruneLoginItem %s\n", ORLET_VERSION);
    return 0;
  }
  const bool user = argc == 2 && std::strcmp(argv[1], "--user") == 0;
  if (argc > 2 || (argc == 2 && !user)) {
    std::fprintf(stderr, "usage: PruneLoginItem [--user]\n");
    return 2;
  }
  std::string folder;
  if (user) {
    const std::string config = UserConfigHome();
    if (config.empty()) {
      std::printf("Your login items were not checked: your home folder is not known.\n");
      return 1;
    }
    folder = config + "/autostart";
  } else {
    std::string root;
    std::string error;
    if (!SystemRoot(&root, &error)) {
      std::fprintf(stderr, "PruneLoginItem: %s\n", error.c_str());
      return 1;
    }
    folder = root + "/etc/xdg/autostart";
  }

  const NameRule rule = {"com.corvane.orlet.", "", {".desktop"}};
  PruneTally tally;
  PruneMarkedFiles(folder, rule, "login item", stdout, &tally);
  if (tally.removed == 0 && tally.failed == 0)
    std::printf("Found no login item of the Orlet support software in %s.\n", folder.c_str());
  return tally.failed == 0 ? 0 : 1;
}
