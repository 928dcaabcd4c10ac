// The registry entry, the user-client connection and its data-queue
// listener, against a private simulated kernel.
#include "CorvaneShDrOrletUsbDeviceEntry.h"
#include "CorvaneUsbOrletPreferences.h"
#include "CorvaneUsbOrletUserClient.h"
#include "DriverTestSupport.h"

#include <IOKit/IODataQueueClient.h>
#include <IOKit/IOKitStandIn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>

using namespace drivertest;
using Clock = std::chrono::steady_clock;

namespace {

// The first IOUSBDevice of the kernel, with a reference the caller owns.
io_service_t CopyFirstUsbDevice() {
  mach_port_t master = 0;
  if (IOMasterPort(bootstrap_port, &master) != KERN_SUCCESS) return 0;
  io_iterator_t it = 0;
  io_service_t device = 0;
  if (IOServiceGetMatchingServices(master, IOServiceMatching("IOUSBDevice"), &it) == KERN_SUCCESS) {
    device = IOIteratorNext(it);
    IOObjectRelease(it);
  }
  mach_port_deallocate(mach_task_self(), master);
  return device;
}

// The IOUSBDevice whose registry entry ID is `entryID`, with a reference the
// caller owns; 0 when there is none.
io_service_t CopyUsbDeviceWithID(uint64_t entryID) {
  mach_port_t master = 0;
  if (IOMasterPort(bootstrap_port, &master) != KERN_SUCCESS) return 0;
  io_iterator_t it = 0;
  io_service_t found = 0;
  if (IOServiceGetMatchingServices(master, IOServiceMatching("IOUSBDevice"), &it) == KERN_SUCCESS) {
    while (io_service_t device = IOIteratorNext(it)) {
      uint64_t id = 0;
      if (found == 0 && IORegistryEntryGetRegistryEntryID(device, &id) == KERN_SUCCESS && id == entryID) {
        found = device;
      } else {
        IOObjectRelease(device);
      }
    }
    IOObjectRelease(it);
  }
  mach_port_deallocate(mach_task_self(), master);
  return found;
}

int AliveConnections(const nlohmann::json& shown) {
  int count = 0;
  for (const auto& c : shown.at("connections")) count += c.at("alive").get<bool>() ? 1 : 0;
  return count;
}

// References this process holds on any registry entry of the device.
uint32_t RefsOnDevice(const nlohmann::json& shown) {
  uint32_t refs = 0;
  for (const auto& node : shown.at("refs")) refs += OrletSim::RefsOf(shown, node.at("entryID"));
  return refs;
}

long Millis(Clock::duration d) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// A routine that returns at once: a connection without the settle delay and
// without a listener that outlives the call.
std::atomic<void*> gRoutineArgument{nullptr};
void* RecordArgument(void* userClient) {
  gRoutineArgument = userClient;
  return nullptr;
}

// A listener that ignores every entry, also the end-listener entry, and ends
// only when its wait fails: a driver that never ends the listener.
void* DeafListener(void* userClient) {
  auto* client = static_cast<CorvaneShDrOrletUsbUserClient*>(userClient);
  mach_port_t port = 0;
  mach_vm_address_t address = 0;
  mach_vm_size_t size = 0;
  const io_connect_t connection = client->GetConnection();
  if (AllocateMachPort(connection, 1, &port, &address, &size) != kIOReturnSuccess) return nullptr;
  auto* queue = reinterpret_cast<IODataQueueMemory*>(static_cast<uintptr_t>(address));
  UInt8 buffer[4004];
  while (IODataQueueWaitForAvailableData(queue, port) == kIOReturnSuccess) {
    uint32_t length = sizeof(buffer);
    (void)IODataQueueDequeue(queue, buffer, &length);
  }
  IOConnectUnmapMemory(connection, 0, mach_task_self(), address);
  mach_port_destroy(mach_task_self(), port);
  return nullptr;
}

}  // namespace

class UserClientTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    fModel = std::make_shared<CorvaneUsbOrletPreferences>(false);
    fClient = CorvaneUsbOrletUserClient::initWithPreferences(fModel);
    ASSERT_TRUE(fClient);
  }
  void TearDown() override {
    fClient.reset();
    SimTest::TearDown();
  }
  IOReturn ConnectQuick() { return fClient->Connect("CorvaneUsbOrletUserClientDevice", RecordArgument); }
  IOReturn ConnectListening() {
    return fClient->Connect("CorvaneUsbOrletUserClientDevice", ListenForData);
  }
  void Post(const std::vector<std::string>& rest) {
    std::vector<std::string> args = {"post", std::to_string(Device())};
    args.insert(args.end(), rest.begin(), rest.end());
    Sim().Command(args);
  }

  std::shared_ptr<CorvaneUsbOrletPreferences> fModel;
  std::unique_ptr<CorvaneUsbOrletUserClient> fClient;
};

