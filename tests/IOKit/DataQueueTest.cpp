// The driver's shared-memory data queue, its notification port, and the
// reader's checks of what the kernel wrote.
#include <IOKit/IODataQueueClient.h>
#include <IOKit/IOKitStandIn.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "KernelWire.h"
#include "OrletSimFixture.h"

namespace {

struct Queue {
  io_connect_t connection = 0;
  mach_port_t port = 0;
  IODataQueueMemory* memory = nullptr;
  mach_vm_size_t size = 0;
};

Queue OpenQueue() {
  Queue q;
  io_iterator_t it = 0;
  EXPECT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching("CorvaneUsbOrletUserClientDevice"), &it),
            KERN_SUCCESS);
  io_service_t s = IOIteratorNext(it);
  IOObjectRelease(it);
  EXPECT_EQ(IOServiceOpen(s, mach_task_self(), 0, &q.connection), KERN_SUCCESS);
  IOObjectRelease(s);
  q.port = IODataQueueAllocateNotificationPort();
  EXPECT_NE(q.port, 0u);
  EXPECT_EQ(IOConnectSetNotificationPort(q.connection, 1, q.port, 0), KERN_SUCCESS);
  mach_vm_address_t address = 0;
  EXPECT_EQ(IOConnectMapMemory(q.connection, 0, mach_task_self(), &address, &q.size, kIOMapAnywhere), KERN_SUCCESS);
  q.memory = reinterpret_cast<IODataQueueMemory*>(address);
  return q;
}

void CloseQueue(Queue& q) {
  EXPECT_EQ(IOConnectUnmapMemory(q.connection, 0, mach_task_self(), reinterpret_cast<mach_vm_address_t>(q.memory)),
            KERN_SUCCESS);
  mach_port_destroy(mach_task_self(), q.port);
  IOServiceClose(q.connection);
}

TEST(DataQueue, EntriesArriveInOrderAndATooLargeOneStays) {
  OrletSim sim;
  std::string id = std::to_string(sim.Plug());
  Queue q = OpenQueue();
  ASSERT_NE(q.memory, nullptr);
  EXPECT_GE(q.size, 4004u);
  uint32_t buf[1001];
  uint32_t size = sizeof buf;
  EXPECT_EQ(IODataQueueDequeue(q.memory, buf, &size), kIOReturnUnderrun);
  EXPECT_FALSE(IODataQueueDataAvailable(q.memory));

  sim.Command({"post", id, "5", "50"});
  sim.Command({"post", id, "6", "60", "--size", "3"});
  ASSERT_EQ(IODataQueueWaitForAvailableData(q.memory, q.port), kIOReturnSuccess);
  size = sizeof buf;
  ASSERT_EQ(IODataQueueDequeue(q.memory, buf, &size), kIOReturnSuccess);
  EXPECT_EQ(size, 72u);
  EXPECT_EQ(buf[0], 5u);
  EXPECT_EQ(buf[1], 50u);

  // A buffer too small for the head entry leaves it in place and says how big it is.
  uint8_t small[2];
  size = sizeof small;
  EXPECT_EQ(IODataQueueDequeue(q.memory, small, &size), kIOReturnNoSpace);
  EXPECT_EQ(size, 3u);
  ASSERT_NE(IODataQueuePeek(q.memory), nullptr);
  EXPECT_EQ(IODataQueuePeek(q.memory)->size, 3u);
  size = sizeof buf;
  ASSERT_EQ(IODataQueueDequeue(q.memory, buf, &size), kIOReturnSuccess);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(buf)[0], 6u);
  EXPECT_EQ(IODataQueueDequeue(q.memory, buf, &size), kIOReturnUnderrun);

  // One byte more than the listener's 4004-byte buffer.
  sim.Command({"post", id, "2", "--size", "4005"});
  ASSERT_EQ(IODataQueueWaitForAvailableData(q.memory, q.port), kIOReturnSuccess);
  size = sizeof buf;
  EXPECT_EQ(IODataQueueDequeue(q.memory, buf, &size), kIOReturnNoSpace);
  EXPECT_EQ(size, 4005u);
  CloseQueue(q);
}

TEST(DataQueue, WrapsAroundTheEndOfTheQueue) {
  OrletSim sim;
  uint32_t dev = sim.Plug();
  std::string id = std::to_string(dev);
  sim.Fault(dev, "short-queue", "212");  // room for two 72-byte entries and a bit
  Queue q = OpenQueue();
  EXPECT_EQ(q.size, 212u);
  uint32_t buf[32];
  for (uint32_t round = 0; round < 10; ++round) {
    sim.Command({"post", id, std::to_string(round), std::to_string(round * 10)});
    uint32_t size = sizeof buf;
    ASSERT_EQ(IODataQueueDequeue(q.memory, buf, &size), kIOReturnSuccess) << round;
    EXPECT_EQ(buf[0], round);
    EXPECT_EQ(buf[1], round * 10);
  }
  CloseQueue(q);
}

