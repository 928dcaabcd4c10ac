// orlethost end to end on umockdev's test bed: the registry from udev, the
// levels on the card's controls, re-enumeration through "authorized", and
// the system's own programs on top, unchanged.
#include "CtlProcess.h"
#include "HostBed.h"
#include "OrletPaths.h"
#include "RunProgram.h"
#include "ServiceProcess.h"
#include "WaitFor.h"

#include <IOKit/IOKitLib.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <regex>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

using Raw = std::array<long, 3>;

// The saved preferences as a plist fragment. Gain is in whole dB, while volume and mix are in
// sixteenths of a dB: -56 is -3.5 dB and -656 is -41 dB.
std::string Levels(int gain, int volume, int mix) {
  return "<key>Input Gain</key><integer>" + std::to_string(gain) + "</integer><key>Output Volume</key><integer>" +
         std::to_string(volume) + "</integer><key>Monitor Mix</key><integer>" + std::to_string(mix) + "</integer>";
}

// The card's raw values of input gain +30 dB, output volume -3.5 dB and
// monitor mix -41 dB (0.25 dB steps from 0 dB, -70 dB and -70 dB).
const Raw kSavedOnTheCard = {120, 266, 116};

// What a program wrote on both its outputs.
std::string OutputOf(const std::vector<std::string>& argv) {
  // Standard output comes first and errors after it, not interleaved. Keeping both lets a failed
  // check show the program's own complaint.
  const orlettest::ProgramResult run = orlettest::RunProgram(argv);
  return run.out + run.err;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  // The search resumes one character after each hit, so overlapping matches count too.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The first registered service of the class, or 0.
io_service_t FirstOf(const char* cls) {
  // 0 covers both a failed query and an empty result, since IOIteratorNext() gives 0 at the end.
  // The caller owns the returned service and must release it; the iterator is released here.
  io_iterator_t it = 0;
  if (IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(cls), &it) != KERN_SUCCESS) return 0;
  io_service_t s = IOIteratorNext(it);
  IOObjectRelease(it);
  return s;
}

}  // namespace

TEST(HostKernel, TheRegistryShowsTheDeviceAsUdevKnowsIt) {
  HostBed bed;
  bed.AddDevice();
  bed.StartKernel();
  io_service_t device = FirstOf("IOUSBDevice");
  ASSERT_NE(device, 0u) << bed.KernelLog();
  auto number = [&](const char* key) {
    CFOwned<CFStringRef> k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    CFOwned<CFTypeRef> v = IORegistryEntryCreateCFProperty(device, k, nullptr, 0);
    // A missing property leaves -1, which matches none of the expected values, so the test fails
    // on the comparison and not on a null reference.
    SInt32 n = -1;
    if (v) CFNumberGetValue(static_cast<CFNumberRef>(v.get()), kCFNumberSInt32Type, &n);
    return n;
  };
  // sysfs holds these as hex text without a prefix: "2f1d" must arrive as the number 0x2F1D, and
  // firmware "0105" as 0x0105.
  EXPECT_EQ(number("idVendor"), 0x2F1D);
  EXPECT_EQ(number("idProduct"), 0x1A37);
  EXPECT_EQ(number("bcdDevice"), 0x0105);
  // The bus number fills the top byte (0x01) and the port takes the next hex digit (2).
  EXPECT_EQ(number("locationID"), 0x01200000);  // bus 1, port 2
  CFOwned<CFTypeRef> name = IORegistryEntryCreateCFProperty(device, CFSTR("USB Product Name"), nullptr, 0);
  ASSERT_TRUE(name);
  char text[64] = {};
  CFStringGetCString(static_cast<CFStringRef>(name.get()), text, sizeof text, kCFStringEncodingUTF8);
  EXPECT_STREQ(text, "Orlet");
  // The Corvane driver's role, and its provider below the audio interface.
  io_service_t engine = FirstOf("CorvaneUsbOrletAudioEngine");
  ASSERT_NE(engine, 0u);
  CFOwned<CFTypeRef> role = IORegistryEntryCreateCFProperty(engine, CFSTR("CorvaneDriverType"), nullptr, 0);
  ASSERT_TRUE(role);
  CFStringGetCString(static_cast<CFStringRef>(role.get()), text, sizeof text, kCFStringEncodingUTF8);
  EXPECT_STREQ(text, "Primary");
  io_service_t iface = FirstOf("IOUSBInterface");
  ASSERT_NE(iface, 0u);
  io_iterator_t children = 0;
  ASSERT_EQ(IORegistryEntryGetChildIterator(iface, kIOServicePlane, &children), KERN_SUCCESS);
  io_object_t child = IOIteratorNext(children);
  // The zero test comes first so that an interface without children fails here without asking
  // about a null object.
  EXPECT_TRUE(child != 0 && IOObjectConformsTo(child, "CorvaneUsbOrletUserClientDevice"));
  for (io_object_t o : {device, engine, iface, children, child}) IOObjectRelease(o);
}

