// A local account that talks to the kernel's socket directly, as an attacker
// would: whatever it does to what it was given, the kernel survives and keeps
// answering everyone else.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KernelWire.h"
#include "OrletSimFixture.h"
#include "WaitFor.h"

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

  // A new notification port: the status (its descriptor is dropped).
  int32_t NewPort() {
    Encoder e;
    e.U32(static_cast<uint32_t>(Op::kNotifyPortCreate));
    std::vector<Fd> fds;
    return Call(e, nullptr, &fds);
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

// What one account got from the kernel by taking all it could.
struct Grabbed {
  int clients = 0;      // sockets the kernel answered
  int connections = 0;  // user-client connections opened
  int ports = 0;
  int refusedClients = 0;
};

// A child process under uid takes every client, connection and port the
// kernel grants, reports them on a pipe and holds them until the parent
// closes its end of the other pipe.
class GreedyAccount {
 public:
  GreedyAccount(const std::string& socket, uid_t uid) {
    int report[2], hold[2];
    if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0) return;
    fPid = ::fork();
    if (fPid == 0) {
      // Only its own pipe ends: holding another account's would keep that
      // one waiting after the parent let go.
      report[1] = ::fcntl(report[1], F_DUPFD, 1000);
      hold[0] = ::fcntl(hold[0], F_DUPFD, report[1] + 1);
      ::close_range(3, static_cast<unsigned>(report[1]) - 1, 0);
      ::close_range(static_cast<unsigned>(hold[0]) + 1, ~0u, 0);
      if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)
        ::_exit(3);
      Grabbed got;
      std::vector<std::optional<RawClient>> clients;
      for (int k = 0; k < 400 && got.refusedClients < 3; ++k) {
        RawClient& c = clients.emplace_back(std::in_place, socket).value();
        const uint32_t provider = c.Connected() ? c.Provider() : 0;
        if (provider == 0) {
          ++got.refusedClients;
          clients.pop_back();
          continue;
        }
        ++got.clients;
        for (uint32_t connect = 0; c.Open(provider, &connect) == 0;) ++got.connections;
        while (c.NewPort() == 0) ++got.ports;
      }
      if (::write(report[1], &got, sizeof got) != static_cast<ssize_t>(sizeof got)) ::_exit(4);
      char b;
      while (::read(hold[0], &b, 1) < 0 && errno == EINTR) {
      }
      ::_exit(0);
    }
    ::close(report[1]);
    ::close(hold[0]);
    fReport = Fd(report[0]);
    fHold = Fd(hold[1]);
  }
  ~GreedyAccount() {
    fHold.Reset();
    int status;
    if (fPid > 0) ::waitpid(fPid, &status, 0);
  }
  // What the account got, once it has taken all it could.
  bool Wait(Grabbed& got) {
    ssize_t n;
    do n = ::read(fReport.get(), &got, sizeof got);
    while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof got);
  }

 private:
  pid_t fPid = -1;
  Fd fReport, fHold;
};

TEST(Attack, GreedyAccountsCannotLockAnotherAccountOut) {
  // Each account is capped over all its sockets, and the last descriptors
  // are kept for accounts that hold little: so however many sockets the
  // greedy accounts open, another account is still accepted and answered.
  struct Case {
    rlim_t descriptorLimit;  // 0: the machine's
    int greedyAccounts;
  };
  for (const Case& test : {Case{0, 1}, Case{400, 6}}) {
    SCOPED_TRACE(test.descriptorLimit);
    OrletSim sim;
    if (test.descriptorLimit != 0) {
      const rlimit low{test.descriptorLimit, test.descriptorLimit};
      ASSERT_EQ(::prlimit(sim.Pid(), RLIMIT_NOFILE, &low, nullptr), 0);
    }
    const uint32_t id = sim.Plug();
    ASSERT_EQ(::chmod(sim.Directory().c_str(), 0755), 0);  // the socket itself is 0666

    std::vector<std::unique_ptr<GreedyAccount>> greedy;
    sim.List();  // the fixture's own connection, made before the greedy ones
    for (int k = 0; k < test.greedyAccounts; ++k) {
      SCOPED_TRACE(k);
      greedy.push_back(std::make_unique<GreedyAccount>(sim.SocketPath(), static_cast<uid_t>(60000 + k)));
      Grabbed got;
      ASSERT_TRUE(greedy.back()->Wait(got));
      EXPECT_GT(got.refusedClients, 0);
      EXPECT_LE(got.clients, 64);
      EXPECT_LE(got.connections, 128);
      EXPECT_LE(got.ports, 512);
    }
    EXPECT_NE(sim.Log().find("refused"), std::string::npos);

    // Another account (root here) connects, opens the driver and gets its
    // queue, and the control interface still answers.
    RawClient other(sim.SocketPath());
    uint32_t connect = 0;
    ASSERT_TRUE(other.Connected());
    EXPECT_EQ(other.Open(other.Provider(), &connect), 0);
    EXPECT_TRUE(other.MapQueue(connect));
    EXPECT_EQ(other.NewPort(), 0);
    EXPECT_EQ(sim.Show(id)["present"], true);

    // Once the greedy accounts let go, their room is theirs again.
    greedy.clear();
    EXPECT_TRUE(orlettest::WaitFor([&] {
      GreedyAccount again(sim.SocketPath(), 60000);
      Grabbed got;
      return again.Wait(got) && got.clients > 0 && got.connections > 0;
    }));
  }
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
