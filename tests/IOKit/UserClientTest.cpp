// The Corvane driver's user client through both call forms, against a real
// simulated kernel.
#include <IOKit/IOKitLib.h>

#include <gtest/gtest.h>

#include <IOKit/IODataQueueClient.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "DriverContract.h"
#include "OrletSimFixture.h"

namespace {

// Calls the driver's user client and compares its replies with the simulator's record of what
// arrived. Provider finds the service, Open turns it into a connection, and the tests then call
// numbered methods with scalars or structures. Show supplies the other half of each check: levels,
// logged calls, records and messages as the device saw them. The notification test adds a mapped
// queue and a listener thread, which must end before the queue is unmapped. Configuration messages
// go to the provider itself, without a connection.
io_service_t Provider() {
  io_iterator_t it = 0;
  if (IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching("CorvaneUsbOrletUserClientDevice"), &it) !=
      KERN_SUCCESS)
    return 0;
  io_service_t s = IOIteratorNext(it);
  IOObjectRelease(it);
  return s;
}

// The provider's reference is released at once, because the connection does not depend on it. The
// result stays 0 if the open fails, so callers assert on it before they use it.
io_connect_t Open() {
  io_service_t s = Provider();
  io_connect_t c = 0;
  EXPECT_EQ(IOServiceOpen(s, mach_task_self(), 0, &c), KERN_SUCCESS);
  IOObjectRelease(s);
  return c;
}

// The library's record (Shared/DriverContract.h): what the kernel answers is
// judged against the library's reading, not a copy of its own.
using UcMsg = UcMsgData;

TEST(UserClient, PropertiesAndLevelsThroughThe64BitForm) {
  OrletSim sim;
  uint32_t id = sim.Plug({"--firmware", "0x0305"});
  io_connect_t c = Open();
  ASSERT_NE(c, 0u);
  ASSERT_EQ(IOConnectCallScalarMethod(c, 0, nullptr, 0, nullptr, nullptr), KERN_SUCCESS);
  // Property 1 returns the firmware version given to Plug. For 1004 the reply holds -656 as a
  // 32-bit pattern, 0x100000000 - 0x290 = 0xFFFFFD70, with the upper half of the 64-bit scalar
  // zero.
  struct Case {
    uint64_t property;
    uint64_t expected;
  } reads[] = {{1, 0x0305}, {1002, 0}, {1004, 0xFFFFFD70 /* -656 sign-extended to 32 bits */}, {1005, 0}};
  for (const auto& r : reads) {
    // A value that is in none of the rows, so a reply that was never written cannot pass.
    uint64_t out = 0xDEAD;
    // On the way in n is the room in out, on the way back the number of scalars written, so it is
    // set again for each read.
    uint32_t n = 1;
    ASSERT_EQ(IOConnectCallScalarMethod(c, 2, &r.property, 1, &out, &n), KERN_SUCCESS) << r.property;
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(out, r.expected) << r.property;
  }
  sim.Command({"stream", std::to_string(id), "48000"});
  uint64_t prop = 1005, out = 0;
  uint32_t n = 1;
  ASSERT_EQ(IOConnectCallScalarMethod(c, 2, &prop, 1, &out, &n), KERN_SUCCESS);
  EXPECT_EQ(out, 48000u);

  // A level of 40000 travels as the 32-bit pattern 0xFFFF9C40, widened
  // without sign extension; the device keeps its 16 bits.
  uint64_t set[2] = {1003, 0xFFFF9C40u};
  ASSERT_EQ(IOConnectCallScalarMethod(c, 3, set, 2, nullptr, nullptr), KERN_SUCCESS);
  auto shown = sim.Show(id);
  // The low 16 bits of the pattern are 0x9C40, which is 40000 unsigned and 40000 - 65536 = -25536
  // signed. Property 1003 is level index 1.
  EXPECT_EQ(shown["levels"][1].get<int>(), -25536);
  const auto& last = shown["calls"].back();
  EXPECT_EQ(last["method"], 3);
  EXPECT_EQ(last["form"], 64);
  // The upper 32 bits must be zero in what the driver received; a sign extension on the way would
  // have filled them with ones.
  EXPECT_EQ(last["scalars"][1].get<uint64_t>(), 0x00000000FFFF9C40u);

  // Levels at the device show up in the property read.
  sim.Command({"set-level", std::to_string(id), "0", "-12"});
  prop = 1002;
  ASSERT_EQ(IOConnectCallScalarMethod(c, 2, &prop, 1, &out, &n), KERN_SUCCESS);
  // The reply is a 32-bit pattern in a 64-bit scalar, so it has to be narrowed before it reads as
  // -12. Compared at full width it would be a large positive number.
  EXPECT_EQ(static_cast<int32_t>(out), -12);
  EXPECT_EQ(IOServiceClose(c), KERN_SUCCESS);
}

