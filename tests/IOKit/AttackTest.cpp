// A local account that talks to the kernel's socket directly, as an attacker
// would: whatever it does to what it was given, the kernel survives and keeps
// answering everyone else.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "KernelWire.h"
#include "OrletSimFixture.h"

namespace {

using kernelwire::Decoder;
using kernelwire::Encoder;
using kernelwire::Fd;
using kernelwire::Op;

constexpr int32_t kIOReturnNoResources = static_cast<int32_t>(0xE00002BEu);
constexpr uint32_t kEndListeners = 0x4F524C01;

// One raw connection to the kernel, speaking the wire protocol by hand.
class RawClient {
 public:
  explicit RawClient(const std::string& path) : fSocket(kernelwire::ConnectTo(path, 5000)) {}
  bool Connected() const { return static_cast<bool>(fSocket); }

  // Sends a request and returns the reply's status; the fields after it in
  // *body, descriptors in *fds. INT32_MIN when the kernel did not answer.
  int32_t Call(const Encoder& request, std::string* body = nullptr, std::vector<Fd>* fds = nullptr) {
    if (kernelwire::SendFrame(fSocket.get(), request.bytes()) != kernelwire::IoResult::kOk) return INT32_MIN;
    std::string reply;
    std::vector<Fd> received;
    if (kernelwire::ReceiveFrame(fSocket.get(), reply, received) != kernelwire::IoResult::kOk) return INT32_MIN;
    Decoder d(reply);
    const int32_t status = d.S32();
    if (body) *body = reply.substr(4);
    if (fds) *fds = std::move(received);
    return status;
  }

  // The first registered user-client provider: a handle of this client.
  uint32_t Provider() {
    Encoder e;
    e.U32(static_cast<uint32_t>(Op::kGetMatching));
    e.Str("CorvaneUsbOrletUserClientDevice");
    std::string body;
    if (Call(e, &body) != 0) return 0;
    const uint32_t iterator = Decoder(body).U32();
    Encoder next;
    next.U32(static_cast<uint32_t>(Op::kIteratorNext));
    next.U32(iterator);
    if (Call(next, &body) != 0) return 0;
    return Decoder(body).U32();
  }

  // IOServiceOpen: the status, the connection in *connect.
  int32_t Open(uint32_t provider, uint32_t* connect) {
    Encoder e;
    e.U32(static_cast<uint32_t>(Op::kServiceOpen));
    e.U32(provider);
    e.U32(0);
    std::string body;
    const int32_t status = Call(e, &body);
    *connect = Decoder(body).U32();
    return status;
  }

  // IOConnectMapMemory type 0: the queue's descriptor as the kernel sent it.
  Fd MapQueue(uint32_t connect) {
    Encoder e;
    e.U32(static_cast<uint32_t>(Op::kMapMemory));
    e.U32(connect);
    e.U32(0);
    std::vector<Fd> fds;
    if (Call(e, nullptr, &fds) != 0 || fds.size() != 1) return Fd();
    return std::move(fds[0]);
  }

  // Driver method 6 with one scalar.
  int32_t SendMessage(uint32_t connect, uint32_t message) {
    Encoder e;
    e.U32(static_cast<uint32_t>(Op::kCallMethod));
    e.U32(connect);
    e.U32(6);
    e.U8(64);
    e.U32(1);
    e.U64(message);
    e.Str("");
    e.U32(0);
    e.U32(0);
    return Call(e);
  }

