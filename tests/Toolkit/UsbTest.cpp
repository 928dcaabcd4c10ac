// The IOKit wrappers and USB re-enumeration against a private simulated
// kernel: outcomes, the open retries, teardown results, memory failures at
// every step, and exactly one release of the caller's device reference.
#include <CV/USB.h>
#include <OrletSimFixture.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using CarbonMemoryTesting::Operation;

namespace {

// The pause between open attempts, without waiting: counts the pauses and
// ends the simulated hold at the chosen one, as time passing would.
struct FakeClock {
  OrletSim* sim = nullptr;
  uint32_t device = 0;
  unsigned pauses = 0;
  unsigned releaseAtPause = 0;  // 0: never
  bool wrongLength = false;
};
FakeClock gClock;

void FakeSleep(unsigned seconds) {
  if (seconds != 1) gClock.wrongLength = true;
  ++gClock.pauses;
  if (gClock.pauses == gClock.releaseAtPause) {
    gClock.sim->Command({"hold", std::to_string(gClock.device), "0"});
  }
}

class UsbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CarbonMemoryTesting::ClearFaults();
    gClock = FakeClock{&fSim, 0, 0, 0, false};
  }
  void TearDown() override { CarbonMemoryTesting::ClearFaults(); }

  uint32_t Plug(const std::vector<std::string>& options = {}) {
    gClock.device = fSim.Plug(options);
    return gClock.device;
  }
  // The IOUSBDevice service now in the registry (one of them), with one
  // reference for the caller.
  static io_service_t FindDevice() {
    io_iterator_t it = 0;
    EXPECT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching("IOUSBDevice"), &it),
              KERN_SUCCESS);
    io_service_t s = IOIteratorNext(it);
    IOObjectRelease(it);
    EXPECT_NE(s, 0u);
    return s;
  }
  static uint64_t EntryID(io_service_t s) {
    uint64_t id = 0;
    EXPECT_EQ(IORegistryEntryGetRegistryEntryID(s, &id), KERN_SUCCESS);
    return id;
  }
  uint32_t Refs(uint32_t device, uint64_t entry) { return OrletSim::RefsOf(fSim.Show(device), entry); }

  OrletSim fSim;
};

TEST_F(UsbTest, DeviceOfAnotherDriverComesBackClaimedAsConfigured) {
  const uint32_t id = Plug({"--driver", "other", "--after-reenumerate", "primary"});
  io_service_t s = FindDevice();
  const uint64_t entry = EntryID(s);
  ASSERT_EQ(IOObjectRetain(s), KERN_SUCCESS);  // kept to count what the routine gives back
  ASSERT_EQ(Refs(id, entry), 2u);

  EXPECT_TRUE(CV_USB_ReEnumerateDevice(s));

  const auto shown = fSim.Show(id);
  EXPECT_EQ(shown["reenumerations"], 1);
  EXPECT_EQ(shown["driver"], "primary");
  EXPECT_NE(shown["registryEntryID"].get<uint64_t>(), entry);
  EXPECT_EQ(shown["usbOpen"], false);
  EXPECT_EQ(OrletSim::RefsOf(shown, entry), 1u) << "the routine must release exactly its one reference";
  IOObjectRelease(s);
}

TEST_F(UsbTest, DeviceZeroFailsAtOnce) { EXPECT_FALSE(CV_USB_ReEnumerateDevice(0)); }

