// Where a process's bundle is. The system's authentication agent of the
// platform is, on this one, the polkit authentication agent of the session;
// it has no bundle of its own, so it is reported at a small bundle that this
// stand-in installs and whose identifier is the platform agent's.
#include <Carbon/Processes.h>
#include <Carbon/ProcessTable.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>
#include <string_view>

#ifndef ORLET_SECURITY_AGENT_BUNDLE_RELATIVE
#error "ORLET_SECURITY_AGENT_BUNDLE_RELATIVE names the agent bundle below an install prefix"
#endif
#ifndef ORLET_SECURITY_AGENT_BUNDLE_INSTALLED
#error "ORLET_SECURITY_AGENT_BUNDLE_INSTALLED names the agent bundle at the configured prefix"
#endif

namespace {

// The polkit authentication agents of the desktops, by program name. Each one
// registers with polkitd for the session and shows the password dialog that
// pkexec asks for.
constexpr std::array<std::string_view, 8> kAuthenticationAgents = {
    "polkit-gnome-authentication-agent-1",  // GNOME Flashback, Cinnamon, Budgie, i3 setups
    "polkit-kde-authentication-agent-1",    // KDE Plasma
    "polkit-mate-authentication-agent-1",   // MATE (mate-polkit)
    "polkit-efl-authentication-agent-1",    // Enlightenment
    "lxpolkit",                             // LXDE
    "lxqt-policykit-agent",                 // LXQt
    "xfce-polkit",                          // Xfce
    "pkttyagent",                           // polkit's agent for a terminal session
};

std::string_view BaseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool IsAuthenticationAgent(std::string_view program) {
  const std::string_view name = BaseName(program);
  for (const std::string_view agent : kAuthenticationAgents) {
    if (name == agent) return true;
  }
  return false;
}

std::string Parent(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

bool IsBundleFolder(const std::string& path) {
  struct stat info;
  return stat((path + "/Contents/Info.plist").c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The agent's bundle lies below the prefix the running program was installed
// in (or the build tree it runs from), so the nearest folder above the
// program that holds it wins; the configured install prefix comes last.
std::string AgentBundlePath() {
  std::string self(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", self.data(), self.size());
  if (length > 0 && static_cast<size_t>(length) < self.size()) {
    self.resize(static_cast<size_t>(length));
    for (std::string folder = Parent(self);; folder = Parent(folder)) {
      const std::string candidate =
          (folder == "/" ? std::string() : folder) + "/" + ORLET_SECURITY_AGENT_BUNDLE_RELATIVE;
      if (IsBundleFolder(candidate)) return candidate;
      if (folder == "/") break;
    }
  }
  return ORLET_SECURITY_AGENT_BUNDLE_INSTALLED;
}

// The nearest `Name.app` whose Contents/MacOS/ holds the program, or the
// program's own folder when no bundle holds it.
std::string BundleOfProgram(const std::string& program) {
  for (std::string folder = Parent(program); folder != "/"; folder = Parent(folder)) {
    if (BaseName(folder) != "MacOS") continue;
    const std::string contents = Parent(folder);
    if (BaseName(contents) != "Contents") continue;
    const std::string bundle = Parent(contents);
    if (BaseName(bundle).size() > 4 && BaseName(bundle).ends_with(".app")) return bundle;
  }
  return Parent(program);
}

}  // namespace

OSStatus GetProcessBundleLocation(const ProcessSerialNumber* psn, FSRef* location) {
  if (psn == nullptr || location == nullptr || psn->highLongOfPSN == 0) return paramErr;
  const std::optional<CarbonProcessTable::Entry> entry = CarbonProcessTable::Find(*psn);
  if (!entry) return procNotFound;
  const std::string bundle =
      IsAuthenticationAgent(entry->program) ? AgentBundlePath() : BundleOfProgram(entry->program);
  Boolean isFolder = 0;
  const OSStatus status = FSPathMakeRef(reinterpret_cast<const UInt8*>(bundle.c_str()), location, &isFolder);
  if (status != noErr) return status;
  return isFolder ? noErr : fnfErr;
}