TEST(DataQueue, WaitEndsWhenTheConnectionCloses) {
  OrletSim sim;
  sim.Plug();
  Queue q = OpenQueue();
  auto waiter = std::async(std::launch::async, [&] { return IODataQueueWaitForAvailableData(q.memory, q.port); });
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_EQ(IOServiceClose(q.connection), KERN_SUCCESS);
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_NE(waiter.get(), kIOReturnSuccess);
  IOConnectUnmapMemory(q.connection, 0, mach_task_self(), reinterpret_cast<mach_vm_address_t>(q.memory));
  mach_port_destroy(mach_task_self(), q.port);
}

TEST(DataQueue, ACorruptHeaderEndsTheWaitAndNothingCanBeRead) {
  for (const char* kind : {"unaligned-head", "head-past-end", "tail-past-end", "size-past-mapping"}) {
    SCOPED_TRACE(kind);
    OrletSim sim;
    const uint32_t dev = sim.Plug();
    Queue q = OpenQueue();
    auto waiter = std::async(std::launch::async, [&] { return IODataQueueWaitForAvailableData(q.memory, q.port); });
    sim.Fault(dev, "corrupt-queue", kind);
    // Not data, and not a wait that lasts for ever: a queue that cannot be
    // read is an error at once, so no reader loops on it.
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(waiter.get(), kIOReturnError);
    EXPECT_FALSE(IODataQueueDataAvailable(q.memory));
    EXPECT_EQ(IODataQueuePeek(q.memory), nullptr);
    uint8_t out[128];
    uint32_t size = sizeof out;
    EXPECT_NE(IODataQueueDequeue(q.memory, out, &size), kIOReturnSuccess);
    EXPECT_EQ(IODataQueueWaitForAvailableData(q.memory, q.port), kIOReturnError);
    CloseQueue(q);
  }
}

TEST(DataQueue, AClosedPortEndsTheWaitWhateverTheQueueHolds) {
  OrletSim sim;
  sim.Plug();
  Queue q = OpenQueue();
  // Memory that the kernel does not own, and that claims data it cannot
  // deliver; the port dies under the waiter.
  std::vector<uint32_t> memory(3 + 16, 0);
  auto* broken = reinterpret_cast<IODataQueueMemory*>(memory.data());
  IODataQueueStandInRegisterMemory(memory.data(), memory.size() * 4);
  broken->queueSize = 64;
  auto waiter = std::async(std::launch::async, [&] { return IODataQueueWaitForAvailableData(broken, q.port); });
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);  // empty: it waits
  broken->head = 2;  // unaligned, and unequal to the tail: "data" nobody can read
  mach_port_destroy(mach_task_self(), q.port);
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_NE(waiter.get(), kIOReturnSuccess);
  IODataQueueStandInUnregisterMemory(memory.data());
  IOConnectUnmapMemory(q.connection, 0, mach_task_self(), reinterpret_cast<mach_vm_address_t>(q.memory));
  IOServiceClose(q.connection);
}

TEST(DataQueue, UnplugAndTheEndMessagePostAType1Entry) {
  struct Case {
    bool unplug;
  } cases[] = {{false}, {true}};
  for (const auto& c : cases) {
    OrletSim sim;
    uint32_t dev = sim.Plug();
    Queue q = OpenQueue();
    auto listener = std::async(std::launch::async, [&] {
      uint32_t buf[1001];
      for (;;) {
        IOReturn r = IODataQueueWaitForAvailableData(q.memory, q.port);
        if (r != kIOReturnSuccess) return r;
        uint32_t size = sizeof buf;
        if (IODataQueueDequeue(q.memory, buf, &size) == kIOReturnSuccess && size >= 4 && buf[0] == 1)
          return kIOReturnSuccess;
      }
    });
    if (c.unplug) {
      sim.Unplug(dev);
    } else {
      uint64_t message = 0x4F524C01;  // the simulated driver's "end listeners" message
      ASSERT_EQ(IOConnectCallScalarMethod(q.connection, 6, &message, 1, nullptr, nullptr), KERN_SUCCESS);
    }
    ASSERT_EQ(listener.wait_for(std::chrono::seconds(5)), std::future_status::ready) << c.unplug;
    EXPECT_EQ(listener.get(), kIOReturnSuccess) << c.unplug;
    CloseQueue(q);
  }
}