// --- registry entry -------------------------------------------------------------

TEST_F(UserClientTest, EntryReadsIdentityAndGivesItsReferenceBackOnce) {
  const nlohmann::json shown = Sim().Show(Device());
  const io_service_t device = CopyFirstUsbDevice();
  ASSERT_NE(device, 0u);
  const uint64_t entryID = shown["registryEntryID"];
  {
    CorvaneShDrOrletUsbDeviceEntry entry(device);
    EXPECT_EQ(entry.GetRegistryEntry(), device);
    EXPECT_EQ(entry.GetRegistryEntry(), entry.GetRegistryEntry());
    UInt32 product = 0, location = 0, firmware = 0;
    EXPECT_TRUE(entry.GetProductId(&product));
    EXPECT_TRUE(entry.GetLocationId(&location));
    EXPECT_TRUE(entry.GetFirmwareVersion(&firmware));
    EXPECT_EQ(product, 0x1A37u);
    EXPECT_EQ(location, shown["location"].get<UInt32>());
    EXPECT_EQ(firmware, shown["firmware"].get<UInt32>());
    EXPECT_EQ(Refs(device), 1u);
    EXPECT_EQ(OrletSim::RefsOf(Sim().Show(Device()), entryID), 1u);
  }
  EXPECT_EQ(Refs(device), 0u);
  EXPECT_EQ(OrletSim::RefsOf(Sim().Show(Device()), entryID), 0u);
}

TEST_F(UserClientTest, EntryOfAnObjectWithoutLocationAnswersNoAndKeepsTheOutput) {
  CorvaneShDrOrletUsbDeviceEntry device(CopyFirstUsbDevice());
  const io_object_t audio = device.getUserClientService();
  ASSERT_NE(audio, 0u);
  EXPECT_TRUE(IOObjectConformsTo(audio, "IOAudioDevice"));
  CorvaneShDrOrletUsbDeviceEntry child(audio);  // takes over the caller's reference
  UInt32 location = 0xDEADBEEF;
  EXPECT_FALSE(child.GetLocationId(&location));
  EXPECT_EQ(location, 0xDEADBEEFu);
  // Nothing below the audio device is an audio device.
  EXPECT_EQ(child.getUserClientService(), 0u);
}

TEST_F(UserClientTest, EntryFindsTheFirstAudioChildNotTheFirstChild) {
  Sim().Unplug(Device());
  const uint32_t id = Sim().Plug({"--first-child", "interface"});
  CorvaneShDrOrletUsbDeviceEntry device(CopyFirstUsbDevice());
  // The tree really starts with a child that is not an audio device.
  io_iterator_t children = 0;
  ASSERT_EQ(IORegistryEntryGetChildIterator(device.GetRegistryEntry(), kIOServicePlane, &children), KERN_SUCCESS);
  const io_object_t first = IOIteratorNext(children);
  IOObjectRelease(children);
  io_name_t firstClass = {};
  ASSERT_EQ(IOObjectGetClass(first, firstClass), KERN_SUCCESS);
  EXPECT_STREQ(firstClass, "IOUSBInterface");
  EXPECT_FALSE(IOObjectConformsTo(first, "IOAudioDevice"));
  IOObjectRelease(first);

  const io_object_t audio = device.getUserClientService();
  ASSERT_NE(audio, 0u);
  io_name_t audioClass = {};
  ASSERT_EQ(IOObjectGetClass(audio, audioClass), KERN_SUCCESS);
  EXPECT_STREQ(audioClass, "CorvaneUsbOrletAudioDevice");
  EXPECT_EQ(Refs(audio), 1u);  // the caller's one reference
  IOObjectRelease(audio);
  // The interface it passed over was given back.
  const nlohmann::json shown = Sim().Show(id);
  for (const auto& node : shown["refs"]) {
    if (node["class"] == "IOUSBInterface") {
      EXPECT_TRUE(node["clients"].empty()) << node;
    }
  }
}