TEST(UserClient, The32BitFormsCarryNoSignExtension) {
  OrletSim sim;
  uint32_t id = sim.Plug();
  io_connect_t c = Open();
  ASSERT_NE(c, 0u);
  // The numbers after the selector are the counts of inputs and outputs, and the scalars follow as
  // plain ints. This int is negative, so a careless widening to 64 bits would give
  // 0xFFFFFFFFFFFF9C40, which the check of the logged call below would catch.
  ASSERT_EQ(IOConnectMethodScalarIScalarO(c, 3, 2, 0, 1002, static_cast<int>(0xFFFF9C40u)), KERN_SUCCESS);
  int value = 0;
  ASSERT_EQ(IOConnectMethodScalarIScalarO(c, 2, 1, 1, 1002, &value), KERN_SUCCESS);
  // The device kept 0x9C40 as a signed 16-bit level. Reading extends the sign to 32 bits, which
  // gives the pattern that was sent.
  EXPECT_EQ(static_cast<uint32_t>(value), 0xFFFF9C40u);
  auto shown = sim.Show(id);
  const auto& calls = shown["calls"];
  ASSERT_GE(calls.size(), 2u);
  // The log holds this test's calls in order: the write is 0, the read is 1, and the record sent
  // below is 2. A call added in between shifts these indexes.
  EXPECT_EQ(calls[0]["form"], 32);
  EXPECT_EQ(calls[0]["scalars"][1].get<uint64_t>(), 0x00000000FFFF9C40u);

  // SetData: method 3 with one scalar and a 72-byte record; GetData gives it back.
  UcMsg in{{7}, 99, {}};
  ASSERT_EQ(IOConnectMethodScalarIStructureI(c, 3, 1, sizeof in, 5, &in), KERN_SUCCESS);
  UcMsg outRec{};
  // Holds the room on the way in and the bytes written on the way back, so it is set again before
  // the levels are read.
  IOByteCount size = sizeof outRec;
  ASSERT_EQ(IOConnectMethodScalarIStructureO(c, 4, 1, &size, 5, &outRec), KERN_SUCCESS);
  EXPECT_EQ(size, 72u);
  EXPECT_EQ(outRec.header.type, 7u);
  EXPECT_EQ(outRec.value, 99u);
  shown = sim.Show(id);
  EXPECT_EQ(shown["calls"][2]["method"], 3);
  EXPECT_EQ(shown["calls"][2]["structureSize"], 72);
  EXPECT_EQ(shown["records"].back()["value"], 99);

  // The levels record, both ways.
  int16_t levels[3] = {-1, 2, -3};
  // Selector 1002 writes all three levels at once and 1001 reads them, as three 16-bit numbers or
  // 6 bytes. As a selector, 1002 has nothing to do with the property 1002 used above.
  ASSERT_EQ(IOConnectMethodScalarIStructureI(c, 1002, 0, sizeof levels, levels), KERN_SUCCESS);
  int16_t back[3] = {};
  size = sizeof back;
  ASSERT_EQ(IOConnectMethodScalarIStructureO(c, 1001, 0, &size, back), KERN_SUCCESS);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(std::memcmp(levels, back, 6), 0);
  shown = sim.Show(id);
  EXPECT_EQ(shown["levels"], nlohmann::json::array({-1, 2, -3}));
  IOServiceClose(c);
}

TEST(UserClient, WrongArgumentsAndUnknownMethodsAreRefused) {
  OrletSim sim;
  sim.Plug();
  io_connect_t c = Open();
  ASSERT_NE(c, 0u);
  uint64_t out = 0;
  uint32_t n = 1;
  // Each row breaks one thing: an unknown selector, an unknown property, a missing scalar, a
  // property that may not be written, records of 10 and 5 bytes where 72 and 6 fit, and a scalar
  // for a method that takes none.
  struct Case {
    uint32_t selector;
    std::vector<uint64_t> in;
    size_t structIn;
    IOReturn expected;
  } cases[] = {
      {77, {}, 0, kIOReturnUnsupported},          {2, {999}, 0, kIOReturnBadArgument},
      {2, {}, 0, kIOReturnBadArgument},           {3, {1, 5}, 0, kIOReturnNotPermitted},
      {3, {1}, 10, kIOReturnBadArgument},         {1002, {}, 5, kIOReturnBadArgument},
      {0, {1}, 0, kIOReturnBadArgument},
  };
  for (const auto& k : cases) {
    // Zeros are enough, since the size is what is wrong. Rows without a structure pass a null
    // pointer instead.
    char buf[72] = {};
    n = 1;
    EXPECT_EQ(IOConnectCallMethod(c, k.selector, k.in.data(), static_cast<uint32_t>(k.in.size()),
                                  k.structIn ? buf : nullptr, k.structIn, &out, &n, nullptr, nullptr),
              k.expected)
        << k.selector;
  }
  IOServiceClose(c);
}

