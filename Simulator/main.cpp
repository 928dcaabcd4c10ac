// orletsim: the simulated kernel. `orletsim serve` runs it; every other
// subcommand is a control command sent to the running kernel.
#include "ControlCommands.h"
#include "DriverInstaller.h"
#include "Kernel.h"
#include "KernelWire.h"
#include "Serve.h"
#include "SimulatedBus.h"

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <vector>

namespace {

int Usage(const char* why) {
  std::fprintf(stderr, "orletsim: %s\nusage: orletsim serve [--ready-fd N] | orletsim help\n", why);
  return 2;
}

// The simulated bus watches no descriptor of its own; a probe kernel that
// never serves has no loop to give it anyway.
class NoEventSources : public orletsim::EventSources {
 public:
  bool Watch(int, std::function<void()>) override { return false; }
  void Unwatch(int) override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage("no command");
  std::string cmd = argv[1];
  if (cmd == "--version") {
    if (argc != 2) return Usage("--version takes no arguments");
    std::printf("orletsim %s\n", ORLET_VERSION);
    return 0;
  }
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
    orletsim::SimulatedBus bus;
    return orletsim::Serve({"orletsim", readyFd}, bus);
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
  if (!orletsim::IsControlCommand(cmd)) return Usage(("unknown command " + cmd).c_str());
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string out, err;
  int code = kernelwire::RunControl(kernelwire::SocketPath(), args, out, err);
  if (code < 0) {
    // Without a kernel, a command that is wrong in itself is still a usage
    // error: the kernel's own parser says so on an empty kernel here, which
    // nobody else sees.
    std::string probeOut, probeErr;
    orletsim::Kernel probe;
    orletsim::SimulatedBus probeBus;
    NoEventSources noEvents;
    probe.SetBackend(&probeBus);
    probeBus.Start(probe, noEvents, probeErr);
    if (probe.Control(args, probeOut, probeErr) == 2) {
      std::fputs(probeErr.c_str(), stderr);
      return 2;
    }
    std::fprintf(stderr, "orletsim: %s", err.c_str());
    return 1;
  }
  std::fputs(out.c_str(), stdout);
  // Errors start with the program's name, as every other program's do.
  if (!err.empty() && err.rfind("orletsim: ", 0) != 0) err = "orletsim: " + err;
  std::fputs(err.c_str(), stderr);
  return code < 0 ? 1 : code;
}