TEST_F(UserClientTest, EntryOfADeviceThatWentAwayHasNoProperties) {
  CorvaneShDrOrletUsbDeviceEntry entry(CopyFirstUsbDevice());
  Sim().Unplug(Device());
  UInt32 product = 7;
  EXPECT_FALSE(entry.GetProductId(&product));
  EXPECT_EQ(product, 7u);
  EXPECT_EQ(entry.getUserClientService(), 0u);
}

// --- arguments, connection state -------------------------------------------------

TEST_F(UserClientTest, MissingArgumentsComeBeforeTheConnectionAndNothingReachesTheDriver) {
  UcMsgData record{};
  UInt8 buffer[72];
  UInt32 size = sizeof(buffer);
  PreferenceData levels{};
  EXPECT_EQ(fClient->GetProperty(1005, nullptr), kIOReturnBadArgument);
  EXPECT_EQ(fClient->GetData(0, nullptr), kIOReturnBadArgument);
  EXPECT_EQ(fClient->SetData(0, nullptr), kIOReturnBadArgument);
  EXPECT_EQ(fClient->GetData(4, buffer, nullptr, 1, 0, 0, 0, 0), kIOReturnBadArgument);
  EXPECT_EQ(fClient->GetData(4, buffer, &size, 5, 0, 0, 0, 0), kIOReturnBadArgument);

  UInt32 value = 0x5A5A5A5A;
  EXPECT_EQ(fClient->GetProperty(1005, &value), kIOReturnOffline);
  EXPECT_EQ(value, 0x5A5A5A5Au);
  EXPECT_EQ(fClient->SetProperty(1003, 1), kIOReturnOffline);
  EXPECT_EQ(fClient->GetData(0, &record), kIOReturnOffline);
  EXPECT_EQ(fClient->SetData(0, &record), kIOReturnOffline);
  EXPECT_EQ(fClient->GetData(4, buffer, &size, 1, 0, 0, 0, 0), kIOReturnOffline);
  EXPECT_EQ(fClient->SetData(1002, &levels, sizeof(levels)), kIOReturnOffline);
  EXPECT_EQ(fClient->SendMessage(7), kIOReturnOffline);
  EXPECT_EQ(fClient->Open(), kIOReturnOffline);
  EXPECT_EQ(fClient->GetPreferenceData(&levels), kIOReturnOffline);
  EXPECT_EQ(fClient->SetPreferenceData(&levels), kIOReturnOffline);
  // Disconnecting what was never connected reports the failed close.
  EXPECT_NE(fClient->Disconnect(), kIOReturnSuccess);
  EXPECT_TRUE(Calls().empty());
}

TEST_F(UserClientTest, ConnectWithoutRoutineSettles200msAndStartsNoThread) {
  const int threads = ThreadCount();
  const auto start = Clock::now();
  ASSERT_EQ(fClient->Connect("CorvaneUsbOrletUserClientDevice", nullptr), kIOReturnSuccess);
  EXPECT_GE(Millis(Clock::now() - start), 199);
  EXPECT_FALSE(fClient->HasListenerThread());
  EXPECT_TRUE(ThreadsBackTo(threads));
  EXPECT_NE(fClient->GetConnection(), 0u);
  EXPECT_EQ(OpenConnections(), 1u);

  EXPECT_EQ(fClient->Disconnect(), kIOReturnSuccess);
  EXPECT_EQ(fClient->GetConnection(), 0u);
  EXPECT_EQ(OpenConnections(), 0u);
  const nlohmann::json calls = Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["method"], 0);  // Open
  EXPECT_EQ(calls[1]["method"], 1);  // Close
  for (const auto& call : calls) EXPECT_EQ(call["form"], kExpectedForm);
}

TEST_F(UserClientTest, ConnectWithRoutineStartsExactlyOneThreadGivenTheClient) {
  const int threads = ThreadCount();
  gRoutineArgument = nullptr;
  const auto start = Clock::now();
  ASSERT_EQ(ConnectListening(), kIOReturnSuccess);
  EXPECT_LT(Millis(Clock::now() - start), 190);  // no settle delay with a routine
  EXPECT_TRUE(fClient->HasListenerThread());
  EXPECT_EQ(ThreadCount(), threads + 1);
  ASSERT_EQ(fClient->Disconnect(), kIOReturnSuccess);
  EXPECT_TRUE(ThreadsBackTo(threads));

  ASSERT_EQ(ConnectQuick(), kIOReturnSuccess);
  fClient->Disconnect();
  EXPECT_EQ(gRoutineArgument.load(), static_cast<void*>(static_cast<CorvaneShDrOrletUsbUserClient*>(fClient.get())));
}

