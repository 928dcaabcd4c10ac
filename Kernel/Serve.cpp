// The serve loop: the kernel's socket, its clients, the back-end's
// descriptors and the signals that end it.
#include "Serve.h"

#include "EventLog.h"
#include "KernelWire.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string_view>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

namespace orletsim {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kIdleGraceMs = 1;
constexpr auto kDeferredWorkMaxDelay = std::chrono::milliseconds(20);

// Tags of the loop's own descriptors; a client's tag is its Client, a
// back-end's the address of its entry in fSources.
char gSignalTag, gListenTag;

// The descriptors this process has open now (less the one that reads them).
size_t OpenDescriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 16;  // a guess that errs on the side of the reserve
  size_t n = 0;
  while (const dirent* entry = ::readdir(dir))
    if (entry->d_name[0] != '.') ++n;
  ::closedir(dir);
  return n > 0 ? n - 1 : 0;
}

}  // namespace

KernelServer::KernelServer(const ServeOptions& options, DeviceBackend& backend)
    : fOptions(options), fBackend(backend), fReady(options.readyFd) {
  SetKernelLogName(options.program);
  fKernel.SetBackend(&backend);
}

KernelServer::~KernelServer() = default;

int KernelServer::Fail(const char* what) {
  FlushKernelLog();
  std::fprintf(stderr, "%s: %s: %s\n", fOptions.program, what, std::strerror(errno));
  return 1;
}

bool KernelServer::PrepareSocketPath() {
  fPath = kernelwire::SocketPath();
  if (fPath.size() >= sizeof(sockaddr_un{}.sun_path)) {
    std::fprintf(stderr, "%s: socket path too long: %s\n", fOptions.program, fPath.c_str());
    return false;
  }
  auto slash = fPath.rfind('/');
  if (slash == std::string::npos || slash == 0) return true;
  const std::string dir = fPath.substr(0, slash);
  for (size_t k = 1; k <= dir.size(); ++k) {
    if (k != dir.size() && dir[k] != '/') continue;
    std::string part = dir.substr(0, k);
    if (::mkdir(part.c_str(), 0755) < 0 && errno != EEXIST) {
      std::fprintf(stderr, "%s: cannot create %s: %s\n", fOptions.program, part.c_str(), std::strerror(errno));
      return false;
    }
  }
  return true;
}

bool KernelServer::BlockStopSignals() {
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGINT);
  sigaddset(&mask, SIGTERM);
  if (sigprocmask(SIG_BLOCK, &mask, nullptr) < 0) return false;
  fSignals = kernelwire::Fd(::signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK));
  std::signal(SIGPIPE, SIG_IGN);
  return static_cast<bool>(fSignals);
}

void KernelServer::RaiseDescriptorLimit() {
  // Every client costs descriptors; take all the system allows, so that the
  // per-client limits, not the process's soft limit, decide who is refused.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
}

bool KernelServer::Listen() {
  // A socket left by a kernel that died is removed; one that answers is not.
  kernelwire::Fd probe(kernelwire::ConnectTo(fPath));
  if (probe) {
    std::fprintf(stderr, "%s: another kernel already listens on %s\n", fOptions.program, fPath.c_str());
    return false;
  }
  ::unlink(fPath.c_str());
  fListener = kernelwire::Fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fListener) {
    Fail("socket");
    return false;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, fPath.c_str(), fPath.size() + 1);
  if (::bind(fListener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 ||
      ::chmod(fPath.c_str(), 0666) < 0 || ::listen(fListener.get(), 64) < 0) {
    std::fprintf(stderr, "%s: cannot listen on %s: %s\n", fOptions.program, fPath.c_str(), std::strerror(errno));
    return false;
  }
  std::fprintf(stderr, "%s: listening on %s\n", fOptions.program, fPath.c_str());
  return true;
}

