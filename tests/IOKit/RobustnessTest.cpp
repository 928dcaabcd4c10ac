// Bad frames to the kernel, a kernel that dies or is absent: errors, never a
// crash or a hang, on either side.
#include <IOKit/IODataQueueClient.h>
#include <IOKit/IOKitStandIn.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <future>
#include <sys/socket.h>
#include <unistd.h>

#include "KernelWire.h"
#include "EnvGuard.h"
#include "OrletSimFixture.h"
#include "TempDir.h"

namespace {

using kernelwire::Fd;

// Sends broken input to the simulated kernel, or takes the kernel away, and checks how the other
// side reacts. Raw packets are put together from Frame and U32 and sent by ClosedAfter over a
// connection of their own, past the IOKit calls. Frame puts a four-byte length in host byte order
// before the body and does not count itself, so a four-byte body gives eight bytes. The remaining
// tests use the normal calls while the kernel dies, is stopped or was never there, and measure
// time where a hang is the risk.
std::string Frame(const std::string& body) {
  std::string f(4, '\0');
  uint32_t n = static_cast<uint32_t>(body.size());
  std::memcpy(f.data(), &n, 4);
  return f + body;
}

// Gives the four bytes of the value in host byte order, the form used for opcodes, lengths and
// number fields.
std::string U32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// True when the kernel closed the connection after the packet.
bool ClosedAfter(const std::string& path, const std::string& packet, bool withDescriptor = false) {
  Fd s(kernelwire::ConnectTo(path));
  if (!s) return false;
  // Limits the wait for the answer. If the kernel keeps the connection open and stays silent, recv
  // fails after five seconds and the result is false instead of a hang.
  timeval tv{5, 0};
  setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // The cast is needed because iovec has no const pointer; sendmsg only reads from it.
  iovec iov{const_cast<char*>(packet.data()), packet.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  // CMSG_FIRSTHDR treats this buffer as a cmsghdr, so it needs that type's alignment. CMSG_SPACE
  // includes the padding for one descriptor.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  int fds[2];
  // Attaches the read end of a pipe to the packet, as a descriptor that the request does not call
  // for.
  if (withDescriptor) {
    if (pipe(fds) < 0) return false;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fds[0], sizeof(int));
  }
  if (sendmsg(s.get(), &msg, MSG_NOSIGNAL) < 0) return false;
  if (withDescriptor) {
    // The message carries its own reference to the pipe end once it is sent, so both local ends
    // can be closed before the answer is read.
    close(fds[0]);
    close(fds[1]);
  }
  char buf[64];
  // Zero means that the peer closed the connection. A reply gives a positive count and a timeout
  // gives -1, and both count as not closed.
  return recv(s.get(), buf, sizeof buf, 0) == 0;
}

TEST(Robustness, MalformedFramesCloseOnlyThatClient) {
  OrletSim sim;
  uint32_t id = sim.Plug();
  const std::string ping = U32(static_cast<uint32_t>(kernelwire::Op::kPing));
  // Where the length itself is wrong the packet is built by hand, since Frame would write the
  // right one: ping is 4 bytes, and the prefix claims 100 or 1. The other malformed bodies go
  // through Frame, so their length is correct and the fault lies further inside.
  struct Case {
    const char* what;
    std::string packet;
    bool descriptor;
  } cases[] = {
      {"empty", "", false},
      {"short length", "\x01\x02", false},
      {"length larger than the packet", U32(100) + ping, false},
      {"length smaller than the packet", U32(1) + ping, false},
      {"unknown opcode", Frame(U32(0xFFFF)), false},
      {"zero opcode", Frame(U32(0)), false},
      {"truncated field", Frame(U32(static_cast<uint32_t>(kernelwire::Op::kRetain)) + "\x01"), false},
      {"trailing bytes", Frame(ping + "junk"), false},
      {"string longer than the frame", Frame(U32(static_cast<uint32_t>(kernelwire::Op::kGetMatching)) + U32(0x7FFFFFFF)), false},
      {"descriptor nobody asked for", Frame(ping), true},
      {"oversized", std::string(kernelwire::kMaxFrame + 16, 'x'), false},
      {"deep value", Frame(U32(static_cast<uint32_t>(kernelwire::Op::kSetProperties)) + U32(4) +
                           std::string(200, '\x07') + U32(1)), false},
  };
  for (const auto& c : cases) EXPECT_TRUE(ClosedAfter(sim.SocketPath(), c.packet, c.descriptor)) << c.what;
  // The kernel is alive and serves the next client.
  EXPECT_TRUE(sim.Running());
  // The device plugged in before the bad packets must still be there, which a restarted or emptied
  // kernel would not show.
  EXPECT_EQ(sim.Show(id)["id"], id);
  io_iterator_t it = 0;
  EXPECT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching("IOUSBDevice"), &it), KERN_SUCCESS);
  io_object_t o = IOIteratorNext(it);
  EXPECT_NE(o, 0u);
  IOObjectRelease(o);
  IOObjectRelease(it);
}

