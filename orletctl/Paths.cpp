// `orletctl paths`: where this installation keeps its files, so that a
// person or a script finds the saved levels without knowing the mapping of
// the platform's folders. Nothing is made and no kernel is needed.
#include "Commands.h"
#include "DriverAccess.h"

#include <Carbon/Folders.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char* kSharedIdentifier = "com.corvane.usb.orlet.driver";

std::string Located(FSVolumeRefNum domain, OSType type) {
  std::string path;
  return FolderLocation(domain, type, path) == noErr ? path : std::string();
}

// The shared preferences file as the shared library forms its path: the
// shared folder, the user's preferences folder below the user's top-level
// folder, the identifier.
std::string SharedFile() {
  const std::string shared = Located(kOnAppropriateDisk, kSharedUserDataFolderType);
  const std::string preferences = Located(kUserDomain, kPreferencesFolderType);
  const std::string top = Located(kUserDomain, kDomainTopLevelFolderType);
  if (shared.empty() || preferences.size() <= top.size() || preferences.compare(0, top.size(), top) != 0)
    return {};
  std::string relative = preferences.substr(top.size());
  if (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
  return shared + "/" + relative + "/" + kSharedIdentifier + ".plist";
}

}  // namespace

CommandResult RunPaths(const Invocation& invocation) {
  const std::vector<std::pair<std::string, std::string>> places = {
      {"shared-file", SharedFile()},
      {"shared-folder", Located(kOnAppropriateDisk, kSharedUserDataFolderType)},
      {"driver", KernelExtensionPath()},
      {"panes", Located(kLocalDomain, kPreferencePanesFolderType)},
      {"user-panes", Located(kUserDomain, kPreferencePanesFolderType)},
      {"kernel-socket", KernelSocketPath()},
  };
  if (places.front().second.empty()) return CommandResult::Failure("the shared preferences file has no place here");
  if (invocation.json) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [name, path] : places) {
      // camelCase, as every JSON key of orletctl and orletsim.
      std::string key;
      for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '-' && i + 1 < name.size()) key += static_cast<char>(std::toupper(name[++i]));
        else key += name[i];
      }
      object[key] = path;
    }
    std::printf("%s\n", object.dump().c_str());
  } else {
    for (const auto& [name, path] : places) std::printf("%s %s\n", name.c_str(), path.c_str());
  }
  return CommandResult::Success();
}