TEST_F(UserClientTest, RefusedOpenLeavesTheObjectDisconnected) {
  Sim().Fault(Device(), "refuse-open");
  const int threads = ThreadCount();
  EXPECT_EQ(ConnectListening(), kIOReturnError);
  EXPECT_EQ(fClient->GetConnection(), 0u);
  EXPECT_FALSE(fClient->HasListenerThread());
  EXPECT_TRUE(ThreadsBackTo(threads));
  UInt32 rate = 0;
  EXPECT_EQ(fClient->GetProperty(1005, &rate), kIOReturnOffline);
  EXPECT_EQ(OpenConnections(), 0u);  // the refused connection was closed again
}

TEST_F(UserClientTest, NoProviderGivesErrorWhateverThePlatformSaid) {
  Sim().Unplug(Device());
  EXPECT_EQ(ConnectQuick(), kIOReturnError);
  Sim().Plug({"--driver", "other"});
  EXPECT_EQ(ConnectQuick(), kIOReturnError);
  EXPECT_EQ(fClient->Connect(nullptr, RecordArgument), kIOReturnError);
  EXPECT_EQ(fClient->GetConnection(), 0u);
}

TEST_F(UserClientTest, ConnectWithADeviceReachesThatDevicesOwnProvider) {
  const uint32_t second = Sim().Plug({"--first-child", "interface"});
  const uint32_t third = Sim().Plug();
  const uint32_t other = Sim().Plug({"--driver", "other"});
  struct Case {
    uint32_t device;
    IOReturn expected;
  };
  for (const Case& c : {Case{third, kIOReturnSuccess}, Case{second, kIOReturnSuccess},
                        Case{Device(), kIOReturnSuccess}, Case{other, kIOReturnError}}) {
    SCOPED_TRACE(c.device);
    const io_service_t device = CopyUsbDeviceWithID(Sim().Show(c.device)["registryEntryID"]);
    ASSERT_NE(device, 0u);
    EXPECT_EQ(fClient->Connect("CorvaneUsbOrletUserClientDevice", RecordArgument, device), c.expected);
    for (const uint32_t id : {Device(), second, third, other}) {
      const nlohmann::json shown = Sim().Show(id);
      EXPECT_EQ(AliveConnections(shown), id == c.device && c.expected == kIOReturnSuccess ? 1 : 0) << id;
      // The device is still the caller's, and nothing the search visited stays held.
      EXPECT_EQ(RefsOnDevice(shown), id == c.device ? 1u : 0u) << id;
    }
    IOObjectRelease(device);
  }
  EXPECT_EQ(fClient->GetConnection(), 0u);  // the failed search left it disconnected
  // Without a device (the pane's way) the first provider of the class is taken.
  ASSERT_EQ(ConnectQuick(), kIOReturnSuccess);
  EXPECT_EQ(AliveConnections(Sim().Show(Device())), 1);
  EXPECT_EQ(AliveConnections(Sim().Show(third)), 0);
  fClient->Disconnect();
}

// --- driver methods ---------------------------------------------------------------

