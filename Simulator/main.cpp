// orletsim: the simulated kernel. `orletsim serve` runs it; every other
// subcommand is a control command sent to the running kernel.
#include "DriverInstaller.h"
#include "Kernel.h"
#include "KernelWire.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <algorithm>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <string>
#include <string_view>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>
#include <vector>

using kernelwire::Fd;

namespace {

int Usage(const char* why) {
  std::fprintf(stderr, "orletsim: %s\nusage: orletsim serve [--ready-fd N] | orletsim help\n", why);
  return 2;
}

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

int Serve(int readyFd) {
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
  if (readyFd >= 0) {
    char b = 'R';
    ssize_t w;
    do {
      w = ::write(readyFd, &b, 1);
    } while (w < 0 && errno == EINTR);
    ::close(readyFd);
  }
  // Under systemd (Type=notify), units ordered after this one start only now;
  // without a supervisor NOTIFY_SOCKET is unset and this does nothing.
  sd_notify(0, "READY=1");

  orletsim::Kernel kernel;
  std::vector<std::unique_ptr<orletsim::Client>> clients;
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
  std::vector<orletsim::Client*> dead;
  // Answers one request of client c, or marks it dead. With MSG_DONTWAIT a
  // frame not sent yet is left to the loop.
  auto Serve = [&](orletsim::Client* c, int flags) {
    auto r = kernelwire::ReceiveFrameView(c->fd, body, fds, flags);
    if (r == kernelwire::IoResult::kTimeout && flags != 0) return;
    if (r != kernelwire::IoResult::kOk) {
      if (r == kernelwire::IoResult::kMalformed) {
        orletsim::FlushKernelLog();
        std::fprintf(stderr, "orletsim: malformed frame from client %d, closing it\n", c->pid);
      }
      dead.push_back(c);
      return;
    }
    reply.Clear();
    replyFds.clear();
    if (!kernel.Handle(*c, body, fds, reply, replyFds)) {
      orletsim::FlushKernelLog();
      std::fprintf(stderr, "orletsim: malformed request from client %d, closing it\n", c->pid);
      dead.push_back(c);
      return;
    }
    raw.clear();
    for (auto& f : replyFds) raw.push_back(f.get());
    if (kernelwire::SendFrame(c->fd, reply.bytes(), raw.data(), raw.size()) != kernelwire::IoResult::kOk)
      dead.push_back(c);
    // The caller has its answer (and any watcher its wake-up): now the log
    // and the work that could wait.
    orletsim::FlushKernelLog();
    kernel.AfterReply();
  };
  bool running = true;
  bool listenerPaused = false;
  while (running) {
    epoll_event events[32];
    int n = ::epoll_wait(ep.get(), events, 32, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      orletsim::FlushKernelLog();
      std::perror("orletsim: epoll_wait");
      break;
    }
    dead.clear();
    for (int k = 0; k < n; ++k) {
      void* tag = events[k].data.ptr;
      if (tag == &sigTag) {
        signalfd_siginfo info;
        if (::read(sigfd.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
          orletsim::FlushKernelLog();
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
          int cfd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
          if (cfd < 0) {
            if (errno == EMFILE || errno == ENFILE) {
              // Out of descriptors: stop listening until a client leaves,
              // rather than being woken for the same connection forever.
              orletsim::FlushKernelLog();
              std::fprintf(stderr, "orletsim: out of descriptors, not accepting until a client leaves\n");
              ::epoll_ctl(ep.get(), EPOLL_CTL_DEL, listener.get(), nullptr);
              listenerPaused = true;
            }
            break;
          }
          auto c = std::make_unique<orletsim::Client>();
          c->fd = cfd;
          ucred cred{};
          socklen_t len = sizeof cred;
          if (::getsockopt(cfd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) c->pid = cred.pid;
          // A client that stops reading its replies is dropped rather than
          // stalling every other client.
          timeval tv{1, 0};
          ::setsockopt(cfd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
          if (!watch(cfd, c.get())) {
            ::close(cfd);
            continue;
          }
          kernel.AddClient(c.get());
          orletsim::Client* fresh = c.get();
          clients.push_back(std::move(c));
          // A command's connection usually has its request waiting by the
          // time it is accepted: answer it now, not after another wait.
          Serve(fresh, MSG_DONTWAIT);
        } while (false);
        continue;
      }
      auto* c = static_cast<orletsim::Client*>(tag);
      if (std::find(dead.begin(), dead.end(), c) != dead.end()) continue;
      if (!(events[k].events & EPOLLIN)) {
        dead.push_back(c);
        continue;
      }
      Serve(c, 0);
    }
    if (!dead.empty() && listenerPaused && watch(listener.get(), &listenTag)) listenerPaused = false;
    for (auto* c : dead) {
      ::epoll_ctl(ep.get(), EPOLL_CTL_DEL, c->fd, nullptr);
      kernel.RemoveClient(c);
      ::close(c->fd);
      for (auto it = clients.begin(); it != clients.end(); ++it)
        if (it->get() == c) {
          clients.erase(it);
          break;
        }
    }
    orletsim::FlushKernelLog();
  }
  for (auto& c : clients) {
    kernel.RemoveClient(c.get());
    ::close(c->fd);
  }
  orletsim::FlushKernelLog();
  ::unlink(path.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage("no command");
  std::string cmd = argv[1];
  if (cmd == "serve") {
    int readyFd = -1;
    for (int k = 2; k < argc; ++k) {
      std::string a = argv[k];
      int64_t v;
      if (a == "--ready-fd" && k + 1 < argc && orletsim::ParseNumber(argv[k + 1], v) && v >= 0 && v < 65536) {
        readyFd = static_cast<int>(v);
        ++k;
        if (::fcntl(readyFd, F_GETFD) < 0) return Usage("--ready-fd names no open descriptor");
      } else {
        return Usage(("unknown argument to serve: " + a).c_str());
      }
    }
    return Serve(readyFd);
  }
  // Help describes the program, not a kernel: it is answered here, with or
  // without a kernel running.
  if (cmd == "help" || cmd == "--help") {
    if (argc != 2) return Usage("help takes no arguments");
    std::fputs(orletsim::UsageText(), stdout);
    std::fputs(orletsim::DriverInstallerUsageText(), stdout);
    return 0;
  }
  // The driver installer works on files only: no kernel is asked.
  if (orletsim::IsDriverInstallerCommand(cmd.c_str())) return orletsim::RunDriverInstallerCommand(argc, argv);
  static const char* kCommands[] = {"plug", "unplug", "list", "show", "set-level", "stream",
                                    "post", "hold", "fault"};
  bool known = false;
  for (const char* k : kCommands) known = known || cmd == k;
  if (!known) return Usage(("unknown command " + cmd).c_str());
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string out, err;
  int code = kernelwire::RunControl(kernelwire::SocketPath(), args, out, err);
  std::fputs(out.c_str(), stdout);
  std::fputs(err.c_str(), stderr);
  return code < 0 ? 1 : code;
}
