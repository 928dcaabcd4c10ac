// Test fixture: a machine without hardware for orlethost. umockdev gives the
// process and its children a private sysfs with a USB audio interface (its
// device, an audio interface and a sound card, bound to snd-usb-audio or to
// another driver) and sends the uevents; the test control plugin gives the
// card its mixer controls; and a private `orlethost serve` runs on both.
//
//   HostBed bed;                          // the test bed, ALSA config, profile
//   bed.AddDevice({.driver = "usbhid"});  // an Orlet claimed by another driver
//   bed.StartKernel();                    // orlethost, ready before it returns
//   bed.Controls();                       // the card's raw values {in, out, mon}
//
// The test program runs under umockdev's preload (main() re-runs it under
// umockdev-wrapper), so every process it starts sees the same test bed.
// Re-enumeration: orlethost writes the device's sysfs "authorized"; the
// test answers with AnswerReEnumeration(), which sends what the kernel would
// (the device's remove, then its add with the driver the test names).
// Threading: one thread uses a bed.
#pragma once

#include "EnvGuard.h"
#include "TempDir.h"

#include <array>
#include <string>
#include <sys/types.h>
#include <vector>

struct _UMockdevTestbed;

struct BedDevice {
  std::string vendor = "2f1d", product = "1a37", firmware = "0105";
  std::string driver = "snd-usb-audio";  // of the audio interface; empty for none
  bool card = true;
};

class HostBed {
 public:
  HostBed();
  ~HostBed();
  HostBed(const HostBed&) = delete;
  HostBed& operator=(const HostBed&) = delete;

  // The USB device at bus 1, port 2 ("1-2"), with one audio interface and,
  // when bound to snd-usb-audio, its sound card (id "Orlet", number 1).
  void AddDevice(const BedDevice& d = {});
  // The device arrives as from a cable (its uevents: the device, its
  // interface, its card), or leaves (its remove, and its sysfs is gone).
  void Plug(const BedDevice& d = {});
  void Unplug();
  // Starts orlethost serve on the bed's profiles; returns once it listens.
  void StartKernel();
  void StopKernel();
  pid_t KernelPid() const { return fPid; }
  std::string KernelLog() const;

  // The raw values of the card's three controls, and setting them as the
  // device's own knobs would.
  std::array<long, 3> Controls() const;
  void SetControls(const std::array<long, 3>& raw);
  // The card goes: its controls fail from now on.
  void RemoveCard();
  // The card streams (procfs as the kernel shows it), or stops.
  void Stream(unsigned rate);

  // Whether orlethost has written the device's "authorized" since the last answer.
  bool ReEnumerationRequested();
  // Sends the device's remove and add, now bound to driver.
  void AnswerReEnumeration(const std::string& driver);

  const std::string& Directory() const { return fDir.Path(); }
  std::string ProfilesDir() const { return fDir / "profiles"; }
  std::string SocketPath() const { return fDir / "kernel.sock"; }
  static std::string BinaryPath();

  static constexpr const char* kDevice = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";
  static constexpr const char* kInterface = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0";
  static constexpr const char* kCard = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/sound/card1";

 private:
  void AddCard();
  orlettest::TempDir fDir;
  orlettest::EnvGuard fEnv;
  _UMockdevTestbed* fBed = nullptr;
  int fAuthorizedWatch = -1;
  pid_t fPid = -1;
};

// Makes sure this program runs under umockdev's preload, so that it and every
// program it starts share one test bed: without it, runs the program again
// under umockdev-wrapper (UMOCKDEV_WRAPPER) with the same arguments and does
// not return unless that fails. Call first thing in main().
void RunUnderUmockdev(int argc, char** argv);