TEST_F(UserClientTest, PropertiesAndRecordsReachTheDriverInTheirShapes) {
  ASSERT_EQ(ConnectQuick(), kIOReturnSuccess);
  Sim().Command({"stream", std::to_string(Device()), "48000"});
  Sim().Command({"set-level", std::to_string(Device()), "0", "-100"});
  UInt32 value = 0;
  EXPECT_EQ(fClient->GetProperty(1005, &value), kIOReturnSuccess);
  EXPECT_EQ(value, 48000u);
  EXPECT_EQ(fClient->GetProperty(1002, &value), kIOReturnSuccess);
  EXPECT_EQ(value, 0xFFFFFF9Cu);  // -100 sign-extended to 32 bits
  EXPECT_EQ(fClient->GetProperty(1, &value), kIOReturnSuccess);
  EXPECT_EQ(value, Sim().Show(Device())["firmware"].get<UInt32>());
  value = 77;
  EXPECT_NE(fClient->GetProperty(9999, &value), kIOReturnSuccess);
  EXPECT_EQ(value, 77u);  // written only on success

  EXPECT_EQ(fClient->SetProperty(1003, 0xFFFF9C40u), kIOReturnSuccess);
  nlohmann::json last = Calls().back();
  EXPECT_EQ(last["method"], 3);
  ASSERT_EQ(last["scalars"].size(), 2u);
  EXPECT_EQ(last["scalars"][0], 1003u);
  if (kExpectedForm == 64) {
    EXPECT_EQ(last["scalars"][1].get<uint64_t>(), 0xFFFF9C40ull);  // widened without sign extension
  } else {
    EXPECT_EQ(last["scalars"][1].get<uint64_t>() & 0xFFFFFFFFull, 0xFFFF9C40ull);
  }
  EXPECT_EQ(Sim().Show(Device())["levels"][1], -25536);

  UcMsgData record{};
  record.header.type = 9;
  record.value = 0x12345678;
  for (int i = 0; i < 64; ++i) record.payload[i] = static_cast<UInt8>(i * 3);
  EXPECT_EQ(fClient->SetData(5, &record), kIOReturnSuccess);
  last = Calls().back();
  EXPECT_EQ(last["method"], 3);
  EXPECT_EQ(last["form"], kExpectedForm);
  EXPECT_EQ(last["scalars"], nlohmann::json::array({5}));
  EXPECT_EQ(last["structureSize"], 72);
  UcMsgData back{};
  EXPECT_EQ(fClient->GetData(5, &back), kIOReturnSuccess);
  EXPECT_EQ(std::memcmp(&back, &record, sizeof(record)), 0);

  EXPECT_EQ(fClient->SendMessage(0x1234), kIOReturnSuccess);
  EXPECT_EQ(Sim().Show(Device())["driverMessages"].back(), 0x1234);
  fClient->Disconnect();
}

TEST_F(UserClientTest, GenericGetDataSendsTheCountedScalarsAndReportsTheLength) {
  ASSERT_EQ(ConnectQuick(), kIOReturnSuccess);
  UInt8 buffer[100];
  struct Case {
    UInt32 count;
    std::vector<uint64_t> scalars;
  };
  for (const Case& c : {Case{0, {}}, Case{1, {11}}, Case{2, {11, 22}}, Case{4, {11, 22, 33, 44}}}) {
    UInt32 size = sizeof(buffer);
    const IOReturn result = fClient->GetData(4, buffer, &size, c.count, 11, 22, 33, 44);
    const nlohmann::json last = Calls().back();
    EXPECT_EQ(last["method"], 4) << c.count;
    EXPECT_EQ(last["scalars"].get<std::vector<uint64_t>>(), c.scalars) << c.count;
    if (c.count == 1) {
      EXPECT_EQ(result, kIOReturnSuccess);
      EXPECT_EQ(size, 72u);  // what the driver delivered, not the capacity
    }
  }
  const size_t before = Calls().size();
  UInt32 size = sizeof(buffer);
  EXPECT_EQ(fClient->GetData(4, buffer, &size, 5, 1, 2, 3, 4), kIOReturnBadArgument);
  EXPECT_EQ(Calls().size(), before);

  PreferenceData levels = {{1, -2, 3}};
  EXPECT_EQ(fClient->SetData(1002, &levels, sizeof(levels)), kIOReturnSuccess);
  EXPECT_EQ(Sim().Show(Device())["levels"], nlohmann::json::array({1, -2, 3}));
  EXPECT_EQ(Calls().back()["scalars"].size(), 0u);
  fClient->Disconnect();
}

TEST_F(UserClientTest, RegistryPropertyByClass) {
  CFOwned<CFTypeRef> vendor = fClient->getRegistryEntryProperty(CFSTR("idVendor"), "IOUSBDevice");
  ASSERT_TRUE(vendor);
  SInt32 number = 0;
  ASSERT_EQ(CFGetTypeID(vendor), CFNumberGetTypeID());
  CFNumberGetValue(static_cast<CFNumberRef>(vendor.get()), kCFNumberSInt32Type, &number);
  EXPECT_EQ(number, 0x2F1D);
  EXPECT_FALSE(fClient->getRegistryEntryProperty(CFSTR("idVendor"), "NoSuchClass"));
  EXPECT_FALSE(fClient->getRegistryEntryProperty(CFSTR("NoSuchKey"), "IOUSBDevice"));
}

