/*
 * Builds the simulated machine from a temporary directory and a umockdev testbed, and runs
 * orlethost against it as a child process. The constructor writes the profile, control state and
 * ALSA config and sets the environment, which the child inherits when StartKernel() spawns it.
 * Device changes are put into the simulated sysfs before the uevents that announce them. Tests
 * then watch the results through the controls file, the kernel log and an inotify watch on
 * "authorized".
 */
#include "HostBed.h"

#include "WaitFor.h"

#include <IOKit/IOKitStandIn.h>
#include <umockdev.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef ORLETHOST_BINARY
#error "ORLETHOST_BINARY names the orlethost program"
#endif
#ifndef ORLET_TEST_CTL_PLUGIN
#error "ORLET_TEST_CTL_PLUGIN names the test control plugin"
#endif

extern char** environ;

namespace {

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

// A file that can't be opened reads as an empty string, so KernelLog() works before the first
// start and Controls() after RemoveCard().
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The Orlet's profile, on the test plugin's control device.
constexpr const char* kProfile = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>VendorID</key>
	<integer>12061</integer>
	<key>ProductID</key>
	<integer>6711</integer>
	<key>ControlDevice</key>
	<string>orlettest_%s</string>
	<key>Levels</key>
	<array>
		<dict><key>Control</key><string>Mic Capture Volume</string></dict>
		<dict><key>Control</key><string>PCM Playback Volume</string></dict>
		<dict><key>Control</key><string>Mic Playback Volume</string><key>Index</key><integer>0</integer></dict>
	</array>
</dict>
</plist>
)";

}  // namespace

std::string HostBed::BinaryPath() { return ORLETHOST_BINARY; }

HostBed::HostBed() : fDir(orlettest::TempDir::ForSockets("orlethost")) {
  const char* preload = std::getenv("LD_PRELOAD");
  // Without the preload, /sys paths would lead to the real machine's sysfs, so the bed refuses to
  // start.
  if (preload == nullptr || std::strstr(preload, "libumockdev-preload") == nullptr)
    throw std::runtime_error("not under umockdev's preload");
  fBed = umockdev_testbed_new();
  ::mkdir(ProfilesDir().c_str(), 0755);
  // The profile's %s is written as it stands. With the card id Orlet in its place the name becomes
  // orlettest_Orlet, the control device that asound.conf defines just below.
  WriteFile(ProfilesDir() + "/orlet.plist", kProfile);
  WriteFile(fDir / "controls", "0 0 0\n");
  WriteFile(fDir / "asound.conf", "ctl_type.orlettest { lib \"" ORLET_TEST_CTL_PLUGIN "\" }\n"
                                  "ctl.orlettest_Orlet { type orlettest state \"" + fDir / "controls" + "\" }\n");
  ::mkdir((fDir / "asound").c_str(), 0755);
  fEnv.Set("ALSA_CONFIG_PATH", "/usr/share/alsa/alsa.conf:" + fDir / "asound.conf");
  fEnv.Set("ORLET_KERNEL_SOCKET", SocketPath());
  fEnv.Unset("ORLETSIM_SOCKET");
  IOKitStandInDisconnect();
}

// The child is stopped first, while its testbed and files still exist. The members go after this
// body in reverse order: the environment is restored, then the directory is removed.
HostBed::~HostBed() {
  StopKernel();
  IOKitStandInDisconnect();
  if (fAuthorizedWatch >= 0) ::close(fAuthorizedWatch);
  if (fBed != nullptr) g_object_unref(fBed);
}

