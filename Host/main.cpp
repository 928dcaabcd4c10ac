// orlethost: the kernel on a real Linux machine. `orlethost serve` serves the
// kernel's socket from the machine's USB devices and sound cards;
// `orlethost profiles` says which device profiles it would load, and why a
// file is refused; other commands go to the running kernel.
#include "DriverInstaller.h"
#include "HostBus.h"
#include "KernelWire.h"
#include "Profile.h"
#include "Serve.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/utsname.h>
#include <vector>

#ifndef ORLET_PROFILES_SHIPPED
#error "ORLET_PROFILES_SHIPPED comes from the build (Host/CMakeLists.txt)"
#endif
#ifndef ORLET_PROFILES_LOCAL
#error "ORLET_PROFILES_LOCAL comes from the build (Host/CMakeLists.txt)"
#endif

namespace {

int Usage(const std::string& why) {
  std::fprintf(stderr, "orlethost: %s\n%s", why.c_str(), orlethost::HostBus::UsageText().c_str());
  return 2;
}

// The options serve and profiles share; false (with a message) on a bad one.
bool ParseOptions(int argc, char** argv, bool serve, orlethost::HostOptions& o, int& readyFd) {
  bool ownProfiles = false;
  for (int k = 2; k < argc; ++k) {
    const std::string a = argv[k];
    if (k + 1 >= argc) return Usage("missing value for " + a), false;
    const std::string v = argv[++k];
    if (a == "--profiles" && !v.empty()) {
      if (!ownProfiles) o.profileFolders.clear();
      ownProfiles = true;
      o.profileFolders.push_back(v);
    } else if (serve && a == "--asound" && !v.empty()) {
      o.asoundRoot = v;
    } else if (serve && a == "--ready-fd") {
      char* end = nullptr;
      long fd = std::strtol(v.c_str(), &end, 10);
      if (end == v.c_str() || *end != '\0' || fd < 0 || fd > 65535 || ::fcntl(static_cast<int>(fd), F_GETFD) < 0)
        return Usage("--ready-fd names no open descriptor"), false;
      readyFd = static_cast<int>(fd);
    } else {
      return Usage("unknown option " + a), false;
    }
  }
  return true;
}

// The version of the kernel's USB audio driver: the module's own when it
// states one, else that of the kernel it is built with.
std::string UsbAudioDriverVersion() {
  std::ifstream module("/sys/module/snd_usb_audio/version");
  std::string version;
  if (module && std::getline(module, version) && !version.empty()) return version;
  utsname u{};
  return ::uname(&u) == 0 ? u.release : "unknown";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage("no command");
  const std::string cmd = argv[1];
  if (cmd == "--version") {
    if (argc != 2) return Usage("--version takes no arguments");
    std::printf("orlethost %s\n", ORLET_VERSION);
    return 0;
  }
  orlethost::HostOptions options;
  // The administrator's folder last: its file of a name replaces the shipped one.
  options.profileFolders = {ORLET_PROFILES_SHIPPED, ORLET_PROFILES_LOCAL};
  int readyFd = -1;
  if (cmd == "serve") {
    if (!ParseOptions(argc, argv, true, options, readyFd)) return 2;
    orlethost::HostBus bus(options);
    return orletsim::Serve({"orlethost", readyFd}, bus);
  }
  if (cmd == "profiles") {
    if (!ParseOptions(argc, argv, false, options, readyFd)) return 2;
    const orlethost::ProfileSet set = orlethost::LoadProfiles(options.profileFolders);
    for (const auto& p : set.profiles) {
      std::printf("loaded %s: device %04x:%04x, controls \"%s\", \"%s\", \"%s\" on %s", p.file.c_str(), p.vendor,
                  p.product, p.levels[0].name.c_str(), p.levels[1].name.c_str(), p.levels[2].name.c_str(),
                  p.controlDevice.c_str());
      if (p.presentVendor) std::printf(", shown as %04x:%04x", *p.presentVendor, *p.presentProduct);
      std::printf("\n");
    }
    for (const auto& r : set.refused) std::printf("refused %s: %s\n", r.file.c_str(), r.reason.c_str());
    return set.refused.empty() ? 0 : 1;
  }
  if (cmd == "install-driver" || cmd == "remove-driver") {
    // What the driver's installer leaves for the settings pane (the bundle
    // that says a driver is installed, its version in the shared file), with
    // the version of the kernel's USB audio driver, which plays its part here.
    if (argc != 2) return Usage(cmd + " takes no arguments");
    std::string version = UsbAudioDriverVersion();
    std::vector<char*> args = {argv[0], argv[1]};
    if (cmd == "install-driver") {
      args.push_back(const_cast<char*>("--version"));
      args.push_back(version.data());
    }
    return orletsim::RunDriverInstallerCommand(static_cast<int>(args.size()), args.data());
  }
  if (cmd == "help" || cmd == "--help") {
    if (argc != 2) return Usage("help takes no arguments");
    std::fputs(orlethost::HostBus::UsageText().c_str(), stdout);
    return 0;
  }
  bool known = false;
  for (const auto& c : orlethost::HostBus::Commands()) known = known || cmd == c.name;
  if (!known) return Usage("unknown command " + cmd);
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string out, err;
  const int code = kernelwire::RunControl(kernelwire::SocketPath(), args, out, err);
  std::fputs(out.c_str(), stdout);
  // Errors start with the program's name, the kernel's own and those of
  // reaching it alike.
  if (!err.empty() && err.rfind("orlethost: ", 0) != 0) err = "orlethost: " + err;
  std::fputs(err.c_str(), stderr);
  return code < 0 ? 1 : code;
}