void KernelServer::AnnounceReady() {
  if (fReady) {
    char b = 'R';
    ssize_t w;
    do {
      w = ::write(fReady.get(), &b, 1);
    } while (w < 0 && errno == EINTR);
    fReady.Reset();  // the waiter sees its end of the pipe close, too
  }
  // Under systemd (Type=notify), units ordered after this one start only now;
  // without a supervisor NOTIFY_SOCKET is unset and this does nothing.
  sd_notify(0, "READY=1");
}

bool KernelServer::Watch(int fd, std::function<void()> onReadable) {
  auto [it, fresh] = fSources.insert_or_assign(fd, std::move(onReadable));
  if (!fresh) return true;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.ptr = &it->second;
  if (::epoll_ctl(fEpoll.get(), EPOLL_CTL_ADD, fd, &ev) == 0) return true;
  fSources.erase(it);
  return false;
}

void KernelServer::Unwatch(int fd) {
  if (fSources.erase(fd) != 0) ::epoll_ctl(fEpoll.get(), EPOLL_CTL_DEL, fd, nullptr);
}

bool KernelServer::CreateLoop() {
  fEpoll = kernelwire::Fd(::epoll_create1(EPOLL_CLOEXEC));
  return fEpoll && WatchTagged(fSignals.get(), &gSignalTag);
}

bool KernelServer::WatchTagged(int fd, void* tag) {
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.ptr = tag;
  return ::epoll_ctl(fEpoll.get(), EPOLL_CTL_ADD, fd, &ev) == 0;
}