// Sends no uevents, so it suits a device that is present before StartKernel(). Plug() is the call
// for one that arrives while orlethost runs.
void HostBed::AddDevice(const BedDevice& d) {
  GError* error = nullptr;
  // umockdev wants device paths without the leading "/sys", hence the + 4. The blank line ends the
  // device's record and starts the interface's; with no driver, the DRIVER property and the driver
  // link are both left out.
  const std::string text =
      std::string("P: ") + (kDevice + 4) + "\n"
      "E: DEVTYPE=usb_device\nE: SUBSYSTEM=usb\nE: PRODUCT=" + d.vendor + "/" + d.product + "/" + d.firmware + "\n"
      "A: idVendor=" + d.vendor + "\nA: idProduct=" + d.product + "\nA: bcdDevice=" + d.firmware + "\n"
      "A: busnum=1\nA: devpath=2\nA: authorized=1\n"
      "A: product=Orlet\nA: manufacturer=Corvane\nA: serial=OR-0042\n\n"
      "P: " + (kInterface + 4) + "\n"
      "E: DEVTYPE=usb_interface\nE: SUBSYSTEM=usb\n" + (d.driver.empty() ? "" : "E: DRIVER=" + d.driver + "\n") +
      "A: bInterfaceNumber=00\nA: bInterfaceClass=01\n" +
      (d.driver.empty() ? "" : "L: driver=../../../../../../bus/usb/drivers/" + d.driver + "\n");
  if (!umockdev_testbed_add_from_string(fBed, text.c_str(), &error))
    throw std::runtime_error(std::string("umockdev: ") + (error ? error->message : "cannot add the device"));
  if (d.card && d.driver == "snd-usb-audio") AddCard();
  // orlethost's writes of "authorized" land in the bed's own sysfs file.
  char* sys = umockdev_testbed_get_sys_dir(fBed);
  const std::string authorized = std::string(sys) + (kDevice + 4) + "/authorized";
  g_free(sys);
  // One descriptor serves all later AddDevice() calls. It is non-blocking so that
  // ReEnumerationRequested() can read until nothing is left, and IN_CLOSE_WRITE ignores mere
  // readers of the file.
  if (fAuthorizedWatch < 0) fAuthorizedWatch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (::inotify_add_watch(fAuthorizedWatch, authorized.c_str(), IN_CLOSE_WRITE) < 0)
    throw std::runtime_error("cannot watch " + authorized);
}

void HostBed::Plug(const BedDevice& d) {
  AddDevice(d);
  // Everything is in sysfs by now, since a listener may look a device up as soon as its event
  // arrives. Parents are announced before their children.
  umockdev_testbed_uevent(fBed, kDevice, "add");
  umockdev_testbed_uevent(fBed, kInterface, "add");
  if (!d.driver.empty()) umockdev_testbed_uevent(fBed, kInterface, "bind");
  if (d.card && d.driver == "snd-usb-audio") umockdev_testbed_uevent(fBed, kCard, "add");
}

void HostBed::Unplug() {
  umockdev_testbed_uevent(fBed, kDevice, "remove");
  // Children go before their parents: card, interface, then device.
  for (const char* path : {kCard, kInterface, kDevice}) umockdev_testbed_remove_device(fBed, path);
}

void HostBed::AddCard() {
  GError* error = nullptr;
  const std::string text = std::string("P: ") + (kCard + 4) + "\nE: SUBSYSTEM=sound\nA: id=Orlet\nA: number=1\n";
  if (!umockdev_testbed_add_from_string(fBed, text.c_str(), &error))
    throw std::runtime_error(std::string("umockdev: ") + (error ? error->message : "cannot add the card"));
}

// Readiness comes through a pipe: the child gets the write end's number in --ready-fd, and this
// call waits up to 20 s for one byte from it.
void HostBed::StartKernel() {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) < 0) throw std::runtime_error("pipe2 failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string log = fDir / "kernel.log";
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Both pipe ends are close-on-exec. Duplicating the write end onto its own number clears that
  // flag in the child, so this end survives the exec under the number passed in --ready-fd while
  // the read end closes.
  posix_spawn_file_actions_adddup2(&actions, ready[1], ready[1]);
  std::vector<std::string> args = {BinaryPath(), "serve", "--ready-fd", std::to_string(ready[1]),
                                   "--profiles", ProfilesDir(), "--asound", fDir / "asound"};
  // These pointers lead into the strings of args, so args must stay unchanged until the spawn is
  // done.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = posix_spawn(&fPid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ready[1]);
  char byte = 0;
  // The parent's write end is closed by now, so a child that dies early leaves the pipe at end of
  // file and the read gives 0. Thus 1 means ready, 0 an early death, and -1 a failed spawn, a
  // timeout or a read error.
  const ssize_t got = rc == 0 && orlettest::WaitReadable(ready[0], std::chrono::seconds(20)) ? ::read(ready[0], &byte, 1) : -1;
  ::close(ready[0]);
  // A failed spawn leaves no child to stop. A child that started but never became ready keeps its
  // pid here, so the destructor can still end it.
  if (rc != 0) fPid = -1;
  if (got != 1) throw std::runtime_error("orlethost did not become ready: " + KernelLog());
  // A client connection kept from an earlier orlethost would lead to a process that is gone.
  IOKitStandInDisconnect();
}

void HostBed::StopKernel() {
  // Makes a second stop harmless, and keeps 0 and -1 away from kill(), which would signal a whole
  // process group or every process it may reach.
  if (fPid <= 0) return;
  ::kill(fPid, SIGTERM);
  if (!orlettest::WaitForExit(fPid, std::chrono::seconds(5))) {
    ::kill(fPid, SIGKILL);
    orlettest::WaitForExit(fPid);
  }
  fPid = -1;
}