// Every outcome of one call, and what each must leave behind: the device
// closed and exactly one of the two references released.
TEST_F(UsbTest, OutcomesReleaseExactlyOneReference) {
  struct Case {
    const char* name;
    std::vector<std::string> fault;  // fault NAME [ARG]
    bool hold;                       // held by another client for a minute
    unsigned releaseAtPause;         // the pause at which the hold ends, 0: never
    bool unplugFirst;
    bool result;
    unsigned pauses;
    int reenumerations;
  };
  const Case cases[] = {
      {"free device", {}, false, 0, false, true, 0, 1},
      {"held 3 s: opened on the fourth attempt", {}, true, 3, false, true, 3, 1},
      {"held beyond 10 s: 11 attempts", {}, true, 0, false, false, 10, 0},
      {"re-enumeration refused", {"reenumerate-fails"}, false, 0, false, false, 0, 0},
      {"teardown fails", {"destroy-plugin-fails", "0xE00002BC"}, false, 0, false, false, 0, 1},
      {"teardown answers not open", {"destroy-plugin-fails", "0xE00002CD"}, false, 0, false, true, 0, 1},
      {"teardown answers no device", {"destroy-plugin-fails", "0xE00002C0"}, false, 0, false, true, 0, 1},
      {"device vanishes after the open", {"vanish-after-open"}, false, 0, false, true, 0, 1},
      {"device unplugged before the call", {}, false, 0, true, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t id = Plug({"--driver", "other"});
    io_service_t s = FindDevice();
    const uint64_t entry = EntryID(s);
    IOObjectRetain(s);
    if (!c.fault.empty()) fSim.Fault(id, c.fault[0], c.fault.size() > 1 ? c.fault[1] : "");
    if (c.hold) fSim.Command({"hold", std::to_string(id), "60"});
    if (c.unplugFirst) fSim.Unplug(id);
    gClock.pauses = 0;
    gClock.releaseAtPause = c.releaseAtPause;

    EXPECT_EQ(CV::USB::ReEnumerateDevice(s, &FakeSleep), c.result);

    EXPECT_EQ(gClock.pauses, c.pauses);
    EXPECT_FALSE(gClock.wrongLength);
    const auto shown = fSim.Show(id);
    EXPECT_EQ(shown["reenumerations"], c.reenumerations);
    EXPECT_EQ(shown["usbOpen"], false) << "the device was left open";
    EXPECT_EQ(OrletSim::RefsOf(shown, entry), 1u) << "not exactly one reference released";
    IOObjectRelease(s);
    if (!c.unplugFirst) fSim.Unplug(id);
  }
}

// Runs out of memory at each allocation or growth in turn: every such call
// fails without re-enumerating, leaks no block, and gives back the reference.
TEST_F(UsbTest, MemoryFailureAtEveryStepIsCleanedUp) {
  const uint32_t id = Plug({"--driver", "other"});
  for (Operation kind : {Operation::kAllocate, Operation::kGrow}) {
    bool succeeded = false;
    for (unsigned n = 1; n < 64 && !succeeded; ++n) {
      SCOPED_TRACE("operation kind " + std::to_string(static_cast<int>(kind)) + ", failure " +
                   std::to_string(n));
      io_service_t s = FindDevice();
      const uint64_t entry = EntryID(s);
      IOObjectRetain(s);
      const int before = fSim.Show(id)["reenumerations"];
      const long liveBlocks = CarbonMemoryTesting::LiveHandleCount();
      CarbonMemoryTesting::FailNth(kind, n);

      const bool result = CV::USB::ReEnumerateDevice(s, &FakeSleep);

      const bool fired = !CarbonMemoryTesting::FaultPending();
      CarbonMemoryTesting::ClearFaults();
      EXPECT_EQ(result, !fired);
      succeeded = !fired;
      const auto shown = fSim.Show(id);
      EXPECT_EQ(shown["reenumerations"].get<int>(), before + (fired ? 0 : 1));
      EXPECT_EQ(shown["usbOpen"], false);
      EXPECT_EQ(OrletSim::RefsOf(shown, entry), 1u);
      EXPECT_EQ(CarbonMemoryTesting::LiveHandleCount(), liveBlocks);
      IOObjectRelease(s);
    }
    EXPECT_TRUE(succeeded) << "the call never got past the injected failures";
  }
}

TEST_F(UsbTest, HeldDeviceIsReEnumeratedWithRealPauses) {
  const uint32_t id = Plug({"--driver", "other", "--after-reenumerate", "primary"});
  io_service_t s = FindDevice();
  fSim.Command({"hold", std::to_string(id), "2"});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(CV_USB_ReEnumerateDevice(s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  const auto shown = fSim.Show(id);
  EXPECT_EQ(shown["reenumerations"], 1);
  EXPECT_EQ(shown["driver"], "primary");
}

// --- the wrappers on their own ----------------------------------------------------

TEST_F(UsbTest, NullObjectIsRefused) {
  try {
    CV::IOObject object(0);
    FAIL() << "no throw";
  } catch (long code) {
    EXPECT_EQ(code, 1044L);
  }
}

TEST_F(UsbTest, GoneDeadMessageConcernsOnlyItsService) {
  CV::IOServiceGoneDeadCenter center;
  CV::IOServiceGoneDeadMessageRecipient a(0x1001, center), b(0x2002, center);
  center.DistributeMessage({0x1001}, 0);
  EXPECT_FALSE(a.ServiceIsAlive());
  EXPECT_TRUE(b.ServiceIsAlive());
  a.AcquireNewService(0x3003);
  EXPECT_TRUE(a.ServiceIsAlive());
  b.AcquireNewService(0);
  EXPECT_FALSE(b.ServiceIsAlive());
}

// Notes the task's references on the service when it hears of its end.
class RefsAtMessage : public CV::IOServiceGoneDeadMessageRecipient {
 public:
  using IOServiceGoneDeadMessageRecipient::IOServiceGoneDeadMessageRecipient;
  void ReceiveMessage(const CV::IOServiceGoneDeadMessage& m) override {
    fResult = IOObjectGetKernelRetainCount(m.fService, &fRefs);
    IOServiceGoneDeadMessageRecipient::ReceiveMessage(m);
  }
  kern_return_t fResult = -1;
  unsigned fRefs = 0;
};

TEST_F(UsbTest, ServiceAnnouncesItsEndOnlyWithTheLastReference) {
  Plug();
  io_service_t s = FindDevice();
  CV::IOServiceGoneDeadCenter center;
  RefsAtMessage watcher(s, center);

  IOObjectRetain(s);
  { CV::IOService service(s, center); }  // one of two references
  std::uint64_t next = 0;
  center.GetNextMessageID(next);
  EXPECT_EQ(next, 1u) << "a message went out although a reference remains";
  EXPECT_TRUE(watcher.ServiceIsAlive());

  { CV::IOService service(s, center); }  // the last one
  EXPECT_FALSE(watcher.ServiceIsAlive());
  EXPECT_EQ(watcher.fResult, KERN_SUCCESS);
  EXPECT_EQ(watcher.fRefs, 1u) << "told after the reference was released";
  center.GetNextMessageID(next);
  EXPECT_EQ(next, 2u);
}

TEST_F(UsbTest, WrapperFailuresThrowTheirCodes) {
  const uint32_t id = Plug();
  io_service_t s = FindDevice();
  const uint64_t entry = EntryID(s);
  CV::IOServiceGoneDeadCenter center;
  CV::IOService service(s, center);
  {
    CV::ServicePlugInInterface plugIn(s, kIOUSBDeviceUserClientTypeID, center);
    // An interface the plug-in does not offer.
    try {
      CV::ServiceInterface<IOUSBDeviceStruct187> wrong(plugIn.GetSystemObject(), kIOUSBDeviceUserClientTypeID);
      FAIL() << "no throw";
    } catch (long code) {
      EXPECT_EQ(code, 1023L);
    }
    CV::USB::DeviceInterface device(plugIn.GetSystemObject());
    fSim.Command({"hold", std::to_string(id), "60"});
    gClock.pauses = 0;
    try {
      CV::USB::OpenDevice open(s, device.GetSystemObject(), center, &FakeSleep);
      FAIL() << "no throw";
    } catch (int code) {
      EXPECT_EQ(code, kIOReturnExclusiveAccess);
    }
    EXPECT_EQ(gClock.pauses, 10u);
    EXPECT_EQ(center.CountRecipients(), 1u) << "the failed open left its watcher registered";
  }
  // A plug-in of a type nobody offers.
  try {
    CV::ServicePlugInInterface plugIn(s, kIOUSBDeviceInterfaceID187, center);
    FAIL() << "no throw";
  } catch (int code) {
    EXPECT_EQ(code, kIOReturnUnsupported);
  }
  // A failed teardown is thrown from the destructor, with the service's
  // reference count as it was.
  fSim.Fault(id, "destroy-plugin-fails", "0xE00002BC");
  EXPECT_THROW(
      {
        CV::ServicePlugInInterface plugIn(s, kIOUSBDeviceUserClientTypeID, center);
      },
      int);
  EXPECT_EQ(Refs(id, entry), 1u);
  EXPECT_EQ(center.CountRecipients(), 0u);
}

TEST_F(UsbTest, OpenDeviceSkipsTheCloseOfAGoneService) {
  const uint32_t id = Plug();
  io_service_t s = FindDevice();
  CV::IOServiceGoneDeadCenter center, deviceCenter;
  CV::IOService service(s, center);
  CV::ServicePlugInInterface plugIn(s, kIOUSBDeviceUserClientTypeID, center);
  CV::USB::DeviceInterface device(plugIn.GetSystemObject());
  {
    CV::USB::OpenDevice open(s, device.GetSystemObject(), deviceCenter, &FakeSleep);
    EXPECT_EQ(fSim.Show(id)["usbOpen"], true);
    deviceCenter.DistributeMessage({s}, 0);
  }
  EXPECT_EQ(fSim.Show(id)["usbOpen"], true) << "closed a device reported gone";
  {
    CV::USB::OpenDevice open(s, device.GetSystemObject(), deviceCenter, &FakeSleep);  // already ours
  }
  EXPECT_EQ(fSim.Show(id)["usbOpen"], false);
}

}  // namespace