TEST(HostKernel, ConfigServiceRestoresTheSavedLevelsOnTheCardAndAmixerSeesThem) {
  HostBed bed;
  bed.AddDevice();
  bed.StartKernel();
  ServiceRoot root;
  // Gain 30 becomes raw 30 / 0.25 = 120. Volume becomes (-3.5 + 70) / 0.25 = 266, and mix (-41 +
  // 70) / 0.25 = 116. The preferences are written before the service starts, so they are there
  // from its first read.
  root.WriteSharedPrefs(Levels(30, -56, -656));
  ServiceProcess service(root);
  // The levels travel through two other processes, so the test polls for the result instead of
  // reading it once.
  ASSERT_TRUE(WaitFor([&] { return bed.Controls() == kSavedOnTheCard; })) << bed.KernelLog() << service.Output();
  // A real ALSA client, not the plugin's own reading, judges the card.
  const std::string amixer =
      OutputOf({"amixer", "-D", "orlettest_Orlet", "sget", "PCM"}) + OutputOf({"amixer", "-D", "orlettest_Orlet", "sget", "Mic"});
  // amixer folds "Mic Capture Volume" and "Mic Playback Volume" into one simple control, Mic, so
  // that single query shows both the input gain and the monitor mix.
  EXPECT_NE(amixer.find("Playback 266 [83%] [-3.50dB]"), std::string::npos) << amixer;
  EXPECT_NE(amixer.find("Capture 120 [30%] [30.00dB]"), std::string::npos) << amixer;
  EXPECT_NE(amixer.find("Playback 116 [36%] [-41.00dB]"), std::string::npos) << amixer;
  EXPECT_EQ(service.Interrupt(), 0);
}

TEST(HostKernel, ADeviceOfAnotherDriverIsReEnumeratedOnceAndThenRestored) {
  HostBed bed;
  // With this driver AddDevice() adds no sound card; AnswerReEnumeration() creates it later, when
  // the device comes back under snd-usb-audio.
  bed.AddDevice({.driver = "usbhid"});
  bed.StartKernel();
  ServiceRoot root;
  root.WriteSharedPrefs(Levels(30, -56, -656));
  ServiceProcess service(root);
  // This call also consumes the request, so the check near the end of the test sees only a write
  // made after it.
  ASSERT_TRUE(WaitFor([&] { return bed.ReEnumerationRequested(); })) << bed.KernelLog() << service.Output();
  EXPECT_EQ(bed.Controls(), (Raw{0, 0, 0}));  // nothing reached the card before
  bed.AnswerReEnumeration("snd-usb-audio");
  ASSERT_TRUE(WaitFor([&] { return bed.Controls() == kSavedOnTheCard; })) << bed.KernelLog() << service.Output();
  const std::string log = bed.KernelLog();
  // One request in the whole log shows that the device's return didn't set off another round.
  EXPECT_EQ(Count(log, "re-enumeration requested"), 1) << log;
  EXPECT_NE(log.find("owned by another driver"), std::string::npos) << log;
  EXPECT_NE(log.find("owned by the Corvane driver (card Orlet)"), std::string::npos) << log;
  EXPECT_FALSE(bed.ReEnumerationRequested());
  EXPECT_EQ(service.Interrupt(), 0);
}

