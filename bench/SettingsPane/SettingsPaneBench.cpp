// The settings pane's costs, with the real bundle shown by the host's own
// code against a private orletsim, each against a limit measured in the
// same run:
//   BM_LevelTick             one level tick (three property reads, nothing
//                            changed): "pane_share_pct" of a core at 10 Hz
//                            (goal under 0.1), "ratio" against three bare
//                            round trips to a child process
//   BM_ContinuousDrag        200 slider moves on the main thread, each one
//                            action (level to the device, the file saved):
//                            "p50_ms", "p99_ms" (goal p99 under 16, one
//                            frame), "ratio" (p50) and "ratio_p99" against
//                            one bare round trip plus three bare flushed
//                            write-and-renames of the file; "settle_ms", how
//                            long after the drag's last move the file on the
//                            disk holds its level (median; goal under 100);
//                            /0 with the file on the temporary folder's disk,
//                            /1 on /dev/shm, /2 on the disk while another
//                            process writes and flushes a large file there
//   BM_StatusTickNoDevice    how long a status tick blocks the main thread
//                            while no device is attached: "block_ms", "ratio"
//                            against the connection's 200 ms settle delay
//   BM_IdleWakeups           SystemPreferences showing the pane on a
//                            connected Orlet, left alone: "wakeups_per_s"
//                            (context switches of all its threads), beside
//                            "bare_qt_per_s", a bare Qt program with one
//                            10 Hz timer, and "tick_needs_per_s", what the
//                            level tick needs: the timer and its three
//                            property reads (a reply each), 4 x 10 a second;
//                            "ratio" against the latter (goal at most 1)
//   BM_HostResidentMemory    SystemPreferences with the pane shown:
//                            "rss_mib", "host_only_rss_mib" (the same host
//                            showing no pane), "ratio"
#include "../Driver/BareRoundTrip.h"
#include "OrletPaths.h"
#include "ProcFacts.h"
#include "../Driver/CpuTime.h"
#include "CFPreferences_SharedAppValue.h"
#include "CorvaneUsbOrletPreferencePane.h"
#include "OrletSimFixture.h"
#include "PaneHost.h"

#include <AppKit/AppKit.h>
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>
#include <QtWidgets/QSlider>
#include <QtWidgets/QWidget>

#include <fcntl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// VmRSS of a process in MiB.
double ResidentMiB(pid_t pid) { return std::max(0L, orlettest::StatusNumber(pid, "VmRSS")) / 1024.0; }

// The bare durable replacement of a file: a new file beside it, written,
// flushed and renamed over it.
void WriteAndRename(const std::string& path, const std::string& bytes) {
  const std::string temporary = path + ".limit";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) std::abort();
  if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  if (fsync(fd) != 0 || close(fd) != 0) std::abort();
  if (rename(temporary.c_str(), path.c_str()) != 0) std::abort();
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

int RunOrletsim(const QStringList& arguments) {
  return QProcess::execute(QString::fromStdString(OrletSim::BinaryPath()), arguments);
}

