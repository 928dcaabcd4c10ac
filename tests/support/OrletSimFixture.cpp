/*
 * Runs a simulated kernel as a child process on a private socket and turns method calls into
 * commands for it. The constructor spawns the child, waits for one byte on a pipe and only then
 * points the environment at the socket. Plug, Show, Fault and the other helpers go through Command
 * to Run, which opens the control connection on first use. Sync pings over that same connection,
 * so either one drops it when an exchange fails and the next call connects anew. Stop, Kill and
 * Running set the process ID to -1 once the child is reaped, so it is not signalled or waited for
 * again.
 */
#include "OrletSimFixture.h"

#include <IOKit/IOKitStandIn.h>

#include "KernelWire.h"
#include "WaitFor.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#ifndef ORLETSIM_BINARY
#error "ORLETSIM_BINARY must name the orletsim program"
#endif

extern char** environ;

std::string OrletSim::BinaryPath() { return ORLETSIM_BINARY; }

OrletSim::OrletSim() : fDirectory(orlettest::TempDir::ForSockets("orletsim")) {
  fSocket = fDirectory / "kernel.sock";
  int ready[2];
  // Both ends close on exec, so the kernel does not inherit the read end; the write end alone is
  // let through by the file actions below.
  if (::pipe2(ready, O_CLOEXEC) < 0) throw std::runtime_error("pipe2 failed");
  std::string readyArg = std::to_string(ready[1]);
  std::string logPath = fDirectory / "kernel.log";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The ready descriptor must survive exec in the child only.
  posix_spawn_file_actions_adddup2(&actions, ready[1], ready[1]);

  std::vector<std::string> env;
  // An inherited socket setting is left out, because with two entries of one name it would be up
  // to the reader which one counts. 16 is the length of "ORLETSIM_SOCKET=".
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "ORLETSIM_SOCKET=", 16) != 0) env.emplace_back(*e);
  env.push_back("ORLETSIM_SOCKET=" + fSocket);
  std::vector<char*> envp;
  // These pointers lead into the strings of env, so env must not change until the spawn is done.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string binary = ORLETSIM_BINARY;
  std::vector<std::string> argvS = {binary, "serve", "--ready-fd", readyArg};
  std::vector<char*> argv;
  for (auto& a : argvS) argv.push_back(a.data());
  argv.push_back(nullptr);

  // posix_spawn returns the error number itself, which is why the message below is made from rc
  // and not from errno.
  int rc = posix_spawn(&fPid, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(ready[1]);
  if (rc != 0) {
    ::close(ready[0]);
    fPid = -1;
    throw std::runtime_error("cannot start " + binary + ": " + std::strerror(rc));
  }
  // Wait for the one byte (or the end of the pipe if the kernel fails).
  char byte = 0;
  // Our copy of the write end is closed by now, so a kernel that dies early ends the pipe and read
  // gives 0 at once instead of using up the 20 seconds.
  ssize_t got = orlettest::WaitReadable(ready[0], std::chrono::seconds(20)) ? ::read(ready[0], &byte, 1) : -1;
  ::close(ready[0]);
  if (got != 1) {
    // The destructor does not run when a constructor throws, so the child must be ended here.
    // Log() may open the control connection through Sync, and Stop closes that too.
    std::string log = Log();
    Stop();
    throw std::runtime_error("orletsim did not become ready: " + log);
  }
  fEnvironment.Set("ORLETSIM_SOCKET", fSocket);
  IOKitStandInDisconnect();
}

OrletSim::~OrletSim() {
  IOKitStandInDisconnect();
  Stop();
}

