// The generic connection to the kernel driver's user client: finds the
// provider by class name, opens a connection, sends the driver's open and
// close methods, offers its generic methods (properties, 72-byte data
// records, messages) and can run a listener routine on a thread of its own.
//
// Every method returns an IOReturn. A method first checks its pointer
// argument (kIOReturnBadArgument), then the connection (kIOReturnOffline
// while not connected, without asking the driver), then calls the driver.
//
// Threading: the object is used from its owner's thread (the service's main
// thread or the pane's). The one exception is the listener routine started
// by Connect, which reads fConnection and fKeepListening (and, in the
// subclass, the presence of fPreferences) from its own thread without a
// lock; that is safe because the owner changes them only while no listener
// runs: before the thread is created and after it has been joined. The
// listener's readiness (with its notification port), its end, and which side
// destroys that port reach the other thread under fListenerMutex.
#pragma once

#include "DriverContract.h"

#include <IOKit/IOKitLib.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

class CorvaneShDrOrletUsbUserClient {
 public:
  // A listener routine: takes the user-client object, returns a pointer-sized
  // result (ListenForData returns an IOReturn in it).
  using ThreadRoutine = void* (*)(void* userClient);

  CorvaneShDrOrletUsbUserClient();
  // Ends a listener and closes a connection that the owner left open, so that
  // no thread outlives the object it reads.
  virtual ~CorvaneShDrOrletUsbUserClient();

  CorvaneShDrOrletUsbUserClient(const CorvaneShDrOrletUsbUserClient&) = delete;
  CorvaneShDrOrletUsbUserClient& operator=(const CorvaneShDrOrletUsbUserClient&) = delete;

  // Connects to a service of class className and sends Open. Without a
  // routine it first waits 12 ticks (200 ms) for the driver to settle and
  // starts no thread; with one it runs routine(this) on a new thread. A
  // connection that the object still holds is disconnected first (its
  // listener joined), so repeated calls leak neither connections nor
  // threads. Any failure gives kIOReturnError and leaves the object
  // disconnected.
  //
  // Which service: with a device (the registry entry of a device that has
  // just arrived), the first descendant of that device of the class, so that
  // with several devices attached each arrival reaches its own device's
  // driver; without one (the pane, the command-line tool, which have no
  // arrival), the first registered service of the class. The device stays
  // the caller's.
  IOReturn Connect(const char* className, ThreadRoutine routine, io_registry_entry_t device = 0);

  // Connect without a listener and without the settle delay, for a caller
  // that comes to a driver attached long before (the command-line tool): the
  // delay gives a driver that is just coming up time to settle, and the
  // driver contract asks for no wait before its first call otherwise.
  IOReturn ConnectToAttachedDriver(const char* className);

  // Ends the listener, joins it, sends Close and closes the connection;
  // returns the result of closing the connection. Close reaches the driver
  // whenever the connection was open, also when the driver never ends the
  // listener.
  //
  // Ending the listener: once its queue is set up, the driver is asked for
  // the entry that ends it. A driver that posts none (the end-listeners
  // message is our driver's own addition) is not waited for beyond
  // kListenerEndWait, 100 ms counted from the start of Disconnect and
  // covering the listener's set-up too: then the listener's notification
  // port is destroyed here, which ends its wait without the kernel. A routine
  // that never gave its port (ListenerQueueReady) is ended by Close and the
  // closing of the connection instead, and joined after them.
  //
  // Bound: 100 ms of waiting plus its kernel calls (the message, Close, the
  // close, the listener's unmap), which a live kernel answers at once. A
  // kernel that has stopped answering costs one reply timeout of the IOKit
  // layer, after which every call on the lost connection fails at once and
  // the listener is woken from here; nothing waits on the kernel beyond that.
  IOReturn Disconnect();

  // A property of the first registered service of class className, or null.
  CFOwned<CFTypeRef> getRegistryEntryProperty(CFStringRef key, const char* className);

  // Driver methods (numbers in DriverContract.h).
  IOReturn Open();
  IOReturn Close();
  // *value is written only on success.
  IOReturn GetProperty(UInt32 property, UInt32* value);
  IOReturn SetProperty(UInt32 property, UInt32 value);
  IOReturn GetData(UInt32 index, UcMsgData* record);
  IOReturn SetData(UInt32 index, const UcMsgData* record);
  IOReturn SendMessage(UInt32 message);

  // The open connection, 0 while disconnected.
  io_connect_t GetConnection() const { return fConnection; }
  // Whether a listener thread was started and not yet joined.
  bool HasListenerThread() const { return fDataQueueThread.has_value(); }

 protected:
  // Disconnects when a connection or a listener is still held. Subclasses
  // call it from their destructor before they release what the listener reads.
  void DisconnectIfConnected();
  // Called by a listener routine on its own thread once its data queue is
  // set up, with the notification port it waits on, so that Disconnect's
  // end-listener request reaches a queue that exists and Disconnect can end
  // the wait itself should the driver not answer. A routine that never calls
  // it is still ended, only later.
  void ListenerQueueReady(mach_port_t port);
  // Called by the listener routine when it cleans up: the port it gave, for
  // it to destroy, or MACH_PORT_NULL when Disconnect has destroyed it already.
  mach_port_t TakeListenerPort();

  std::optional<pthread_t> fDataQueueThread;
  io_connect_t fConnection = 0;
  bool fKeepListening = true;

 private:
  static void* ListenerTrampoline(void* start);
  // Connect's steps after the settle delay.
  IOReturn OpenConnection(const char* className, ThreadRoutine routine, io_registry_entry_t device);
  // Asks the listener to end and waits until the deadline; false when it did not.
  bool EndListener(std::chrono::steady_clock::time_point deadline);
  // Destroys the listener's notification port, which ends its wait; false
  // when the listener gave no port or has taken it back to clean up.
  bool WakeListener();

  // Shared with the listener thread, guarded by fListenerMutex: its queue is
  // set up, its port (until one side takes it to destroy it), its routine has
  // returned.
  std::mutex fListenerMutex;
  std::condition_variable fListenerChanged;
  bool fListenerReady = false;
  mach_port_t fListenerPort = MACH_PORT_NULL;
  bool fListenerDone = false;
};

// Prepares the driver's data queue for a listener: allocates a notification
// port, registers it with the driver as notification `type` and maps the
// driver's memory of type 0. On success *port, *address and *size hold the
// port and the mapping; on failure the port is destroyed again. The caller
// later unmaps (IOConnectUnmapMemory, memory type 0) and destroys the port.
extern "C" IOReturn AllocateMachPort(io_connect_t connection, UInt32 type, mach_port_t* port,
                                     mach_vm_address_t* address, mach_vm_size_t* size);