// A private kernel and root, optionally with the driver and an Orlet, and
// the pane shown by the host.
struct ShownPane {
  // The root (and with it the shared preferences file) lies in the kernel's
  // temporary folder, or, with `inMemory`, on /dev/shm, where a flush to
  // the disk costs nothing.
  explicit ShownPane(bool withDevice, bool inMemory = false) {
    root = sim.Directory() + "/root";
    if (inMemory) {
      char shm[] = "/dev/shm/settingspane-bench-XXXXXX";
      if (mkdtemp(shm) != nullptr) {
        memoryRoot = shm;
        root = memoryRoot + "/root";
      }
    }
    std::filesystem::create_directories(root + "/home");
    setenv("ORLET_ROOT", root.c_str(), 1);
    setenv("HOME", (root + "/home").c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    ok = RunOrletsim({"install-driver"}) == 0;
    if (withDevice) device = sim.Plug();
    host = std::make_shared<PaneHost>();
    ok = ok && host->open(PaneLocation{"SettingsPane", SETTINGS_PANE_BUNDLE});
    pane = dynamic_cast<CorvaneUsbOrletPreferencePane*>(host->pane());
    ok = ok && pane != nullptr;
  }
  ~ShownPane() {
    host.reset();
    std::error_code ignored;
    if (!memoryRoot.empty()) std::filesystem::remove_all(memoryRoot, ignored);
  }
  template <class View>
  View* Find(const char* name) const {
    return dynamic_cast<View*>(NSView::viewForWidget(host->window()->qtWidget()->findChild<QWidget*>(name)));
  }
  std::string PreferencesFile() const {
    return orlettest::SharedPrefsFile(root);
  }

  OrletSim sim;
  std::string memoryRoot;
  std::string root;
  uint32_t device = 0;
  std::shared_ptr<PaneHost> host;
  CorvaneUsbOrletPreferencePane* pane = nullptr;
  bool ok = false;
};

void BM_LevelTick(benchmark::State& state) {
  ShownPane shown(true);
  if (!shown.ok) return state.SkipWithError("the pane did not open");
  BareRoundTrip bare(kCallRequestBytes, kCallReplyBytes);
  Clock::duration tick{}, limit{};
  const double paneStart = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  const double kernelStart = ProcessCpuSeconds(shown.sim.Pid());
  for (auto _ : state) {
    const auto t0 = Clock::now();
    shown.pane->TimerUpdateControls();
    const auto t1 = Clock::now();
    for (int i = 0; i < 3; ++i) bare.Once();
    limit += Clock::now() - t1;
    tick += t1 - t0;
  }
  const double n = static_cast<double>(state.iterations());
  // The bare round trips' CPU is in the process time too; the tick's own
  // share is taken by its part of the wall time.
  const double processCpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - paneStart;
  const double tickCpu = processCpu * Seconds(tick) / Seconds(tick + limit) / n;
  const double kernel = (ProcessCpuSeconds(shown.sim.Pid()) - kernelStart) / n;
  state.counters["tick_us"] = Seconds(tick) / n * 1e6;
  state.counters["pane_cpu_us_per_tick"] = tickCpu * 1e6;
  state.counters["pane_share_pct"] = tickCpu * 10 * 100;
  state.counters["with_kernel_share_pct"] = (tickCpu + kernel) * 10 * 100;
  state.counters["ratio"] = Seconds(tick) / Seconds(limit);
}
BENCHMARK(BM_LevelTick)->Unit(benchmark::kMicrosecond);

// Another program writing to the disk: a child process that writes a large
// file in 4 MiB pieces beside the preferences and flushes after each, until
// it is ended.
class DiskLoad {
 public:
  explicit DiskLoad(const std::string& folder) {
    const std::string path = folder + "/disk-load.bin";
    fChild = fork();
    if (fChild != 0) return;
    const std::string piece(4 << 20, 'x');
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) _exit(1);
    for (off_t offset = 0;; offset = (offset + static_cast<off_t>(piece.size())) % (256 << 20)) {
      if (pwrite(fd, piece.data(), piece.size(), offset) < 0 || fdatasync(fd) != 0) _exit(1);
    }
  }
  ~DiskLoad() {
    if (fChild <= 0) return;
    ::kill(fChild, SIGKILL);
    (void)waitpid(fChild, nullptr, 0);
  }
  bool Running() const { return fChild > 0; }

 private:
  pid_t fChild = -1;
};

// The output volume the file on the disk holds, read past the pane's
// writer, or none.
std::optional<SInt32> OutputVolumeOnDisk(const std::string& path) {
  const std::string bytes = ReadAll(path);
  CFOwned<CFDataRef> data = CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.data()),
                                         static_cast<CFIndex>(bytes.size()));
  CFOwned<CFPropertyListRef> root =
      CFPropertyListCreateFromXMLData(kCFAllocatorDefault, data, kCFPropertyListImmutable, nullptr);
  if (!root || CFGetTypeID(root) != CFDictionaryGetTypeID()) return std::nullopt;
  CFTypeRef value = CFDictionaryGetValue(static_cast<CFDictionaryRef>(root.get()), CFSTR("Output Volume"));
  SInt32 level = 0;
  if (value == nullptr || CFGetTypeID(value) != CFNumberGetTypeID() ||
      !CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &level))
    return std::nullopt;
  return level;
}