void OrletSim::Stop() {
  // Safe to repeat: both the descriptor and the process ID are reset after use. The check of fPid
  // matters, since kill with -1 would signal every process this user may signal.
  if (fControl >= 0) {
    ::close(fControl);
    fControl = -1;
  }
  if (fPid <= 0) return;
  ::kill(fPid, SIGTERM);
  // A true result is taken to mean that the child is already reaped; only the SIGKILL path waits
  // for it here.
  if (!orlettest::WaitForExit(fPid, std::chrono::seconds(5))) {
    ::kill(fPid, SIGKILL);
    int status;
    while (::waitpid(fPid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  fPid = -1;
}

// Waits without a limit after the signal, so the signal must be one that ends the process; one
// that merely stops it would block here.
void OrletSim::Kill(int signal) {
  if (fControl >= 0) {
    ::close(fControl);
    fControl = -1;
  }
  if (fPid <= 0) return;
  ::kill(fPid, signal);
  int status;
  while (::waitpid(fPid, &status, 0) < 0 && errno == EINTR) {
  }
  fPid = -1;
}

bool OrletSim::Running() {
  if (fPid <= 0) return false;
  int status;
  // With WNOHANG, waitpid gives 0 while the child lives. An ended child is reaped by this very
  // call, so its ID must be forgotten at once: the system may give it to another process.
  pid_t r = ::waitpid(fPid, &status, WNOHANG);
  if (r == fPid) {
    fPid = -1;
    return false;
  }
  return true;
}

void OrletSim::Sync() const {
  if (fPid <= 0) return;
  if (fControl < 0) fControl = kernelwire::ConnectTo(fSocket, 20000);
  if (fControl < 0) return;
  kernelwire::Encoder ping;
  ping.U32(static_cast<uint32_t>(kernelwire::Op::kPing));
  std::string body;
  std::vector<kernelwire::Fd> fds;
  // A stopped kernel is not waited for long: the log is then what it is.
  pollfd p{fControl, POLLIN, 0};
  if (kernelwire::SendFrame(fControl, ping.bytes()) != kernelwire::IoResult::kOk || ::poll(&p, 1, 2000) != 1 ||
      kernelwire::ReceiveFrame(fControl, body, fds) != kernelwire::IoResult::kOk) {
    ::close(fControl);  // gone or silent: a late answer must not be taken for a command's
    fControl = -1;
  }
}

// Without a kernel process Sync does nothing, and the text written before the end is still read
// from the file.
std::string OrletSim::Log() const {
  Sync();
  std::ifstream in(fDirectory / "kernel.log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int OrletSim::Run(const std::vector<std::string>& args, std::string* out, std::string* err) {
  std::string o, e;
  if (fControl < 0) fControl = kernelwire::ConnectTo(fSocket, 20000);
  // Without a connection the command goes through the socket path instead, which yields the code
  // and error text. A positive code is the command's own failure and keeps the connection; a
  // negative one drops it.
  int code = fControl < 0 ? kernelwire::RunControl(fSocket, args, o, e)
                          : kernelwire::RunControlOn(fControl, args, o, e);
  if (code < 0 && fControl >= 0) {  // the kernel went away: the next command connects anew
    ::close(fControl);
    fControl = -1;
  }
  if (out) *out = o;
  if (err) *err = e;
  return code;
}

std::string OrletSim::Command(const std::vector<std::string>& args) {
  std::string out, err;
  int code = Run(args, &out, &err);
  if (code != 0) {
    // The message repeats the command: {"unplug", "7"} with status 1 reads "orletsim unplug 7
    // failed (1): " and then the error text.
    std::string line;
    for (const auto& a : args) line += " " + a;
    throw std::runtime_error("orletsim" + line + " failed (" + std::to_string(code) + "): " + err);
  }
  return out;
}

uint32_t OrletSim::Plug(const std::vector<std::string>& options) {
  std::vector<std::string> args = {"plug"};
  args.insert(args.end(), options.begin(), options.end());
  // stoul stops at the first character that is no digit, so "7\n" gives 7; text that does not
  // begin with a number throws.
  return static_cast<uint32_t>(std::stoul(Command(args)));
}

void OrletSim::Unplug(uint32_t id) { Command({"unplug", std::to_string(id)}); }
std::string OrletSim::ShowText(uint32_t id) { return Command({"show", std::to_string(id)}); }
nlohmann::json OrletSim::Show(uint32_t id) { return nlohmann::json::parse(ShowText(id)); }
nlohmann::json OrletSim::List() { return nlohmann::json::parse(Command({"list"})); }

void OrletSim::Fault(uint32_t id, const std::string& name, const std::string& arg) {
  std::vector<std::string> args = {"fault", std::to_string(id), name};
  // An empty argument is left out rather than sent as an empty word.
  if (!arg.empty()) args.push_back(arg);
  Command(args);
}

// The lookup by at() throws when a key is missing, so 0 means that the entry or the client is not
// listed, not that the JSON has another shape.
uint32_t OrletSim::RefsOf(const nlohmann::json& shown, uint64_t entryID, pid_t client) {
  if (client == 0) client = ::getpid();
  for (const auto& node : shown.at("refs"))
    if (node.at("entryID").get<uint64_t>() == entryID)
      for (const auto& c : node.at("clients"))
        if (c.at("client").get<pid_t>() == client) return c.at("refs").get<uint32_t>();
  return 0;
}