std::string HostBed::KernelLog() const { return ReadFile(fDir / "kernel.log"); }

std::array<long, 3> HostBed::Controls() const {
  // With the file missing or empty nothing is read and all three stay -1, which tells a vanished
  // card from one whose controls are at 0.
  std::array<long, 3> v{-1, -1, -1};
  std::istringstream in(ReadFile(fDir / "controls"));
  in >> v[0] >> v[1] >> v[2];
  return v;
}

void HostBed::SetControls(const std::array<long, 3>& raw) {
  // In place, as the plugin writes: its watchers keep watching the same file.
  // Under the plugin's lock, so no reader sees the file half written.
  const int fd = ::open((fDir / "controls").c_str(), O_WRONLY | O_CLOEXEC);
  const std::string text = std::to_string(raw[0]) + " " + std::to_string(raw[1]) + " " + std::to_string(raw[2]) + "\n";
  // The steps stop at the first failure: without a descriptor nothing is locked, and without the
  // lock nothing is cut or written. Writing at offset 0 follows the truncation, so a shorter line
  // leaves no old digits behind.
  const bool ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0 && ::ftruncate(fd, 0) == 0 &&
                  ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
  // Closing the descriptor also gives up the lock.
  if (fd >= 0) ::close(fd);
  if (!ok) throw std::runtime_error("cannot set the controls");
}

void HostBed::RemoveCard() { ::unlink((fDir / "controls").c_str()); }

void HostBed::Stream(unsigned rate) {
  const std::string sub = fDir / "asound/card1/pcm0p/sub0";
  std::string cmd = "mkdir -p '" + sub + "'";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("mkdir failed");
  // A rate of 0 means stopped, and both files then say "closed". A rate of 44100 gives "rate:
  // 44100 (44100/1)" in hw_params.
  WriteFile(sub + "/status", rate ? "state: RUNNING\n" : "closed\n");
  WriteFile(sub + "/hw_params", rate ? "access: RW_INTERLEAVED\nformat: S24_3LE\nchannels: 2\nrate: " +
                                           std::to_string(rate) + " (" + std::to_string(rate) + "/1)\n"
                                     : "closed\n");
}

// Empties the queue of events, so several writes count as one request and the next call is true
// only after a new write. Before AddDevice() the descriptor is -1, the read fails and the answer
// is false.
bool HostBed::ReEnumerationRequested() {
  char buffer[4096];
  bool seen = false;
  while (::read(fAuthorizedWatch, buffer, sizeof buffer) > 0) seen = true;
  return seen;
}

void HostBed::AnswerReEnumeration(const std::string& driver) {
  // The remove goes out while the old state is still in place. The driver property, the link and
  // the card then change together before the add, so a listener that looks at the returning device
  // finds only the new driver.
  umockdev_testbed_uevent(fBed, kDevice, "remove");
  umockdev_testbed_set_property(fBed, kInterface, "DRIVER", driver.c_str());
  char* sys = umockdev_testbed_get_sys_dir(fBed);
  ::unlink((std::string(sys) + (kInterface + 4) + "/driver").c_str());  // the old driver lets go
  g_free(sys);
  // The link is relative to the interface's directory, which lies six levels below /sys: devices,
  // pci0000:00, 0000:00:14.0, usb1, 1-2 and 1-2:1.0. Six steps up therefore reach /sys itself.
  umockdev_testbed_set_attribute_link(fBed, kInterface, "driver",
                                      ("../../../../../../bus/usb/drivers/" + driver).c_str());
  if (driver == "snd-usb-audio") AddCard();
  umockdev_testbed_uevent(fBed, kDevice, "add");
  umockdev_testbed_uevent(fBed, kInterface, "add");
  umockdev_testbed_uevent(fBed, kInterface, "bind");
  if (driver == "snd-usb-audio") umockdev_testbed_uevent(fBed, kCard, "add");
}

void RunUnderUmockdev(int argc, char** argv) {
  const char* preload = std::getenv("LD_PRELOAD");
  // This is also what ends the second run's pass through here: the wrapper has set the preload, so
  // the program goes on instead of starting itself again.
  if (preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr) return;
  std::vector<char*> args = {const_cast<char*>(UMOCKDEV_WRAPPER)};
  // Starts at argv[0], because the wrapper needs the program's own path as its first argument.
  for (int k = 0; k < argc; ++k) args.push_back(argv[k]);
  args.push_back(nullptr);
  ::execv(UMOCKDEV_WRAPPER, args.data());
  std::perror("cannot run umockdev-wrapper");
  std::exit(1);
}