TEST(Robustness, KernelThatDiesMidCallGivesAnErrorAtOnce) {
  std::signal(SIGPIPE, SIG_DFL);  // the stand-in must not rely on SIGPIPE being ignored
  OrletSim sim;
  uint32_t id = sim.Plug();
  io_iterator_t it = 0;
  ASSERT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching("CorvaneUsbOrletUserClientDevice"), &it),
            KERN_SUCCESS);
  io_service_t provider = IOIteratorNext(it);
  io_connect_t c = 0;
  ASSERT_EQ(IOServiceOpen(provider, mach_task_self(), 0, &c), KERN_SUCCESS);
  mach_port_t port = IODataQueueAllocateNotificationPort();
  ASSERT_EQ(IOConnectSetNotificationPort(c, 1, port, 0), KERN_SUCCESS);
  mach_vm_address_t address = 0;
  mach_vm_size_t size = 0;
  ASSERT_EQ(IOConnectMapMemory(c, 0, mach_task_self(), &address, &size, kIOMapAnywhere), KERN_SUCCESS);
  auto* queue = reinterpret_cast<IODataQueueMemory*>(address);
  // Blocks on the queue in a second thread, so the kernel's death has to wake a waiter as well as
  // fail a call. The lambda uses queue and port by reference, so both must stay usable until the
  // waiter has ended.
  auto waiter = std::async(std::launch::async, [&] { return IODataQueueWaitForAvailableData(queue, port); });

  // Armed only now, after the connection, the port and the mapping are set up, because the kernel
  // dies on the driver call that follows.
  sim.Fault(id, "die-on-call");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(IOConnectCallScalarMethod(c, 0, nullptr, 0, nullptr, nullptr), kIOReturnNotResponding);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // Checked with a limit before get(), which would otherwise block without end if the waiter was
  // never woken.
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_NE(waiter.get(), kIOReturnSuccess);
  // Every later call fails at once too, whatever it is.
  EXPECT_NE(IOObjectRelease(provider), KERN_SUCCESS);
  EXPECT_EQ(IOIteratorNext(it), 0u);
  mach_port_t master;
  EXPECT_EQ(IOMasterPort(bootstrap_port, &master), MACH_SEND_INVALID_DEST);
  // Unmapping still succeeds without a kernel. It comes after the waiter has finished, since that
  // thread reads the mapped memory.
  EXPECT_EQ(IOConnectUnmapMemory(c, 0, mach_task_self(), address), KERN_SUCCESS);
  mach_port_destroy(mach_task_self(), port);
  sim.Kill(SIGKILL);
}

TEST(Robustness, StoppedKernelTimesOut) {
  OrletSim sim;
  sim.Plug();
  IOKitStandInSetReplyTimeout(300);
  mach_port_t master;
  // A call that succeeds before the stop, so the failure below comes from the kernel's silence and
  // not from a kernel that could not be reached.
  ASSERT_EQ(IOMasterPort(bootstrap_port, &master), KERN_SUCCESS);
  ::kill(sim.Pid(), SIGSTOP);
  auto start = std::chrono::steady_clock::now();
  io_iterator_t it = 0;
  EXPECT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching("IOUSBDevice"), &it),
            kIOReturnNotResponding);
  // The timeout was shortened at the start so that the failed call ends well inside this bound.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  ::kill(sim.Pid(), SIGCONT);
  IOKitStandInSetReplyTimeout(0);
  // A new connection works again.
  EXPECT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching("IOUSBDevice"), &it), KERN_SUCCESS);
  IOObjectRelease(it);
}

TEST(Robustness, AbsentKernelFailsEveryCallAtOnce) {
  const orlettest::TempDir dir = orlettest::TempDir::ForSockets("orletsim-absent");
  std::string path = dir / "kernel.sock";
  orlettest::EnvGuard env;
  env.Set("ORLETSIM_SOCKET", path);
  // Drops any connection left from an earlier test, so that the next call has to connect through
  // the path just set, where nobody listens.
  IOKitStandInDisconnect();
  mach_port_t master;
  EXPECT_EQ(IOMasterPort(bootstrap_port, &master), MACH_SEND_INVALID_DEST);
  io_iterator_t it = 9;
  EXPECT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching("IOUSBDevice"), &it),
            MACH_SEND_INVALID_DEST);
  // The iterator was set to 9 before, so 0 shows that the failed call cleared it.
  EXPECT_EQ(it, 0u);
  EXPECT_EQ(IONotificationPortCreate(kIOMasterPortDefault), nullptr);
  io_connect_t c = 0;
  EXPECT_NE(IOServiceOpen(0x1234, mach_task_self(), 0, &c), KERN_SUCCESS);
  std::string out, err;
  // A result of -1 stands for no connection and differs from the statuses 0, 1 and 2 in the table
  // of the next test.
  EXPECT_EQ(kernelwire::RunControl(path, {"list"}, out, err), -1);
}

TEST(Robustness, ControlCommandUsageErrors) {
  OrletSim sim;
  uint32_t id = sim.Plug();
  std::string ids = std::to_string(id);
  // Status 2 is for a command that is malformed, 1 for a well-formed one about a device that does
  // not exist, and 0 for success. Level 3 is refused because the indexes are 0 to 2, and 70000
  // because a level has 16 bits. The last two rows show that hexadecimal is accepted, with a minus
  // sign too.
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"frobnicate"}, 2},
      {{"plug", "--vendor"}, 2},
      {{"plug", "--vendor", "0xZZ"}, 2},
      {{"plug", "--driver", "mine"}, 2},
      {{"plug", "--colour", "red"}, 2},
      {{"show"}, 2},
      {{"show", "x"}, 2},
      {{"show", "99"}, 1},
      {{"set-level", ids, "3", "0"}, 2},
      {{"set-level", ids, "0", "70000"}, 2},
      {{"fault", ids, "nonsense"}, 2},
      {{"fault", ids, "destroy-plugin-fails"}, 2},
      {{"hold", ids, "-1"}, 2},
      {{"post", ids, "1", "2", "--size"}, 2},
      {{"plug", "--product", "0x10"}, 0},
      {{"set-level", ids, "2", "-0x10"}, 0},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    EXPECT_EQ(sim.Run(c.args), c.status) << line;
  }
  // The last row wrote -0x10 to level 2, which is -16. This shows that the value was stored, not
  // just accepted.
  EXPECT_EQ(sim.Show(id)["levels"][2], -16);
}

}  // namespace