TEST(AllocateMachPort, RefusesMissingConnectionOrOutputs) {
  mach_port_t port = 0;
  mach_vm_address_t address = 0;
  mach_vm_size_t size = 0;
  EXPECT_EQ(AllocateMachPort(0, 1, &port, &address, &size), kIOReturnBadArgument);
  EXPECT_EQ(AllocateMachPort(5, 1, nullptr, &address, &size), kIOReturnBadArgument);
  EXPECT_EQ(AllocateMachPort(5, 1, &port, nullptr, &size), kIOReturnBadArgument);
  EXPECT_EQ(AllocateMachPort(5, 1, &port, &address, nullptr), kIOReturnBadArgument);
}

// --- listener -----------------------------------------------------------------------

TEST_F(UserClientTest, ListenerEndsOnlyOnATypeOneEntryOfAtLeastFourBytes) {
  const int threads = ThreadCount();
  ASSERT_EQ(ConnectListening(), kIOReturnSuccess);
  ASSERT_EQ(ThreadCount(), threads + 1);
  ASSERT_TRUE(QueueIsMapped());
  EXPECT_EQ(QueueMappings(), 1);
  // Other types, and a type 1 entry too short to hold a header, are drained.
  Post({"1", "--size", "3"});
  Post({"2"});
  Post({"0"});
  Post({"1", "--size", "4"});  // the first entry that ends it
  EXPECT_TRUE(ThreadsBackTo(threads));
  EXPECT_EQ(QueueMappings(), 0);  // unmapped on the way out
  // Disconnect joins the ended listener and need not ask the driver.
  EXPECT_EQ(fClient->Disconnect(), kIOReturnSuccess);
  EXPECT_EQ(Calls().back()["method"], 1);
}

TEST_F(UserClientTest, ListenerSurvivesShortTypeOneEntries) {
  const int threads = ThreadCount();
  ASSERT_EQ(ConnectListening(), kIOReturnSuccess);
  ASSERT_TRUE(QueueIsMapped());
  for (int i = 0; i < 5; ++i) Post({"1", "--size", "3"});
  Post({"2", "7"});
  // Bounded negative check: the entries above are processed within
  // milliseconds; the listener must still be there afterwards. Nothing
  // marks "it survived", so a window of 150 ms is watched on purpose.
  EXPECT_FALSE(WaitFor([&] { return ThreadCount() == threads; }, std::chrono::milliseconds(150)));
  fClient->Disconnect();
  EXPECT_TRUE(ThreadsBackTo(threads));
}

TEST_F(UserClientTest, ListenerKeepsTheQueueDrained) {
  const int threads = ThreadCount();
  ASSERT_EQ(ConnectListening(), kIOReturnSuccess);
  ASSERT_TRUE(QueueIsMapped());
  // Far more entries than the queue holds at once: none may be dropped.
  for (int i = 0; i < 1000; ++i) Post({"2", std::to_string(i)});
  EXPECT_EQ(Sim().Log().find("entry dropped"), std::string::npos);
  EXPECT_EQ(ThreadCount(), threads + 1);
  Post({"1"});
  EXPECT_TRUE(ThreadsBackTo(threads));
  fClient->Disconnect();
}

TEST_F(UserClientTest, ListenerEndsOnAnEntryLargerThanItsBuffer) {
  const int threads = ThreadCount();
  ASSERT_EQ(ConnectListening(), kIOReturnSuccess);
  ASSERT_TRUE(QueueIsMapped());
  Post({"2", "--size", "4004"});  // exactly the buffer: drained
  Post({"2", "--size", "4005"});
  EXPECT_TRUE(ThreadsBackTo(threads));
  fClient->Disconnect();
}

TEST_F(UserClientTest, ListenerNeedsAQueueOfAtLeast4004Bytes) {
  struct Case {
    const char* bytes;
    bool listens;
  };
  for (const Case& c : {Case{"4003", false}, Case{"4004", true}}) {
    SCOPED_TRACE(c.bytes);
    Sim().Fault(Device(), "short-queue", c.bytes);
    const int threads = ThreadCount();
    ASSERT_EQ(ConnectListening(), kIOReturnSuccess);
    if (c.listens) {
      // A window watched on purpose: the listener must not end in it.
      EXPECT_FALSE(WaitFor([&] { return ThreadCount() == threads; }, std::chrono::milliseconds(150)));
    } else {
      EXPECT_TRUE(ThreadsBackTo(threads));
      EXPECT_EQ(QueueMappings(), 0);
    }
    fClient->Disconnect();
    EXPECT_TRUE(ThreadsBackTo(threads));
  }
}

// --- ending and reconnecting ---------------------------------------------------------

