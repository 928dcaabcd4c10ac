// Test support: the real orletctl program as a child process.
//
//   CtlResult r = RunCtl({"get", "--json"});          // waits for the exit
//   EXPECT_EQ(r.status, 0);
//   nlohmann::json levels = nlohmann::json::parse(r.out);
//
//   CtlProcess watch({"watch", "--json"});            // keeps running
//   std::string line = watch.ReadLine();              // next line of stdout
//   EXPECT_EQ(watch.Interrupt(), 0);                  // SIGINT, exit status
//
// The child inherits this process's environment (ORLETSIM_SOCKET from
// OrletSim, ORLET_ROOT and HOME from the test's root) with `env` entries
// ("NAME=value") put over it. Threading: one thread uses these objects.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

struct CtlResult {
  int status = -1;  // exit code, 128 + signal, or -1 when it did not end in time
  std::string out;
  std::string err;
};

CtlResult RunCtl(const std::vector<std::string>& args, const std::vector<std::string>& env = {});

class CtlProcess {
 public:
  explicit CtlProcess(const std::vector<std::string>& args, const std::vector<std::string>& env = {});
  // Kills the child if it still runs.
  ~CtlProcess();
  CtlProcess(const CtlProcess&) = delete;
  CtlProcess& operator=(const CtlProcess&) = delete;

  pid_t Pid() const { return fPid; }
  // The next line of standard output without its newline; empty when none
  // came within the timeout or the output ended.
  std::string ReadLine(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Sends SIGINT and waits for the exit: its status as in CtlResult.
  int Interrupt(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits for the exit, reading what is left of both outputs.
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Standard output not yet handed out by ReadLine, and standard error.
  const std::string& Out() const { return fBuffered; }
  const std::string& Err() const { return fErr; }
  // Seconds of processor time the child has used so far (user and system).
  double CpuSeconds() const;

 private:
  bool Pump(std::chrono::milliseconds timeout);
  pid_t fPid = -1;
  int fOut = -1;
  int fErrFd = -1;
  std::string fBuffered;  // stdout read but not yet handed out as lines
  std::string fErr;
  int fStatus = -1;
};

const char* OrletctlPath();