 private:
  Fd fSocket;
};

TEST(Attack, QueueMemoryCannotBeResizedUnderTheKernel) {
  OrletSim sim;
  const uint32_t id = sim.Plug();
  RawClient attacker(sim.SocketPath());
  ASSERT_TRUE(attacker.Connected());
  uint32_t connect = 0;
  ASSERT_EQ(attacker.Open(attacker.Provider(), &connect), 0);
  Fd queue = attacker.MapQueue(connect);
  ASSERT_TRUE(queue);
  const off_t size = ::lseek(queue.get(), 0, SEEK_END);
  ASSERT_GT(size, 0);

  // Shrinking would leave the kernel's mapping without pages (SIGBUS at its
  // next post); growing would let one client pin unbounded memory.
  EXPECT_NE(::ftruncate(queue.get(), 0), 0);
  EXPECT_EQ(errno, EPERM);
  EXPECT_NE(::ftruncate(queue.get(), size * 64), 0);
  EXPECT_EQ(errno, EPERM);
  EXPECT_NE(::fallocate(queue.get(), 0, 0, size * 64), 0);
  EXPECT_EQ(::lseek(queue.get(), 0, SEEK_END), size);
  // Nor can the seals be taken off again.
  EXPECT_LT(::fcntl(queue.get(), F_ADD_SEALS, F_SEAL_WRITE), 0);

  // The kernel's posts to that queue, its own and those an unplug makes.
  EXPECT_EQ(attacker.SendMessage(connect, kEndListeners), 0);
  sim.Unplug(id);
  EXPECT_TRUE(sim.Running());
  EXPECT_EQ(sim.Show(id)["present"], false);
}

TEST(Attack, OneClientCannotHoldEveryConnection) {
  OrletSim sim;
  const uint32_t id = sim.Plug();
  RawClient greedy(sim.SocketPath());
  ASSERT_TRUE(greedy.Connected());
  const uint32_t provider = greedy.Provider();
  ASSERT_NE(provider, 0u);
  int granted = 0;
  int32_t refusal = 0;
  for (int k = 0; k < 1000 && refusal == 0; ++k) {
    uint32_t connect = 0;
    const int32_t status = greedy.Open(provider, &connect);
    if (status == 0) ++granted;
    else refusal = status;
  }
  // A clear refusal well before the kernel runs out of descriptors.
  EXPECT_EQ(refusal, kIOReturnNoResources);
  EXPECT_GE(granted, 16);
  EXPECT_LE(granted, 256);
  EXPECT_NE(sim.Log().find("connection refused"), std::string::npos);

  // Everyone else is still answered, and may still connect.
  EXPECT_EQ(sim.List().size(), 1u);
  RawClient other(sim.SocketPath());
  uint32_t connect = 0;
  EXPECT_EQ(other.Open(other.Provider(), &connect), 0);
  EXPECT_TRUE(other.MapQueue(connect));
  EXPECT_EQ(sim.Show(id)["present"], true);
}

TEST(Attack, RecordsKeptPerIndexAreBounded) {
  OrletSim sim;
  sim.Plug();
  RawClient client(sim.SocketPath());
  uint32_t connect = 0;
  ASSERT_EQ(client.Open(client.Provider(), &connect), 0);
  auto setData = [&](uint32_t index) {
    Encoder e;
    e.U32(static_cast<uint32_t>(Op::kCallMethod));
    e.U32(connect);
    e.U32(3);
    e.U8(64);
    e.U32(1);
    e.U64(index);
    e.Str(std::string(72, '\x11'));
    e.U32(0);
    e.U32(0);
    return client.Call(e);
  };
  int stored = 0;
  int32_t refusal = 0;
  for (uint32_t index = 0; index < 5000 && refusal == 0; ++index) {
    const int32_t status = setData(index * 7919u);
    if (status == 0) ++stored;
    else refusal = status;
  }
  EXPECT_EQ(refusal, kIOReturnNoResources);
  EXPECT_GE(stored, 16);
  EXPECT_LE(stored, 1024);
  EXPECT_EQ(setData(0), 0);  // an index it keeps can still be written
}

TEST(Attack, UnpluggedDevicesAreForgottenOldestFirst) {
  OrletSim sim;
  std::vector<uint32_t> ids;
  for (int k = 0; k < 300; ++k) {
    ids.push_back(sim.Plug());
    sim.Unplug(ids.back());
  }
  EXPECT_EQ(sim.Run({"show", std::to_string(ids.front())}), 1);
  EXPECT_EQ(sim.Show(ids.back())["present"], false);
  int kept = 0;
  for (uint32_t id : ids) kept += sim.Run({"show", std::to_string(id)}) == 0 ? 1 : 0;
  EXPECT_GE(kept, 16);
  EXPECT_LT(kept, 300);
  // The ones kept are the latest.
  for (size_t k = ids.size() - static_cast<size_t>(kept); k < ids.size(); ++k)
    EXPECT_EQ(sim.Run({"show", std::to_string(ids[k])}), 0) << ids[k];
  const uint32_t present = sim.Plug();
  EXPECT_EQ(sim.Show(present)["present"], true);
}

}  // namespace