TEST_F(UserClientTest, DisconnectEndsAWaitingListenerPromptlyThenCloses) {
  const int threads = ThreadCount();
  ASSERT_EQ(ConnectListening(), kIOReturnSuccess);
  const auto start = Clock::now();
  EXPECT_EQ(fClient->Disconnect(), kIOReturnSuccess);
  EXPECT_LT(Millis(Clock::now() - start), 1000);
  EXPECT_TRUE(ThreadsBackTo(threads));
  EXPECT_FALSE(fClient->HasListenerThread());
  EXPECT_EQ(OpenConnections(), 0u);
  const nlohmann::json calls = Calls();
  ASSERT_GE(calls.size(), 3u);
  // The end-listener message, and Close only after the listener ended.
  EXPECT_EQ(calls[calls.size() - 2]["method"], 6);
  ASSERT_EQ(calls[calls.size() - 2]["scalars"].size(), 1u);
  EXPECT_EQ(calls[calls.size() - 2]["scalars"][0], 0x4F524C01u);
  EXPECT_EQ(QueueMappings(), 0);
  EXPECT_EQ(calls.back()["method"], 1);
}

// Disconnect waits 100 ms in all for a listener that does not end; the kernel
// calls around that wait take a few milliseconds here. What it must never
// reach is the two waits of 100 ms each that it once made one after the other.
// A loaded machine can stretch any one run, so the bound is checked on the
// fastest of several runs; a single run only has to end at all.
constexpr long kDisconnectBoundMs = 100 + 70;
constexpr long kDisconnectEndsMs = 2000;

TEST_F(UserClientTest, DisconnectEndsAListenerThatIgnoresTheDriver) {
  const int threads = ThreadCount();
  ASSERT_EQ(fClient->Connect("CorvaneUsbOrletUserClientDevice", DeafListener), kIOReturnSuccess);
  ASSERT_EQ(ThreadCount(), threads + 1);
  ASSERT_TRUE(QueueIsMapped());
  const auto start = Clock::now();
  EXPECT_EQ(fClient->Disconnect(), kIOReturnSuccess);
  const long took = Millis(Clock::now() - start);
  EXPECT_GE(took, 99);  // it gave the driver its time
  EXPECT_LT(took, kDisconnectEndsMs);
  EXPECT_TRUE(ThreadsBackTo(threads));
  EXPECT_EQ(fClient->GetConnection(), 0u);
  EXPECT_EQ(OpenConnections(), 0u);
  EXPECT_EQ(QueueMappings(), 0);  // unmapped although the connection had closed first
  // Close reached the driver, after the end-listener message.
  const nlohmann::json calls = Calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[calls.size() - 2]["method"], 6);
  EXPECT_EQ(calls.back()["method"], 1);
  EXPECT_EQ(calls.back()["result"], 0);
}

TEST_F(UserClientTest, ADriverThatNeverEndsTheListenerStillGetsCloseAfterTheListenerEnded) {
  // Only the methods the contract names: the end-listener message is
  // accepted and nothing is posted.
  Sim().Fault(Device(), "ignore-end-listeners");
  const int threads = ThreadCount();
  long fastest = kDisconnectEndsMs;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(ConnectListening(), kIOReturnSuccess);
    ASSERT_TRUE(QueueIsMapped());
    const auto start = Clock::now();
    EXPECT_EQ(fClient->Disconnect(), kIOReturnSuccess);
    const long took = Millis(Clock::now() - start);
    EXPECT_GE(took, 99);
    EXPECT_LT(took, kDisconnectEndsMs);
    fastest = std::min(fastest, took);
    EXPECT_TRUE(ThreadsBackTo(threads));
    EXPECT_EQ(QueueMappings(), 0);
    EXPECT_EQ(OpenConnections(), 0u);
    const nlohmann::json calls = Calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[calls.size() - 2]["method"], 6);
    EXPECT_EQ(calls.back()["method"], 1);
    EXPECT_EQ(calls.back()["result"], 0);  // sent while the connection was open
  }
  EXPECT_LT(fastest, kDisconnectBoundMs);
}

