// The serve loop: the kernel's socket, its clients and the signals that end it.
//
// One epoll loop on one thread serves every client in turn: each request is
// read, handled by the Kernel and answered, and only then is the event log
// written. The work that can wait (Kernel::AfterReply) is done once the loop
// is idle, so a client's next request, which usually follows its reply within
// microseconds, is answered before it.
#include "Serve.h"

#include "EventLog.h"
#include "Kernel.h"
#include "KernelWire.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>
#include <vector>

namespace orletsim {
namespace {

bool MakeParentDirectory(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return true;
  std::string dir = path.substr(0, slash);
  for (size_t k = 1; k <= dir.size(); ++k) {
    if (k != dir.size() && dir[k] != '/') continue;
    std::string part = dir.substr(0, k);
    if (::mkdir(part.c_str(), 0755) < 0 && errno != EEXIST) {
      std::fprintf(stderr, "orletsim: cannot create %s: %s\n", part.c_str(), std::strerror(errno));
      return false;
    }
  }
  return true;
}

}  // namespace

int Serve(int readyFd) {
  Fd ready(readyFd);  // ours from here on, on every path
  const std::string path = kernelwire::SocketPath();
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) {
    std::fprintf(stderr, "orletsim: socket path too long: %s\n", path.c_str());
    return 1;
  }
  if (!MakeParentDirectory(path)) return 1;

  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGINT);
  sigaddset(&mask, SIGTERM);
  if (sigprocmask(SIG_BLOCK, &mask, nullptr) < 0) return 1;
  Fd sigfd(::signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!sigfd) {
    std::perror("orletsim: signalfd");
    return 1;
  }
  std::signal(SIGPIPE, SIG_IGN);
  // Every client costs descriptors; take all the system allows, so that the
  // per-client limits, not the process's soft limit, decide who is refused.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }

  // A socket left by a kernel that died is removed; one that answers is not.
  Fd probe(kernelwire::ConnectTo(path));
  if (probe) {
    std::fprintf(stderr, "orletsim: another kernel already listens on %s\n", path.c_str());
    return 1;
  }
  ::unlink(path.c_str());
  Fd listener(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener) {
    std::perror("orletsim: socket");
    return 1;
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 ||
      ::chmod(path.c_str(), 0666) < 0 || ::listen(listener.get(), 64) < 0) {
    std::fprintf(stderr, "orletsim: cannot listen on %s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  std::fprintf(stderr, "orletsim: listening on %s\n", path.c_str());
  if (ready) {
    char b = 'R';
    ssize_t w;
    do {
      w = ::write(ready.get(), &b, 1);
    } while (w < 0 && errno == EINTR);
    ready.Reset();  // the waiter sees its end of the pipe close, too
  }
  // Under systemd (Type=notify), units ordered after this one start only now;
  // without a supervisor NOTIFY_SOCKET is unset and this does nothing.
  sd_notify(0, "READY=1");

  Kernel kernel;
  std::vector<std::unique_ptr<Client>> clients;
  // One epoll loop: the signal descriptor, the listening socket, every client.
  Fd ep(::epoll_create1(EPOLL_CLOEXEC));
  if (!ep) {
    std::perror("orletsim: epoll_create1");
    return 1;
  }
  auto watch = [&](int fd, void* tag) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = tag;
    return ::epoll_ctl(ep.get(), EPOLL_CTL_ADD, fd, &ev) == 0;
  };
  static char sigTag, listenTag;
  if (!watch(sigfd.get(), &sigTag) || !watch(listener.get(), &listenTag)) {
    std::perror("orletsim: epoll_ctl");
    return 1;
  }
  std::string_view body;
  std::vector<Fd> fds;
  // Reused for every request, so answering one allocates nothing.
  kernelwire::Encoder reply;
  std::vector<Fd> replyFds;
  std::vector<int> raw;
  std::vector<Client*> dead;
  // The deferred work waits for a pause of kIdleGraceMs without requests,
  // but never longer than kDeferredWorkMaxDelay, so a client that calls
  // without pause cannot make the dropped objects pile up.
  using Clock = std::chrono::steady_clock;
  constexpr int kIdleGraceMs = 1;
  constexpr auto kDeferredWorkMaxDelay = std::chrono::milliseconds(20);
  std::optional<Clock::time_point> deferredSince;
  // Answers one request of client c, or marks it dead. With MSG_DONTWAIT a
  // frame not sent yet is left to the loop.
  auto answer = [&](Client* c, int flags) {
    auto r = kernelwire::ReceiveFrameView(c->fd.get(), body, fds, flags);
    if (r == kernelwire::IoResult::kTimeout && flags != 0) return;
    if (r != kernelwire::IoResult::kOk) {
      if (r == kernelwire::IoResult::kMalformed) {
        FlushKernelLog();
        std::fprintf(stderr, "orletsim: malformed frame from client %d, closing it\n", c->pid);
      }
      dead.push_back(c);
      return;
    }
    reply.Clear();
    replyFds.clear();
    if (!kernel.Handle(*c, body, fds, reply, replyFds)) {
      FlushKernelLog();
      std::fprintf(stderr, "orletsim: malformed request from client %d, closing it\n", c->pid);
      dead.push_back(c);
      return;
    }
    raw.clear();
    for (auto& f : replyFds) raw.push_back(f.get());
    if (kernelwire::SendFrame(c->fd.get(), reply.bytes(), raw.data(), raw.size()) != kernelwire::IoResult::kOk)
      dead.push_back(c);
    // The caller has its answer (and any watcher its wake-up): now the log.
    FlushKernelLog();
    if (!deferredSince && kernel.HasDeferredWork()) deferredSince = Clock::now();
  };
  auto doDeferredWork = [&] {
    kernel.AfterReply();
    FlushKernelLog();
    deferredSince.reset();
  };
  bool running = true;
  bool listenerPaused = false;
  while (running) {
    epoll_event events[32];
    int n = ::epoll_wait(ep.get(), events, 32, deferredSince ? kIdleGraceMs : -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      FlushKernelLog();
      std::perror("orletsim: epoll_wait");
      break;
    }
    if (n == 0) {  // idle
      doDeferredWork();
      continue;
    }
    dead.clear();
    for (int k = 0; k < n; ++k) {
      void* tag = events[k].data.ptr;
      if (tag == &sigTag) {
        signalfd_siginfo info;
        if (::read(sigfd.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
          FlushKernelLog();
          std::fprintf(stderr, "orletsim: signal %u, stopping\n", info.ssi_signo);
          sd_notify(0, "STOPPING=1");
          running = false;
        }
        continue;
      }
      if (tag == &listenTag) {
        // One connection per wake-up: the listener is level-triggered, so a
        // second waiting client wakes the loop again, and the usual single
        // client costs no accept that fails.
        do {
          Fd cfd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
          if (!cfd) {
            if (errno == EMFILE || errno == ENFILE) {
              // Out of descriptors: stop listening until a client leaves,
              // rather than being woken for the same connection forever.
              FlushKernelLog();
              std::fprintf(stderr, "orletsim: out of descriptors, not accepting until a client leaves\n");
              ::epoll_ctl(ep.get(), EPOLL_CTL_DEL, listener.get(), nullptr);
              listenerPaused = true;
            }
            break;
          }
          auto c = std::make_unique<Client>();
          c->fd = std::move(cfd);
          ucred cred{};
          socklen_t len = sizeof cred;
          if (::getsockopt(c->fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) c->pid = cred.pid;
          // A client that stops reading its replies is dropped rather than
          // stalling every other client.
          timeval tv{1, 0};
          ::setsockopt(c->fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
          if (!watch(c->fd.get(), c.get())) continue;  // c closes it
          kernel.AddClient(c.get());
          Client* fresh = c.get();
          clients.push_back(std::move(c));
          // A command's connection usually has its request waiting by the
          // time it is accepted: answer it now, not after another wait.
          answer(fresh, MSG_DONTWAIT);
        } while (false);
        continue;
      }
      auto* c = static_cast<Client*>(tag);
      if (std::find(dead.begin(), dead.end(), c) != dead.end()) continue;
      if (!(events[k].events & EPOLLIN)) {
        dead.push_back(c);
        continue;
      }
      answer(c, 0);
    }
    if (deferredSince && Clock::now() - *deferredSince >= kDeferredWorkMaxDelay) doDeferredWork();
    if (!dead.empty() && listenerPaused && watch(listener.get(), &listenTag)) listenerPaused = false;
    for (auto* c : dead) {
      ::epoll_ctl(ep.get(), EPOLL_CTL_DEL, c->fd.get(), nullptr);
      kernel.RemoveClient(c);  // then its connection closes with it
      for (auto it = clients.begin(); it != clients.end(); ++it)
        if (it->get() == c) {
          clients.erase(it);
          break;
        }
    }
    FlushKernelLog();
  }
  for (auto& c : clients) kernel.RemoveClient(c.get());
  clients.clear();
  FlushKernelLog();
  ::unlink(path.c_str());
  return 0;
}

}  // namespace orletsim