void KernelServer::OnSignal() {
  signalfd_siginfo info;
  if (::read(fSignals.get(), &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return;
  FlushKernelLog();
  std::fprintf(stderr, "%s: signal %u, stopping\n", fOptions.program, info.ssi_signo);
  sd_notify(0, "STOPPING=1");
  fRunning = false;
}

void KernelServer::AcceptOne() {
  // One connection per wake-up: the listener is level-triggered, so a second
  // waiting client wakes the loop again, and the usual single client costs
  // no accept that fails.
  kernelwire::Fd cfd(::accept4(fListener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!cfd) {
    if (errno == EMFILE || errno == ENFILE) {
      // Out of descriptors: stop listening until a client leaves, rather
      // than being woken for the same connection forever.
      FlushKernelLog();
      std::fprintf(stderr, "%s: out of descriptors, not accepting until a client leaves\n", fOptions.program);
      ::epoll_ctl(fEpoll.get(), EPOLL_CTL_DEL, fListener.get(), nullptr);
      fListenerPaused = true;
    }
    return;
  }
  auto c = std::make_unique<Client>();
  c->fd = std::move(cfd);
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(c->fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) {
    c->pid = cred.pid;
    c->uid = cred.uid;
  }
  // An account at its limit is refused here: its socket closes before the
  // kernel reads from it, so the descriptor is free again at once.
  if (fKernel.RefuseForAccount(c->uid, AccountCost::kClient, c->pid) != nullptr) {
    FlushKernelLog();
    return;  // c closes it
  }
  // A client that stops reading its replies is dropped rather than stalling
  // every other client.
  timeval tv{1, 0};
  ::setsockopt(c->fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (!WatchTagged(c->fd.get(), c.get())) return;  // c closes it
  fKernel.AddClient(c.get());
  Client* fresh = c.get();
  fClients.push_back(std::move(c));
  // A command's connection usually has its request waiting by the time it
  // is accepted: answer it now, not after another wait.
  Answer(fresh, MSG_DONTWAIT);
}

void KernelServer::Answer(Client* c, int flags) {
  std::string_view body;
  auto r = kernelwire::ReceiveFrameView(c->fd.get(), body, fFds, flags);
  if (r == kernelwire::IoResult::kTimeout && flags != 0) return;
  if (r != kernelwire::IoResult::kOk) {
    if (r == kernelwire::IoResult::kMalformed) {
      FlushKernelLog();
      std::fprintf(stderr, "%s: malformed frame from client %d, closing it\n", fOptions.program, c->pid);
    }
    fDead.push_back(c);
    return;
  }
  fReply.Clear();
  fReplyFds.clear();
  if (!fKernel.Handle(*c, body, fFds, fReply, fReplyFds)) {
    FlushKernelLog();
    std::fprintf(stderr, "%s: malformed request from client %d, closing it\n", fOptions.program, c->pid);
    fDead.push_back(c);
    return;
  }
  fRaw.clear();
  for (auto& f : fReplyFds) fRaw.push_back(f.get());
  if (kernelwire::SendFrame(c->fd.get(), fReply.bytes(), fRaw.data(), fRaw.size()) != kernelwire::IoResult::kOk)
    fDead.push_back(c);
  // The caller has its answer (and any watcher its wake-up): now the log.
  FlushKernelLog();
  if (!fDeferredSince && fKernel.HasDeferredWork()) fDeferredSince = Clock::now();
}

void KernelServer::DoDeferredWork() {
  fKernel.AfterReply();
  FlushKernelLog();
  fDeferredSince.reset();
}

void KernelServer::ReapDeadClients() {
  if (!fDead.empty() && fListenerPaused && WatchTagged(fListener.get(), &gListenTag)) fListenerPaused = false;
  for (auto* c : fDead) {
    ::epoll_ctl(fEpoll.get(), EPOLL_CTL_DEL, c->fd.get(), nullptr);
    fKernel.RemoveClient(c);  // then its connection closes with it
    auto it = std::find_if(fClients.begin(), fClients.end(), [c](const auto& p) { return p.get() == c; });
    if (it != fClients.end()) fClients.erase(it);
  }
  fDead.clear();
}

void KernelServer::Loop() {
  while (fRunning) {
    epoll_event events[32];
    int n = ::epoll_wait(fEpoll.get(), events, 32, fDeferredSince ? kIdleGraceMs : -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("epoll_wait");
      break;
    }
    if (n == 0) {  // idle
      DoDeferredWork();
      continue;
    }
    for (int k = 0; k < n; ++k) {
      void* tag = events[k].data.ptr;
      if (tag == &gSignalTag) {
        OnSignal();
      } else if (tag == &gListenTag) {
        AcceptOne();
      } else if (auto source = std::find_if(fSources.begin(), fSources.end(),
                                            [tag](const auto& s) { return &s.second == tag; });
                 source != fSources.end()) {
        // A copy: the handler may unwatch its own descriptor.
        std::function<void()> handler = source->second;
        handler();
        FlushKernelLog();
      } else {
        auto* c = static_cast<Client*>(tag);
        if (std::find(fDead.begin(), fDead.end(), c) != fDead.end()) continue;
        if (!(events[k].events & EPOLLIN)) fDead.push_back(c);
        else Answer(c, 0);
      }
    }
    if (fDeferredSince && Clock::now() - *fDeferredSince >= kDeferredWorkMaxDelay) DoDeferredWork();
    ReapDeadClients();
    FlushKernelLog();
  }
}

void KernelServer::Shutdown() {
  for (auto& c : fClients) fKernel.RemoveClient(c.get());
  fClients.clear();
  FlushKernelLog();
  ::unlink(fPath.c_str());
}

int KernelServer::Run() {
  if (!PrepareSocketPath()) return 1;
  if (!BlockStopSignals()) return Fail("signalfd");
  RaiseDescriptorLimit();
  if (!CreateLoop()) return Fail("epoll");
  std::string err;
  if (!fBackend.Start(fKernel, *this, err)) {
    FlushKernelLog();
    std::fprintf(stderr, "%s: %s\n", fOptions.program, err.c_str());
    return 1;
  }
  FlushKernelLog();
  if (!Listen()) return 1;
  if (!WatchTagged(fListener.get(), &gListenTag)) return Fail("epoll_ctl");
  // The room that the accounts share: what the descriptor limit leaves once
  // the kernel's own descriptors (the back-end's among them) are open.
  fKernel.SetDescriptorsBeforeClients(OpenDescriptors());
  AnnounceReady();
  Loop();
  Shutdown();
  return 0;
}

int Serve(const ServeOptions& options, DeviceBackend& backend) {
  KernelServer server(options, backend);
  return server.Run();
}

}  // namespace orletsim