TEST_F(UserClientTest, ACorruptQueueEndsTheListenerAndDisconnectStillCloses) {
  const int threads = ThreadCount();
  ASSERT_EQ(ConnectListening(), kIOReturnSuccess);
  ASSERT_TRUE(QueueIsMapped());
  Sim().Fault(Device(), "corrupt-queue", "unaligned-head");
  // It neither spins on "data" that no dequeue delivers nor waits for ever.
  EXPECT_TRUE(ThreadsBackTo(threads));
  EXPECT_EQ(QueueMappings(), 0);
  const auto start = Clock::now();
  EXPECT_EQ(fClient->Disconnect(), kIOReturnSuccess);
  EXPECT_LT(Millis(Clock::now() - start), 1000);
  EXPECT_EQ(Calls().back()["method"], 1);
  EXPECT_EQ(OpenConnections(), 0u);
}

TEST_F(UserClientTest, ListenerEndsWhenTheDeviceGoesAway) {
  const int threads = ThreadCount();
  ASSERT_EQ(ConnectListening(), kIOReturnSuccess);
  ASSERT_TRUE(QueueIsMapped());
  Sim().Unplug(Device());
  EXPECT_TRUE(ThreadsBackTo(threads));
  EXPECT_EQ(QueueMappings(), 0);
  const auto start = Clock::now();
  (void)fClient->Disconnect();
  EXPECT_LT(Millis(Clock::now() - start), 1000);
  EXPECT_EQ(fClient->GetConnection(), 0u);
}

TEST_F(UserClientTest, ListenerEndsWhenTheKernelDies) {
  const int threads = ThreadCount();
  ASSERT_EQ(ConnectListening(), kIOReturnSuccess);
  ASSERT_TRUE(QueueIsMapped());
  Sim().Kill(SIGKILL);
  EXPECT_TRUE(ThreadsBackTo(threads));
  EXPECT_EQ(QueueMappings(), 0);
  const auto start = Clock::now();
  (void)fClient->Disconnect();
  EXPECT_LT(Millis(Clock::now() - start), 1000);
  EXPECT_FALSE(fClient->HasListenerThread());
}

TEST_F(UserClientTest, DisconnectFromAStoppedKernelTakesOneReplyTimeout) {
  constexpr int kReplyTimeoutMs = 300;
  IOKitStandInSetReplyTimeout(kReplyTimeoutMs);
  const int threads = ThreadCount();
  ASSERT_EQ(ConnectListening(), kIOReturnSuccess);
  ASSERT_TRUE(QueueIsMapped());
  ASSERT_EQ(::kill(Sim().Pid(), SIGSTOP), 0);
  const auto start = Clock::now();
  EXPECT_NE(fClient->Disconnect(), kIOReturnSuccess);  // the kernel never answered
  const long took = Millis(Clock::now() - start);
  ::kill(Sim().Pid(), SIGCONT);
  IOKitStandInSetReplyTimeout(0);
  // The end-listener message times out once; the listener's wait, its unmap,
  // Close and the close then end without the kernel.
  EXPECT_LT(took, kReplyTimeoutMs + 100 + 250);
  EXPECT_TRUE(ThreadsBackTo(threads));
  EXPECT_EQ(QueueMappings(), 0);
  EXPECT_EQ(fClient->GetConnection(), 0u);
  // The resumed kernel sees the connection gone.
  EXPECT_TRUE(WaitFor([&] { return OpenConnections() == 0; }));
}

TEST_F(UserClientTest, ReconnectingReplacesTheConnectionAndItsListener) {
  const int threads = ThreadCount();
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(ConnectListening(), kIOReturnSuccess);
    EXPECT_TRUE(ThreadsBackTo(threads + 1));  // the earlier listener is gone
    EXPECT_EQ(OpenConnections(), 1u);
  }
  // A connection without a listener joins the earlier listener too.
  ASSERT_EQ(fClient->Connect("CorvaneUsbOrletUserClientDevice", nullptr), kIOReturnSuccess);
  EXPECT_TRUE(ThreadsBackTo(threads));
  EXPECT_EQ(OpenConnections(), 1u);
  EXPECT_EQ(fClient->Disconnect(), kIOReturnSuccess);
  EXPECT_EQ(OpenConnections(), 0u);
}

TEST_F(UserClientTest, DestroyingAConnectedClientEndsItsListener) {
  const int threads = ThreadCount();
  ASSERT_EQ(ConnectListening(), kIOReturnSuccess);
  fClient.reset();
  EXPECT_TRUE(ThreadsBackTo(threads));
  EXPECT_EQ(OpenConnections(), 0u);
}

TEST(UserClientCreation, NeedsAModel) {
  EXPECT_FALSE(CorvaneUsbOrletUserClient::initWithPreferences(nullptr));
}
