// What orletctl asks of the driver and the machine, in the pane's steps:
// the kernel extension test, the registry search for the Orlet, the
// connection without a listener, the status number and its text, and the
// driver and firmware version texts.
//
// Threading: one thread (orletctl is single-threaded).
#pragma once

#include "CorvaneShDrOrletUsbDeviceEntry.h"
#include "CorvaneUsbOrletPreferences.h"
#include "CorvaneUsbOrletUserClient.h"
#include "DriverStatusRules.h"

#include <memory>
#include <optional>
#include <string>

// Where the driver's kernel extension lies: in the Folder Manager's folder of
// the system's extensions.
std::string KernelExtensionPath();
// Whether any file system object stands there, as the pane tests it.
bool IsDriverInstalled();

// The socket the IOKit layer reaches the kernel through, for messages.
std::string KernelSocketPath();
// Asks the kernel for its master port and gives it back: 0 when the kernel answers.
kern_return_t PingKernel();

// The texts the pane shows for status 1 to 4; rate in hertz for status 4.
std::string StatusText(int status, UInt32 sampleRate);
// "CFBundleShortVersionString" of the shared preferences, by its
// description, or "(n/a)".
std::string DriverVersionText();

// The pane's pair of settings model and user client over it.
class DriverLink {
 public:
  explicit DriverLink(bool readOnly);
  // Disconnects a held connection.
  ~DriverLink();
  DriverLink(const DriverLink&) = delete;
  DriverLink& operator=(const DriverLink&) = delete;

  // Connects to the provider class without a listener routine, as the pane
  // does. The pane's 200 ms settle delay comes first only when the device
  // may have just arrived (a watch that lost its device and tries again); a
  // command finds a driver that attached before the tool started.
  bool Connect(bool mayHaveJustArrived = false);
  void Disconnect();
  bool IsConnected() const { return fConnected; }

  // The pane's status computation: property 1005 while connected (a failed
  // read counts as status 2 and drops the connection), else 1 or 2 by
  // whether the kernel extension was there.
  int ComputeStatus(bool driverInstalled, UInt32* sampleRate);
  // The pane's firmware steps: driver property 1 while connected, and when
  // that is missing or 0 the device's USB release number; none when neither.
  std::optional<UInt32> FirmwareVersion();

  CorvaneUsbOrletPreferences& Model() { return *fPreferences; }
  CorvaneUsbOrletUserClient& Client() { return *fUserClient; }

  // The stored level in the file under that key, or none when the file holds
  // no 16-bit number there.
  std::optional<SInt16> FileLevel(const char* key);

 private:
  std::shared_ptr<CorvaneUsbOrletPreferences> fPreferences;
  std::unique_ptr<CorvaneUsbOrletUserClient> fUserClient;
  bool fConnected = false;
};

// Why a connection could not be made, in plain words: no kernel, driver not
// installed, no Orlet attached, or the driver not connected to it.
std::string DescribeConnectFailure();