TEST(DataQueue, GarbageInTheSharedMemoryNeverLeadsOutside) {
  // The fields a kernel could corrupt, each on its own; the reader must
  // refuse or stay inside the queue, and never report success with a size
  // that does not fit the queue.
  struct Case {
    uint32_t queueSize, head, tail, entrySize;
  } cases[] = {
      {0xFFFFFFF0u, 0, 8, 4},  // queue larger than the mapping
      {256, 300, 8, 4},        // head past the end
      {256, 0, 900, 4},        // tail past the end
      {256, 0, 8, 0xFFFFFFF0u},  // entry larger than the queue
      {256, 252, 8, 4},        // header does not fit at the end: wraps to 0
      {256, 0, 8, 0},          // zero-size entry
      {4, 0, 4, 4},            // tiny queue
  };
  for (const auto& c : cases) {
    std::vector<uint32_t> memory(3 + 64 + 16, 0xA5A5A5A5u);  // 256 bytes of entries
    auto* q = reinterpret_cast<IODataQueueMemory*>(memory.data());
    IODataQueueStandInRegisterMemory(memory.data(), 12 + 256);
    q->queueSize = c.queueSize;
    q->head = c.head;
    q->tail = c.tail;
    memory[3] = c.entrySize;
    uint8_t out[512];
    uint32_t size = sizeof out;
    IOReturn r = IODataQueueDequeue(q, out, &size);
    if (r == kIOReturnSuccess) {
      EXPECT_LE(size, 256u - 4u);
    }
    IODataQueueStandInUnregisterMemory(memory.data());
  }
  // Memory the stand-in cannot bound is refused outright.
  uint32_t stray[8] = {16, 0, 8, 4};
  uint32_t size = 4;
  uint32_t out[4];
  EXPECT_NE(IODataQueueDequeue(reinterpret_cast<IODataQueueMemory*>(stray), out, &size), kIOReturnSuccess);
}

TEST(DataQueue, ShortQueueIsMappedAtTheSizeAsked) {
  OrletSim sim;
  uint32_t dev = sim.Plug();
  sim.Fault(dev, "short-queue", "4003");
  Queue q = OpenQueue();
  EXPECT_EQ(q.size, 4003u);
  EXPECT_EQ(q.memory->queueSize, 4003u - DATA_QUEUE_MEMORY_HEADER_SIZE);
  CloseQueue(q);
}

}  // namespace

namespace {

TEST(DataQueue, EntriesPostedBeforeTheMappingWaitAndTheKernelSeesTheClientLetGo) {
  OrletSim sim;
  uint32_t dev = sim.Plug();
  std::string id = std::to_string(dev);
  io_iterator_t it = 0;
  ASSERT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching("CorvaneUsbOrletUserClientDevice"), &it),
            KERN_SUCCESS);
  io_service_t s = IOIteratorNext(it);
  IOObjectRelease(it);
  io_connect_t c = 0;
  ASSERT_EQ(IOServiceOpen(s, mach_task_self(), 0, &c), KERN_SUCCESS);
  IOObjectRelease(s);
  // Posted while nobody has mapped the queue or given a port yet.
  sim.Command({"post", id, "9", "90"});
  mach_port_t port = IODataQueueAllocateNotificationPort();
  ASSERT_EQ(IOConnectSetNotificationPort(c, 1, port, 0), KERN_SUCCESS);
  mach_vm_address_t address = 0;
  mach_vm_size_t size = 0;
  ASSERT_EQ(IOConnectMapMemory(c, 0, mach_task_self(), &address, &size, kIOMapAnywhere), KERN_SUCCESS);
  auto* q = reinterpret_cast<IODataQueueMemory*>(address);
  auto connection = [&] { return sim.Show(dev)["connections"][0]; };
  EXPECT_TRUE(connection()["queueMapped"]);
  EXPECT_TRUE(connection()["notificationPort"]);
  ASSERT_EQ(IODataQueueWaitForAvailableData(q, port), kIOReturnSuccess);
  uint32_t buf[32];
  uint32_t n = sizeof buf;
  ASSERT_EQ(IODataQueueDequeue(q, buf, &n), kIOReturnSuccess);
  EXPECT_EQ(buf[0], 9u);
  EXPECT_EQ(buf[1], 90u);

  EXPECT_EQ(IOConnectUnmapMemory(c, 0, mach_task_self(), address), KERN_SUCCESS);
  EXPECT_NE(IOConnectUnmapMemory(c, 0, mach_task_self(), address), KERN_SUCCESS);
  EXPECT_EQ(mach_port_destroy(mach_task_self(), port), KERN_SUCCESS);
  EXPECT_FALSE(connection()["queueMapped"]);
  EXPECT_FALSE(connection()["notificationPort"]);
  IOServiceClose(c);
}

}  // namespace