TEST(UserClient, RefusedOpenUnpluggedDeviceAndClosedConnection) {
  OrletSim sim;
  uint32_t id = sim.Plug();
  sim.Fault(id, "refuse-open");
  // The fault does not touch IOServiceOpen; the connection is made and it is the call to method 0
  // that fails.
  io_connect_t c = Open();
  ASSERT_NE(c, 0u);
  EXPECT_NE(IOConnectCallScalarMethod(c, 0, nullptr, 0, nullptr, nullptr), KERN_SUCCESS);
  sim.Fault(id, "clear");
  // The same connection works once the fault is cleared, so a refused call does not spoil it.
  EXPECT_EQ(IOConnectCallScalarMethod(c, 0, nullptr, 0, nullptr, nullptr), KERN_SUCCESS);
  EXPECT_EQ(sim.Show(id)["connections"].size(), 1u);
  sim.Unplug(id);
  // The connection outlives the device: calls report that it has gone, but the close still
  // succeeds, once.
  EXPECT_EQ(IOConnectCallScalarMethod(c, 0, nullptr, 0, nullptr, nullptr), kIOReturnNoDevice);
  EXPECT_EQ(IOServiceClose(c), KERN_SUCCESS);
  EXPECT_NE(IOServiceClose(c), KERN_SUCCESS);
  EXPECT_NE(IOConnectCallScalarMethod(c, 0, nullptr, 0, nullptr, nullptr), KERN_SUCCESS);
}

TEST(UserClient, OnlyTheProviderOpensAndTakesMessages) {
  OrletSim sim;
  uint32_t id = sim.Plug();
  io_iterator_t it = 0;
  ASSERT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching("IOUSBDevice"), &it), KERN_SUCCESS);
  io_service_t dev = IOIteratorNext(it);
  IOObjectRelease(it);
  io_connect_t c = 0;
  EXPECT_NE(IOServiceOpen(dev, mach_task_self(), 0, &c), KERN_SUCCESS);
  EXPECT_EQ(c, 0u);
  io_service_t provider = Provider();
  // The last argument before the output is the connection type. The provider takes 0, as in Open,
  // and refuses 1.
  EXPECT_EQ(IOServiceOpen(provider, mach_task_self(), 1, &c), kIOReturnBadArgument);

  // A configuration message arrives whole.
  auto msg = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  int32_t seven = 7;
  auto num = CFNumberCreate(nullptr, kCFNumberSInt32Type, &seven);
  CFDictionarySetValue(msg, CFSTR("MessageId"), num);
  CFDictionarySetValue(msg, CFSTR("Label"), CFSTR("hello"));
  // The USB device node refuses the message that the provider takes next. The count of one message
  // below shows that the refused one was not recorded.
  EXPECT_NE(IORegistryEntrySetCFProperties(dev, msg), KERN_SUCCESS);
  ASSERT_EQ(IORegistryEntrySetCFProperties(provider, msg), KERN_SUCCESS);
  auto shown = sim.Show(id);
  ASSERT_EQ(shown["messages"].size(), 1u);
  EXPECT_EQ(shown["messages"][0], nlohmann::json({{"MessageId", 7}, {"Label", "hello"}}));
  sim.Unplug(id);
  EXPECT_NE(IORegistryEntrySetCFProperties(provider, msg), KERN_SUCCESS);
  IOObjectRelease(provider);
  IOObjectRelease(dev);
}

}  // namespace

