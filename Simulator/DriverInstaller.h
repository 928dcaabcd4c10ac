// What the driver's own installer does on the real platform, for the
// simulator: `orletsim install-driver [--version TEXT]` puts the kernel
// extension's bundle CorvaneOrlet.kext in the Folder Manager's folder of the
// system's extensions ($ORLET_ROOT/var/lib/orlet/Extensions)
// (Contents/Info.plist with the identifier "com.corvane.usb.orlet.driver" and
// the version) and stores the version as "CFBundleShortVersionString" in the
// shared preferences file, where the settings pane reads it;
// `orletsim remove-driver` takes the bundle away again. Neither needs a
// running kernel: the extension's presence is a folder, nothing more.
//
// ORLET_ROOT defaults to "/", and must be an absolute path to a folder; the
// preferences file lies where the Folder Manager says (ORLET_ROOT and HOME).
//
// Threading: called once from main.
#pragma once

namespace orletsim {

// True when argv[1] names one of the driver commands.
bool IsDriverInstallerCommand(const char* command);
// Runs `install-driver ...` or `remove-driver`: 0 done, 1 failed, 2 usage.
int RunDriverInstallerCommand(int argc, char** argv);
// Their lines of the usage text.
const char* DriverInstallerUsageText();

}  // namespace orletsim
