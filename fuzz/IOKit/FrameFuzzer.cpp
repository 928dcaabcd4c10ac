// The simulated kernel's frame decoder on random bytes: each input is a
// series of packets (u16 length, bytes) sent by one client over a real
// socket pair and handled by an in-process kernel with one Orlet plugged.
#include "EventLog.h"
#include "Kernel.h"
#include "SimulatedBus.h"
#include "KernelWire.h"

#include <cstdint>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The fuzzer watches no descriptor of the back-end's.
class NoEvents : public orletsim::EventSources {
 public:
  bool Watch(int, std::function<void()>) override { return false; }
  void Unwatch(int) override {}
};

orletsim::Kernel& TheKernel() {
  static orletsim::Kernel* kernel = [] {
    orletsim::SetKernelLogging(false);
    auto* k = new orletsim::Kernel;
    auto* bus = new orletsim::SimulatedBus;
    static NoEvents events;
    std::string out, err;
    k->SetBackend(bus);
    bus->Start(*k, events, err);
    k->Control({"plug"}, out, err);
    k->Control({"plug", "--driver", "other"}, out, err);
    return k;
  }();
  return *kernel;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orletsim::Kernel& kernel = TheKernel();
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) < 0) return 0;
  kernelwire::Fd ours(sv[0]);
  orletsim::Client client;
  client.fd = kernelwire::Fd(sv[1]);
  client.pid = 1;
  kernel.AddClient(&client);
  std::string body;
  std::vector<kernelwire::Fd> fds;
  size_t pos = 0;
  for (int k = 0; k < 32 && pos + 2 <= size; ++k) {
    size_t n = static_cast<size_t>(data[pos]) | static_cast<size_t>(data[pos + 1]) << 8;
    pos += 2;
    if (n > size - pos) n = size - pos;
    if (send(ours.get(), data + pos, n, MSG_NOSIGNAL) < 0) break;
    pos += n;
    if (kernelwire::ReceiveFrame(client.fd.get(), body, fds) != kernelwire::IoResult::kOk) break;
    // Control commands are people's commands, not a client's protocol; they
    // can also ask the kernel to die, which is not a finding.
    if (body.size() >= 4 && static_cast<uint8_t>(body[0]) == static_cast<uint8_t>(kernelwire::Op::kControl) &&
        body[1] == 0 && body[2] == 0 && body[3] == 0)
      continue;
    kernelwire::Encoder reply;
    std::vector<kernelwire::Fd> replyFds;
    if (!kernel.Handle(client, body, fds, reply, replyFds)) break;
    kernel.AfterReply();
  }
  // The state printer sees whatever the frames left behind (messages with
  // arbitrary strings among them).
  std::string out, err;
  kernel.Control({"show", "1"}, out, err);
  kernel.RemoveClient(&client);
  return 0;
}