void BM_ContinuousDrag(benchmark::State& state) {
  ShownPane shown(true, state.range(0) == 1);
  std::optional<DiskLoad> load;
  if (state.range(0) == 2) load.emplace(shown.root);
  if (load && !load->Running()) return state.SkipWithError("no disk load");
  if (!shown.ok) return state.SkipWithError("the pane did not open");
  auto* output = shown.Find<NSSlider>("mOutputVolumeSlider");
  auto* widget = output != nullptr ? static_cast<QSlider*>(output->qtWidget()) : nullptr;
  if (widget == nullptr) return state.SkipWithError("no output volume slider");
  BareRoundTrip bare(kCallRequestBytes, kCallReplyBytes);
  const std::string file = shown.PreferencesFile();
  const std::string limitFile = shown.root + "/limit.plist";

  std::vector<double> actions;
  std::vector<double> limits;
  std::vector<double> settles;
  for (auto _ : state) {
    // One drag: the handle held down and moved to 200 new places, as the
    // Qt slider does when it is dragged; each move sends the action.
    widget->setSliderDown(true);
    for (int move = 1; move <= 200; ++move) {
      const int position = (move * 47) % NSSlider::kSteps;
      const auto t0 = Clock::now();
      widget->setSliderPosition(position);
      actions.push_back(Seconds(Clock::now() - t0));
    }
    widget->setSliderDown(false);
    const SInt32 last = static_cast<SInt32>(output->floatValue() * 16.0);
    const auto released = Clock::now();
    while (OutputVolumeOnDisk(file) != last) {
      if (Clock::now() - released > std::chrono::seconds(10))
        return state.SkipWithError("the drag's last level never reached the disk");
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    settles.push_back(Seconds(Clock::now() - released));
    const std::string bytes = ReadAll(file);
    for (int k = 0; k < 200; ++k) {
      const auto t0 = Clock::now();
      bare.Once();
      for (int i = 0; i < 3; ++i) WriteAndRename(limitFile, bytes);
      limits.push_back(Seconds(Clock::now() - t0));
    }
  }
  // The file holds the last value of the drag.
  const SInt32 expected = static_cast<SInt32>(output->floatValue() * 16.0);
  CFOwned<CFPropertyListRef> saved =
      CFPreferences_CopySharedAppValue(CFSTR("Output Volume"), CFSTR("com.corvane.usb.orlet.driver"));
  SInt32 level = 0;
  if (!saved || !CFNumberGetValue(static_cast<CFNumberRef>(saved.get()), kCFNumberSInt32Type, &level) ||
      level != expected) {
    return state.SkipWithError("the file does not hold the drag's last value");
  }
  auto percentile = [](std::vector<double>& values, int pct) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * static_cast<size_t>(pct) / 100)];
  };
  const double p50 = percentile(actions, 50);
  const double p99 = percentile(actions, 99);
  const double limitP50 = percentile(limits, 50);
  const double limitP99 = percentile(limits, 99);
  state.counters["p50_ms"] = p50 * 1e3;
  state.counters["p99_ms"] = p99 * 1e3;
  state.counters["max_ms"] = actions.back() * 1e3;
  state.counters["limit_p50_ms"] = limitP50 * 1e3;
  state.counters["limit_p99_ms"] = limitP99 * 1e3;
  state.counters["ratio"] = p50 / limitP50;
  state.counters["ratio_p99"] = p99 / limitP99;
  state.counters["last_level"] = level;
  state.counters["settle_ms"] = percentile(settles, 50) * 1e3;
}
// Arg 0: the file on the disk of the temporary folder; 1: on /dev/shm; 2: on
// the disk, with another process writing to it.
BENCHMARK(BM_ContinuousDrag)->Unit(benchmark::kMillisecond)->Iterations(5)->Arg(0)->Arg(1)->Arg(2);