namespace {

// The service's listener thread waits on the queue while its main thread
// calls the driver: calls from several threads share one connection safely.
TEST(UserClient, CallsFromSeveralThreadsWhileAListenerWaits) {
  OrletSim sim;
  uint32_t id = sim.Plug({"--firmware", "0x0421"});
  io_connect_t c = Open();
  ASSERT_NE(c, 0u);
  mach_port_t port = IODataQueueAllocateNotificationPort();
  ASSERT_EQ(IOConnectSetNotificationPort(c, 1, port, 0), KERN_SUCCESS);
  mach_vm_address_t address = 0;
  mach_vm_size_t size = 0;
  ASSERT_EQ(IOConnectMapMemory(c, 0, mach_task_self(), &address, &size, kIOMapAnywhere), KERN_SUCCESS);
  auto* queue = reinterpret_cast<IODataQueueMemory*>(address);
  // Runs until a message begins with the number 1 or the wait fails. That message is posted after
  // the callers have ended, so the listener is waiting while they work.
  std::thread listener([&] {
    uint32_t buf[1001];
    while (IODataQueueWaitForAvailableData(queue, port) == kIOReturnSuccess) {
      uint32_t n = sizeof buf;
      // The size is in bytes and was set to the room in buf; a message under 4 bytes would leave
      // buf[0] without a full number from the queue.
      if (IODataQueueDequeue(queue, buf, &n) == kIOReturnSuccess && n >= 4 && buf[0] == 1) break;
    }
  });
  // Four threads count into this, so it has to be atomic. The result is checked on the main thread
  // after they have joined.
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&] {
      // 800 reads in all over one connection, each with a known answer. A reply handed to the
      // wrong caller or mixed with another would show up here.
      for (int k = 0; k < 200; ++k) {
        uint64_t prop = 1, out = 0;
        uint32_t n = 1;
        if (IOConnectCallScalarMethod(c, 2, &prop, 1, &out, &n) != KERN_SUCCESS || out != 0x0421) ++wrong;
      }
    });
  for (auto& t : callers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // Wakes the listener with the number it ends on; without this the join below would wait forever.
  sim.Command({"post", std::to_string(id), "1"});
  listener.join();
  // Comes after the join, because the listener reads from this mapping.
  IOConnectUnmapMemory(c, 0, mach_task_self(), address);
  mach_port_destroy(mach_task_self(), port);
  IOServiceClose(c);
}

}  // namespace

namespace {

// Every property-list type survives the trip to the driver; anything else is refused.
TEST(UserClient, ConfigurationMessagesCarryEveryPropertyListType) {
  OrletSim sim;
  uint32_t id = sim.Plug();
  io_service_t provider = Provider();
  ASSERT_NE(provider, 0u);
  auto msg = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  // Too large for 32 bits, so it survives only if the number is carried as 64 bits.
  int64_t big = -5000000000;
  double real = 2.5;
  auto nBig = CFNumberCreate(nullptr, kCFNumberSInt64Type, &big);
  auto nReal = CFNumberCreate(nullptr, kCFNumberFloat64Type, &real);
  // Begins with a zero byte, so a transfer that treats the data as a C string would lose all of
  // it. The simulator shows the bytes as the hexadecimal text 00ff10.
  const UInt8 bytes[] = {0x00, 0xFF, 0x10};
  auto data = CFDataCreate(nullptr, bytes, sizeof bytes);
  // The literal is split before the e because a hexadecimal escape takes in all hex digits that
  // follow, and \x9Fe would be read as one escape.
  auto text = CFStringCreateWithCString(nullptr, "Gr\xC3\xBC\xC3\x9F" "e \"quoted\"", kCFStringEncodingUTF8);
  auto inner = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
  CFArrayAppendValue(inner, kCFBooleanTrue);
  CFArrayAppendValue(inner, nReal);
  auto nested = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CFDictionarySetValue(nested, CFSTR("list"), inner);
  CFDictionarySetValue(msg, CFSTR("big"), nBig);
  CFDictionarySetValue(msg, CFSTR("data"), data);
  CFDictionarySetValue(msg, CFSTR("text"), text);
  CFDictionarySetValue(msg, CFSTR("nested"), nested);
  CFDictionarySetValue(msg, CFSTR("off"), kCFBooleanFalse);
  ASSERT_EQ(IORegistryEntrySetCFProperties(provider, msg), KERN_SUCCESS);
  auto got = sim.Show(id)["messages"].at(0);
  EXPECT_EQ(got["big"].get<int64_t>(), big);
  EXPECT_EQ(got["data"], nlohmann::json({{"data", "00ff10"}}));
  EXPECT_EQ(got["text"].get<std::string>(), "Gr\xC3\xBC\xC3\x9F" "e \"quoted\"");
  EXPECT_EQ(got["nested"]["list"], nlohmann::json::array({true, 2.5}));
  EXPECT_EQ(got["off"], false);

  // Not a dictionary, or a value that is no property-list object.
  EXPECT_EQ(IORegistryEntrySetCFProperties(provider, CFSTR("just a string")), kIOReturnBadArgument);
  auto odd = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  // A run loop is a genuine Core Foundation object, so it can be stored in the dictionary, but it
  // has no property-list form and the send must fail.
  CFDictionarySetValue(odd, CFSTR("run loop"), CFRunLoopGetCurrent());
  EXPECT_EQ(IORegistryEntrySetCFProperties(provider, odd), kIOReturnBadArgument);
  // Still the one good message from above, so neither refused call reached the driver, not even in
  // part.
  EXPECT_EQ(sim.Show(id)["messages"].size(), 1u);
  IOObjectRelease(provider);
}

}  // namespace