namespace {

TEST(DataQueue, SetUpRefusesWrongTypesPortsAndConnections) {
  OrletSim sim;
  sim.Plug();
  Queue q = OpenQueue();
  mach_port_t spare = IODataQueueAllocateNotificationPort();
  mach_vm_address_t address = 0;
  mach_vm_size_t size = 0;
  EXPECT_NE(IOConnectSetNotificationPort(q.connection, 2, spare, 0), KERN_SUCCESS);      // type 1 only
  EXPECT_NE(IOConnectSetNotificationPort(q.connection, 1, 0x7E7E7E7E, 0), KERN_SUCCESS);  // no such port
  EXPECT_NE(IOConnectSetNotificationPort(q.connection, 1, q.port, 0), KERN_SUCCESS);      // already given away
  EXPECT_EQ(IOConnectSetNotificationPort(q.connection, 1, spare, 0), KERN_SUCCESS);       // a refusal left it usable
  EXPECT_NE(IOConnectMapMemory(q.connection, 1, mach_task_self(), &address, &size, kIOMapAnywhere), KERN_SUCCESS);
  EXPECT_NE(IOConnectMapMemory(0x12345678, 0, mach_task_self(), &address, &size, kIOMapAnywhere), KERN_SUCCESS);
  EXPECT_NE(IOConnectUnmapMemory(q.connection, 0, mach_task_self(), 0x1000), KERN_SUCCESS);
  EXPECT_EQ(IODataQueueWaitForAvailableData(q.memory, 0x7E7E7E7E), kIOReturnBadArgument);
  mach_port_urefs_t refs = 0;
  EXPECT_EQ(mach_port_get_refs(mach_task_self(), spare, MACH_PORT_RIGHT_RECEIVE, &refs), KERN_SUCCESS);
  EXPECT_EQ(refs, 1u);
  EXPECT_EQ(mach_port_destroy(mach_task_self(), spare), KERN_SUCCESS);
  EXPECT_EQ(mach_port_destroy(mach_task_self(), spare), KERN_INVALID_NAME);
  CloseQueue(q);
}

}  // namespace

namespace {

// Queues are made ahead of the opens that take them: each connection still
// gets a fresh queue of its own, whether opened one after another, after
// another was closed, or with a short queue asked for in between.
TEST(DataQueue, EveryConnectionHasAFreshQueueOfItsOwn) {
  OrletSim sim;
  const std::string id = std::to_string(sim.Plug());
  auto endMessage = [](const Queue& q) {
    uint64_t message = 0x4F524C01;  // makes the driver post a type 1 entry to this queue
    EXPECT_EQ(IOConnectCallScalarMethod(q.connection, 6, &message, 1, nullptr, nullptr), KERN_SUCCESS);
  };
  auto entries = [](const Queue& q) {
    int n = 0;
    uint32_t buf[32];
    for (uint32_t size = sizeof buf; IODataQueueDequeue(q.memory, buf, &size) == kIOReturnSuccess; size = sizeof buf)
      ++n;
    return n;
  };
  Queue a = OpenQueue();
  Queue b = OpenQueue();
  ASSERT_NE(a.memory, nullptr);
  ASSERT_NE(b.memory, nullptr);
  EXPECT_EQ(a.size, 12u + 65536u);
  EXPECT_EQ(b.size, 12u + 65536u);
  endMessage(a);
  endMessage(a);
  EXPECT_EQ(entries(b), 0);
  EXPECT_EQ(entries(a), 2);
  endMessage(b);
  CloseQueue(a);
  Queue c = OpenQueue();
  ASSERT_NE(c.memory, nullptr);
  EXPECT_EQ(entries(c), 0);
  EXPECT_EQ(entries(b), 1);
  sim.Fault(std::stoul(id), "short-queue", "64");
  Queue shortQueue = OpenQueue();
  EXPECT_EQ(shortQueue.size, 64u);
  sim.Command({"fault", id, "clear"});
  Queue d = OpenQueue();
  EXPECT_EQ(d.size, 12u + 65536u);
  endMessage(d);
  EXPECT_EQ(entries(c), 0);
  EXPECT_EQ(entries(shortQueue), 0);
  EXPECT_EQ(entries(d), 1);
  for (Queue* q : {&b, &c, &shortQueue, &d}) CloseQueue(*q);
}

}  // namespace