TEST(HostKernel, ADeviceNoProfileDescribesIsNeverReEnumerated) {
  // An Orlet's identity, but no profile gives it to the Corvane driver:
  // re-enumerating it is refused, and its "authorized" is never written.
  HostBed bed;
  // Removed before StartKernel(), so orlethost has no Orlet profile from the start. The assertion
  // makes sure that the file was there to remove.
  ASSERT_EQ(::unlink((bed.ProfilesDir() + "/orlet.plist").c_str()), 0);
  bed.AddDevice({.driver = "usbhid"});
  bed.StartKernel();
  ServiceRoot root;
  ServiceProcess service(root);
  ASSERT_TRUE(WaitFor([&] { return bed.KernelLog().find("re-enumeration refused") != std::string::npos; }))
      << bed.KernelLog() << service.Output();
  EXPECT_NE(bed.KernelLog().find("a device no profile describes"), std::string::npos) << bed.KernelLog();
  // Checked only after the refusal is in the log. Any earlier, false could just mean that nothing
  // had been tried yet.
  EXPECT_FALSE(bed.ReEnumerationRequested());
  EXPECT_EQ(service.Interrupt(), 0);
}

TEST(HostKernel, ALevelTurnedAtTheCardReachesWatchersAndTheRateReachesStatus) {
  HostBed bed;
  bed.AddDevice();
  bed.StartKernel();
  // The stream files are in place before status is asked, which must show the rate both in Hz and
  // as 44100 / 1000 = 44.1 kHz.
  bed.Stream(44100);
  ServiceRoot root;
  const std::vector<std::string> env = {"ORLET_ROOT=" + root.Path(), "HOME=" + root.Home()};
  CtlResult status = RunCtl({"status"}, env);
  EXPECT_NE(status.out.find("44100 Hz"), std::string::npos) << status.out << status.err;
  EXPECT_NE(status.out.find("Streaming at 44.1 kHz"), std::string::npos) << status.out;

  CtlProcess watch({"watch"}, env);
  std::string line;
  // Skips lines about other levels; rfind() at position 0 tests for a prefix. An empty line ends
  // the loop, so a watcher with nothing more to say fails the next check instead of spinning here.
  while (!(line = watch.ReadLine()).empty() && line.rfind("level monitor-mix", 0) != 0) {
  }
  EXPECT_EQ(line, "level monitor-mix -70.0");  // raw 0 is the control's bottom
  // Raw 200 is 200 * 0.25 = 50 dB above the bottom of -70 dB. The first report was read before
  // this change, so the next monitor-mix line can only follow from it.
  bed.SetControls({0, 0, 200});                 // -20 dB, turned at the device
  while (!(line = watch.ReadLine()).empty() && line.rfind("level monitor-mix", 0) != 0) {
  }
  EXPECT_EQ(line, "level monitor-mix -20.0") << bed.KernelLog();
  EXPECT_EQ(watch.Interrupt(), 0);
  // Levels count from 0, so 2 is the third control, the monitor mix. Its value is in sixteenths of
  // a dB: -20 * 16 = -320.
  EXPECT_NE(bed.KernelLog().find("level 2 changed at the device to -320"), std::string::npos) << bed.KernelLog();
}

TEST(HostKernel, TheCardVanishingMidCallGivesNoDeviceNeverAHang) {
  HostBed bed;
  bed.AddDevice();
  bed.StartKernel();
  io_service_t provider = FirstOf("CorvaneUsbOrletUserClientDevice");
  ASSERT_NE(provider, 0u) << bed.KernelLog();
  io_connect_t connection = 0;
  ASSERT_EQ(IOServiceOpen(provider, mach_task_self(), 0, &connection), KERN_SUCCESS);
  // The open connection is used on its own from here, so the provider isn't needed any more.
  IOObjectRelease(provider);
  // The level is -10 dB in sixteenths. Going through uint32_t first gives 0xFFFFFF60 with the
  // upper half zero; a direct cast to 64 bits would fill that half with ones.
  uint64_t in[2] = {1003, static_cast<uint64_t>(static_cast<uint32_t>(-160))};
  EXPECT_EQ(IOConnectCallScalarMethod(connection, 3, in, 2, nullptr, nullptr), KERN_SUCCESS);
  uint64_t out = 0;
  uint32_t outCount = 1;
  // Reading passes the same array with a count of 1, so only the 1003 goes in and the level after
  // it is ignored.
  EXPECT_EQ(IOConnectCallScalarMethod(connection, 2, in, 1, &out, &outCount), KERN_SUCCESS);
  EXPECT_EQ(static_cast<int32_t>(out), -160);  // -10 dB, read back from the card
  bed.RemoveCard();
  // The count is the room offered on the way in and the number of results on the way out, so it is
  // set again before the buffer is reused.
  outCount = 1;
  // 0xE00002C0 is IOKit's kIOReturnNoDevice. The connection is still open, and both the read and
  // the write must come back with this error.
  EXPECT_EQ(IOConnectCallScalarMethod(connection, 2, in, 1, &out, &outCount), static_cast<kern_return_t>(0xE00002C0));
  EXPECT_EQ(IOConnectCallScalarMethod(connection, 3, in, 2, nullptr, nullptr), static_cast<kern_return_t>(0xE00002C0));
  IOServiceClose(connection);
}

