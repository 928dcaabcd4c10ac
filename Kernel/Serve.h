// `orletsim serve`, `orlethost serve`: the kernel server on its socket until
// SIGINT or SIGTERM, with the back-end the program brings.
#pragma once

#include "DeviceBackend.h"
#include "Kernel.h"

#include <Base/UniqueFD.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orletsim {

struct ServeOptions {
  const char* program = "orletsim";  // names the messages on stderr
  // When not -1, the caller's descriptor to write one byte to once the
  // socket listens; the server owns it from the call on and closes it.
  int readyFd = -1;
};

// One epoll loop on one thread serves every client in turn: each request is
// read, handled by the Kernel and answered, and only then is the event log
// written. The work that can wait (Kernel::AfterReply) is done once the loop
// is idle, so a client's next request, which usually follows its reply
// within microseconds, is answered before it.
class KernelServer : public EventSources {
 public:
  KernelServer(const ServeOptions& options, DeviceBackend& backend);
  ~KernelServer() override;
  KernelServer(const KernelServer&) = delete;
  KernelServer& operator=(const KernelServer&) = delete;

  // Returns the process's exit status.
  int Run();

  // EventSources: the back-end's descriptors on the same loop.
  bool Watch(int fd, std::function<void()> onReadable) override;
  void Unwatch(int fd) override;

 private:
  bool PrepareSocketPath();
  bool BlockStopSignals();
  void RaiseDescriptorLimit();
  bool Listen();
  void AnnounceReady();
  bool CreateLoop();
  bool WatchTagged(int fd, void* tag);
  void Loop();
  void OnSignal();
  void AcceptOne();
  // Answers one request of c, or marks it dead. With MSG_DONTWAIT a frame not
  // sent yet is left to the loop.
  void Answer(Client* c, int flags);
  void DoDeferredWork();
  void ReapDeadClients();
  void Shutdown();
  int Fail(const char* what);

  ServeOptions fOptions;
  DeviceBackend& fBackend;
  Kernel fKernel;
  std::string fPath;
  kernelwire::Fd fReady;
  kernelwire::Fd fSignals;
  kernelwire::Fd fListener;
  kernelwire::Fd fEpoll;
  bool fRunning = true;
  bool fListenerPaused = false;
  std::vector<std::unique_ptr<Client>> fClients;
  std::vector<Client*> fDead;
  std::map<int, std::function<void()>> fSources;
  // Reused for every request, so answering one allocates nothing.
  std::vector<kernelwire::Fd> fFds;
  kernelwire::Encoder fReply;
  std::vector<kernelwire::Fd> fReplyFds;
  std::vector<int> fRaw;
  // The deferred work waits for a pause without requests, but never longer
  // than kDeferredWorkMaxDelay, so a client that calls without pause cannot
  // make the dropped objects pile up.
  std::optional<std::chrono::steady_clock::time_point> fDeferredSince;
};

// Runs a server with backend. Returns the process's exit status.
int Serve(const ServeOptions& options, DeviceBackend& backend);

}  // namespace orletsim
