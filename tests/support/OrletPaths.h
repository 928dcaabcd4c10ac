// Where the system's files lie below a staged root and a staged home, as the
// Folder Manager places them. Tests name these places only through here, so
// that a change of the mapping is one change here and in the Folder Manager.
//
// The user's folders follow the XDG rules: a test that stages a home must
// also unset XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR (or set them
// itself), which IsolateUserFolders does.
#pragma once

#include "EnvGuard.h"

#include <string>

namespace orlettest {

// The all-users shared folder and the shared preferences file in it.
inline std::string SharedFolder(const std::string& root) { return root + "/var/lib/orlet"; }
inline std::string SharedPrefsFolder(const std::string& root) { return SharedFolder(root) + "/Preferences"; }
inline std::string SharedPrefsFile(const std::string& root,
                                   const std::string& app = "com.corvane.usb.orlet.driver") {
  return SharedPrefsFolder(root) + "/" + app + ".plist";
}

// The system's kernel extensions and the Corvane driver's bundle.
inline std::string ExtensionsFolder(const std::string& root) { return SharedFolder(root) + "/Extensions"; }
inline std::string DriverKext(const std::string& root) { return ExtensionsFolder(root) + "/CorvaneOrlet.kext"; }

// Panes installed for every account below a root.
inline std::string LocalPanesFolder(const std::string& root) { return root + "/usr/lib/orlet/PreferencePanes"; }

// The account's folders below a home without XDG variables.
inline std::string UserConfigFolder(const std::string& home) { return home + "/.config/orlet"; }
inline std::string UserPreferencesFolder(const std::string& home) { return UserConfigFolder(home) + "/Preferences"; }
inline std::string UserApplicationSupport(const std::string& home) { return home + "/.local/share"; }
inline std::string UserPanesFolder(const std::string& home) { return home + "/.local/share/orlet/PreferencePanes"; }
// The temporary-items folder below TMPDIR when XDG_RUNTIME_DIR is unset.
inline std::string TemporaryItems(const std::string& tmpdir, unsigned uid) {
  return tmpdir + "/TemporaryItems." + std::to_string(uid);
}

// Points ORLET_ROOT, HOME and TMPDIR at staged folders and takes the XDG
// variables away, so the places above are where the programs look.
inline void IsolateUserFolders(EnvGuard& env, const std::string& root, const std::string& home,
                               const std::string& tmpdir) {
  env.Set("ORLET_ROOT", root);
  env.Set("HOME", home);
  env.Set("TMPDIR", tmpdir);
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) env.Unset(name);
}

}  // namespace orlettest