TEST(HostKernel, ProfilesListsWhatLoadedAndWhyAFileWasRefused) {
  HostBed bed;
  {
    // A second profile beside the good one. Its ControlDevice key is on the eighth line of the
    // text, the line the refusal must name. fputs() does no formatting, so the %n reaches the file
    // as written.
    FILE* f = std::fopen((bed.ProfilesDir() + "/hostile.plist").c_str(), "w");
    std::fputs("<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict>\n<key>VendorID</key>\n<integer>1</integer>\n"
               "<key>ProductID</key>\n<integer>2</integer>\n<key>ControlDevice</key>\n<string>%n</string>\n</dict>\n</plist>\n",
               f);
    // Closing flushes the text to disk before the program reads the folder.
    std::fclose(f);
  }
  const orlettest::ProgramResult run =
      orlettest::RunProgram({HostBed::BinaryPath(), "profiles", "--profiles", bed.ProfilesDir()});
  const std::string& out = run.out;
  EXPECT_NE(out.find("loaded " + bed.ProfilesDir() + "/orlet.plist: device 2f1d:1a37"), std::string::npos) << out;
  EXPECT_NE(out.find("refused " + bed.ProfilesDir() +
                     "/hostile.plist: line 8: key ControlDevice: may hold one %s and no other % conversion"),
            std::string::npos)
      << out;
  // One refused file is enough for exit status 1, even though the other profile loaded.
  EXPECT_EQ(run.status, 1) << run.err;
}

TEST(HostKernel, InstallDriverRecordsTheUsbAudioDriversVersionForThePane) {
  // The bed's sysfs has no snd_usb_audio module with a version of its own:
  // the kernel's release stands for it.
  HostBed bed;
  const std::string root = bed.Directory() + "/root";
  // The shared folder as the package makes it.
  ASSERT_EQ(std::system(("mkdir -p '" + orlettest::SharedFolder(root) + "' '" + root + "/home' && chmod 1777 '" +
                         orlettest::SharedFolder(root) + "'").c_str()),
            0);
  // The two XDG variables are removed so that the caller's own settings can't lead the program out
  // of the test's HOME. The string ends in a space, ready for the subcommand.
  const std::string run = "env -u XDG_CONFIG_HOME -u XDG_DATA_HOME ORLET_ROOT='" + root + "' HOME='" + root +
                          "/home' '" + HostBed::BinaryPath() + "' ";
  EXPECT_EQ(std::system((run + "install-driver").c_str()), 0);
  utsname u{};
  ASSERT_EQ(::uname(&u), 0);
  const std::string shared = orlettest::RunProgram({"cat", orlettest::SharedPrefsFile(root)}).out;
  EXPECT_NE(shared.find("<key>CFBundleShortVersionString</key>\n\t<string>" + std::string(u.release) + "</string>"),
            std::string::npos)
      << shared;
  // F_OK asks only whether the path exists: present after install-driver, gone after
  // remove-driver.
  EXPECT_EQ(::access(orlettest::DriverKext(root).c_str(), F_OK), 0);
  EXPECT_EQ(std::system((run + "remove-driver").c_str()), 0);
  EXPECT_NE(::access(orlettest::DriverKext(root).c_str(), F_OK), 0);
}
