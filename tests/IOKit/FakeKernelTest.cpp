// The client's side of the protocol against a fake kernel that answers with
// broken frames: every call fails cleanly, nothing crashes or hangs.
#include <IOKit/IODataQueueClient.h>
#include <IOKit/IOKitStandIn.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "EnvGuard.h"
#include "KernelWire.h"
#include "TempDir.h"

namespace {

using kernelwire::Fd;

// The four bytes in host order. The length is passed explicitly because a zero byte would
// otherwise end the string: U32(0) is four bytes long, not empty.
std::string U32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
// The length in front counts the body only, so Frame(U32(0)) is eight bytes that begin with the
// number 4.
std::string Frame(const std::string& body) { return U32(static_cast<uint32_t>(body.size())) + body; }

// Serves each connection by reading one request and sending `reply` (raw
// packet bytes, or nothing when empty), then closing.
class FakeKernel {
 public:
  explicit FakeKernel(std::string reply) : fReply(std::move(reply)) {
    fPath = fDir / "kernel.sock";
    // SOCK_SEQPACKET keeps packet boundaries: one recv takes one request, and one send is one
    // reply, however malformed its content.
    fListener.Reset(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, fPath.c_str());
    if (bind(fListener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || listen(fListener.get(), 8) < 0)
      std::abort();
    // Started once the socket is listening, so a client that connects before the first accept is
    // queued, not refused.
    fThread = std::thread([this] {
      for (;;) {
        Fd c(accept(fListener.get(), nullptr, nullptr));
        // The way out of the loop: accept fails once the destructor has shut the listener down.
        if (!c) return;
        char buf[4096];
        if (recv(c.get(), buf, sizeof buf, 0) <= 0) continue;
        // An empty reply means closing without a word. MSG_NOSIGNAL turns a client that has
        // already gone into an error, where SIGPIPE would kill the test program.
        if (!fReply.empty()) send(c.get(), fReply.data(), fReply.size(), MSG_NOSIGNAL);
      }
    });
    fEnv.Set("ORLETSIM_SOCKET", fPath);
    // Comes after the variable is set, so that a connection made from here on finds this kernel's
    // path.
    IOKitStandInDisconnect();
  }
  ~FakeKernel() {
    // Shutting down wakes the thread blocked in accept. The join must follow before the members
    // go, since the thread uses fListener and fReply.
    shutdown(fListener.get(), SHUT_RDWR);
    fThread.join();
    IOKitStandInDisconnect();
  }

 private:
  std::string fReply;
  // Declared before fListener and fEnv, so it is destroyed after them: the directory outlives the
  // socket and the changed environment.
  orlettest::TempDir fDir = orlettest::TempDir::ForSockets("orletsim-fake");
  orlettest::EnvGuard fEnv;
  std::string fPath;
  Fd fListener;
  std::thread fThread;
};

TEST(FakeKernel, BrokenRepliesGiveErrors) {
  struct Case {
    const char* what;
    // The raw packet, framed only where the case calls for it. U32(50) + U32(0), for one,
    // announces 50 bytes and carries 4.
    std::string reply;
  } cases[] = {
      {"no reply", ""},
      {"short packet", "\x01"},
      {"length larger than the packet", U32(50) + U32(0)},
      {"status only", Frame(U32(0))},
      {"string longer than the frame", Frame(U32(0) + U32(0x7FFFFFF0))},
      {"property flag without a value", Frame(U32(0) + "\x01")},
      {"unknown value kind", Frame(U32(0) + "\x01\x63")},
  };
  for (const auto& c : cases) {
    FakeKernel fake(c.reply);
    // Not zero, so that the check for 0 below proves the failed call cleared it.
    io_iterator_t it = 77;
    EXPECT_NE(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching("IOUSBDevice"), &it), KERN_SUCCESS)
        << c.what;
    EXPECT_EQ(it, 0u) << c.what;
    // The fake never looks at a request, so the made-up handles here and below do not matter;
    // every call gets the same reply.
    EXPECT_FALSE(IORegistryEntryCreateCFProperty(0x1004, CFSTR("idVendor"), kCFAllocatorDefault, 0)) << c.what;
    mach_vm_address_t address = 0;
    mach_vm_size_t size = 0;
    // A mapping reply must carry its memory descriptor.
    EXPECT_NE(IOConnectMapMemory(0x1008, 0, mach_task_self(), &address, &size, kIOMapAnywhere), KERN_SUCCESS)
        << c.what;
    uint64_t out[2];
    uint32_t n = 2;
    EXPECT_NE(IOConnectCallScalarMethod(0x1008, 2, out, 1, out, &n), KERN_SUCCESS) << c.what;
    EXPECT_EQ(IONotificationPortCreate(kIOMasterPortDefault), nullptr) << c.what;
  }
}

TEST(FakeKernel, RepliesThatClaimMoreThanWasAskedAreRefused) {
  // Three scalars back when one was asked for.
  FakeKernel fake(Frame(U32(0) + U32(3) + std::string(24, '\0') + U32(0)));
  // The frame itself is sound: its 24 bytes are three scalars of 8. Only the count exceeds the
  // room for one, and 42 must survive to show that nothing was copied before the refusal.
  uint64_t in = 1, out[1] = {42};
  uint32_t n = 1;
  EXPECT_NE(IOConnectCallScalarMethod(0x1008, 2, &in, 1, out, &n), KERN_SUCCESS);
  EXPECT_EQ(out[0], 42u);
}

}  // namespace