void BM_StatusTickNoDevice(benchmark::State& state) {
  ShownPane shown(false);
  if (!shown.ok) return state.SkipWithError("the pane did not open");
  Clock::duration blocked{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    shown.pane->MaintainConnectionToDevice();
    blocked += Clock::now() - t0;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["block_ms"] = Seconds(blocked) / n * 1e3;
  state.counters["ratio"] = Seconds(blocked) / n / 0.2;  // Connect's settle delay, 12 ticks
}
BENCHMARK(BM_StatusTickNoDevice)->Unit(benchmark::kMillisecond)->Iterations(5);

// Voluntary and involuntary context switches of all the process's threads.
long ContextSwitches(pid_t pid) { return orlettest::ContextSwitches(pid, true); }

// Starts the program, waits for its first frame and a little longer for its
// start-up to settle, and gives its context switches per second over 2 s.
double IdleWakeupsPerSecond(const QString& program, const QStringList& arguments) {
  QProcess child;
  child.start(program, arguments);
  if (!child.waitForStarted(10000)) return -1;
  QByteArray output;
  while (!output.contains("first-frame") && child.waitForReadyRead(30000)) output += child.readAllStandardOutput();
  const auto pid = static_cast<pid_t>(child.processId());
  double perSecond = -1;
  if (output.contains("first-frame")) {
    child.waitForFinished(500);  // start-up work settles
    const long before = ContextSwitches(pid);
    child.waitForFinished(2000);
    perSecond = (ContextSwitches(pid) - before) / 2.0;
  }
  ::kill(pid, SIGTERM);
  child.waitForFinished(10000);
  return perSecond;
}

void BM_IdleWakeups(benchmark::State& state) {
  OrletSim sim;
  const std::string root = sim.Directory() + "/root";
  std::filesystem::create_directories(root + "/home");
  setenv("ORLET_ROOT", root.c_str(), 1);
  setenv("HOME", (root + "/home").c_str(), 1);
  if (RunOrletsim({"install-driver"}) != 0) return state.SkipWithError("install-driver failed");
  sim.Plug();
  double pane = 0, bare = 0;
  for (auto _ : state) {
    pane = IdleWakeupsPerSecond(SYSTEM_PREFERENCES, {"--pane", SETTINGS_PANE_BUNDLE, "--report-first-frame"});
    qputenv("BARE_TIMER_MS", "100");
    bare = IdleWakeupsPerSecond(BARE_WIDGETS, {});
    qunsetenv("BARE_TIMER_MS");
  }
  if (pane < 0 || bare < 0) return state.SkipWithError("a program showed no frame");
  constexpr double kTickNeeds = 10.0 * (1 + 3);
  state.counters["wakeups_per_s"] = pane;
  state.counters["bare_qt_per_s"] = bare;
  state.counters["tick_needs_per_s"] = kTickNeeds;
  state.counters["ratio"] = pane / kTickNeeds;
  state.counters["ratio_to_bare_qt"] = bare > 0 ? pane / bare : -1;
}
BENCHMARK(BM_IdleWakeups)->Unit(benchmark::kMillisecond)->Iterations(1);

// Starts SystemPreferences on `pane` and gives its VmRSS once the first
// frame is painted and the loop has run a while longer; 0 on failure.
double HostResidentMiB(const QString& pane) {
  QProcess host;
  host.start(SYSTEM_PREFERENCES, {"--pane", pane, "--report-first-frame"});
  if (!host.waitForStarted(10000)) return 0;
  QByteArray output;
  while (!output.contains("first-frame") && host.waitForReadyRead(30000)) output += host.readAllStandardOutput();
  // Let the pane's first level ticks run before the reading.
  host.waitForFinished(1000);
  const double rss = output.contains("first-frame") ? ResidentMiB(static_cast<pid_t>(host.processId())) : 0;
  ::kill(static_cast<pid_t>(host.processId()), SIGTERM);
  host.waitForFinished(10000);
  return rss;
}

void BM_HostResidentMemory(benchmark::State& state) {
  OrletSim sim;
  const std::string root = sim.Directory() + "/root";
  std::filesystem::create_directories(root + "/home");
  std::filesystem::create_directories(root + "/Empty.prefPane");
  setenv("ORLET_ROOT", root.c_str(), 1);
  setenv("HOME", (root + "/home").c_str(), 1);
  if (RunOrletsim({"install-driver"}) != 0) return state.SkipWithError("install-driver failed");
  sim.Plug();
  double pane = 0, bare = 0;
  for (auto _ : state) {
    pane = HostResidentMiB(SETTINGS_PANE_BUNDLE);
    // The same host showing why a folder is no pane: its window, no pane.
    bare = HostResidentMiB(QString::fromStdString(root + "/Empty.prefPane"));
  }
  if (pane == 0 || bare == 0) return state.SkipWithError("the host did not show its window");
  state.counters["rss_mib"] = pane;
  state.counters["host_only_rss_mib"] = bare;
  state.counters["ratio"] = pane / bare;
}
BENCHMARK(BM_HostResidentMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  setenv("LANGUAGE", "en", 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  NSApplication::sharedApplication();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
