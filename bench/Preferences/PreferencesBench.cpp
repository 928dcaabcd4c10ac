// Each benchmark times the system's operation and, interleaved in the same
// loop, its physical limit, and reports both and their ratio as counters:
//   save_three_levels    three SaveUInt16 calls      / one write-and-rename of the final file
//   save_through_cache   three cached saves + SaveDictionaryCache / the same limit
//   copy_one_value       CFPreferences_CopySharedAppValue / expat's bare parse of the file's bytes
// and copy_one_value_parts splits the last into its steps.
// The files live in a private temporary folder on the same file system as
// the system's temporary folder.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "CFPreferences_SharedAppValue.h"
#include "OrletPaths.h"
#include "CFPreferences_SharedAppValuePrivate.h"
#include "CorvaneShDrOrletUsbPreferences.h"

namespace {

using Clock = std::chrono::steady_clock;

// Points the preferences code at a private folder for the length of one benchmark. Each benchmark
// declares it before the store, so the environment is set before any save and, as locals are
// destroyed in reverse order, the folder outlives the store.
class Root {
 public:
  Root() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orlet-prefs-bench-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the pattern has to be a writable string, and it holds
    // the real folder name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    fTop = pattern;
    std::filesystem::create_directories(fTop + "/root");
    std::filesystem::create_directories(fTop + "/home");
    setenv("ORLET_ROOT", (fTop + "/root").c_str(), 1);
    setenv("HOME", (fTop + "/home").c_str(), 1);
    // By the XDG convention this variable takes precedence over the default under HOME, so a value
    // inherited from the caller could lead out of the private folder.
    unsetenv("XDG_CONFIG_HOME");
  }
  ~Root() {
    std::error_code ignored;
    // The overload with an error code reports a failed removal instead of throwing, which inside a
    // destructor would end the program.
    std::filesystem::remove_all(fTop, ignored);
  }
  // The file the saves produce. The benchmarks read their bytes from here, and the save benchmarks
  // also use it as the target of the limit's rename.
  std::string File() const {
    return orlettest::SharedPrefsFile(fTop + "/root");
  }

 private:
  std::string fTop;
};

// Binary and unformatted, so the limit gets exactly the bytes on disk. A file that can't be opened
// gives an empty string, not an error.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The bare durable replacement of a file: a new file beside it, written,
// flushed and renamed over it.
void WriteAndRename(const std::string& path, const std::string& bytes) {
  // In the same folder as the target, because rename can't cross file systems and replaces the
  // target in one step only within one.
  const std::string temporary = path + ".limit";
  // O_EXCL makes a leftover temporary file an error. Repeated calls still work, since the rename
  // at the end takes this name away each time.
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  // A short write counts as a failure too; there is no loop to write the rest.
  if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  // The umask trims the mode given to open but not the one given to fchmod, so the file ends up
  // with exactly 0666. The fsync comes before the rename so that the name never switches to
  // contents that have not been flushed.
  if (fchmod(fd, 0666) != 0 || fsync(fd) != 0 || close(fd) != 0) std::abort();
  if (rename(temporary.c_str(), path.c_str()) != 0) std::abort();
}

// Takes totals in seconds over all iterations. With 0.003 s of operation and 0.002 s of limit in
// 10 iterations, op_us is 300, limit_us is 200 and ratio is 1.5.
void Report(benchmark::State& state, double operation, double limit) {
  const double iterations = static_cast<double>(state.iterations());
  state.counters["op_us"] = operation / iterations * 1e6;
  state.counters["limit_us"] = limit / iterations * 1e6;
  state.counters["ratio"] = operation / limit;
}

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

CFOwned<CFStringRef> AppName() {
  return CFStringCreateWithCString(kCFAllocatorDefault, "com.corvane.usb.orlet.driver",
                                   kCFStringEncodingMacRoman);
}

void save_three_levels(benchmark::State& state) {
  Root root;
  CorvaneShDrOrletUsbPreferences store;
  CFOwned<CFStringRef> app = AppName();
  UInt16 level = 0;
  store.SaveUInt16(app, "Input Gain", 0);
  // 0xFD70 is 64880, or -656 when read as a signed 16-bit number.
  store.SaveUInt16(app, "Monitor Mix", 0xFD70);
  store.SaveUInt16(app, "Output Volume", 0);
  double operation = 0, limit = 0;
  for (auto _ : state) {
    // Starts at 1 and changes each time, so every iteration saves values that differ from those of
    // the one before. Past 65535 it wraps to 0.
    ++level;
    const auto start = Clock::now();
    bool ok = store.SaveUInt16(app, "Input Gain", level);
    ok = ok && store.SaveUInt16(app, "Monitor Mix", level);
    ok = ok && store.SaveUInt16(app, "Output Volume", level);
    const auto saved = Clock::now();
    if (!ok) state.SkipWithError("save failed");
    state.PauseTiming();
    // Read after the saves, so the limit writes the very contents the operation has just produced.
    // The pause keeps this read out of the framework's time; the two sums have their own clock
    // readings.
    const std::string bytes = ReadAll(root.File());
    state.ResumeTiming();
    const auto limitStart = Clock::now();
    // Puts identical bytes back over the store's file, so the next iteration starts from the
    // contents the saves left.
    WriteAndRename(root.File(), bytes);
    const auto limitEnd = Clock::now();
    operation += Seconds(start, saved);
    limit += Seconds(limitStart, limitEnd);
  }
  Report(state, operation, limit);
}

void save_through_cache(benchmark::State& state) {
  Root root;
  CorvaneShDrOrletUsbPreferences store;
  CFOwned<CFStringRef> app = AppName();
  store.SaveUInt16(app, "Input Gain", 0);
  store.SaveUInt16(app, "Monitor Mix", 0xFD70);
  store.SaveUInt16(app, "Output Volume", 0);
  // Loaded once, after the three starting values are saved, and kept for all iterations.
  store.LoadDictionaryCache(app);
  UInt16 level = 0;
  double operation = 0, limit = 0;
  for (auto _ : state) {
    ++level;
    const auto start = Clock::now();
    bool ok = store.SaveUInt16(app, "Input Gain", level);
    ok = ok && store.SaveUInt16(app, "Monitor Mix", level);
    ok = ok && store.SaveUInt16(app, "Output Volume", level);
    // Inside the timed span, so writing the cache out is counted with the three saves.
    ok = ok && store.SaveDictionaryCache(app);
    const auto saved = Clock::now();
    if (!ok) state.SkipWithError("save failed");
    state.PauseTiming();
    const std::string bytes = ReadAll(root.File());
    state.ResumeTiming();
    const auto limitStart = Clock::now();
    WriteAndRename(root.File(), bytes);
    const auto limitEnd = Clock::now();
    operation += Seconds(start, saved);
    limit += Seconds(limitStart, limitEnd);
  }
  Report(state, operation, limit);
}

void copy_one_value(benchmark::State& state) {
  Root root;
  CorvaneShDrOrletUsbPreferences store;
  CFOwned<CFStringRef> app = AppName();
  store.SaveUInt16(app, "Input Gain", 0);
  store.SaveUInt16(app, "Monitor Mix", 0xFD70);
  store.SaveUInt16(app, "Output Volume", 0);
  // Read once before the loop, as nothing in the loop changes the file.
  const std::string bytes = ReadAll(root.File());
  CFOwned<CFStringRef> key = CFStringCreateWithCString(kCFAllocatorDefault, "Monitor Mix",
                                                       kCFStringEncodingMacRoman);
  double operation = 0, limit = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    CFOwned<CFPropertyListRef> value = CFPreferences_CopySharedAppValue(key, app);
    const auto copied = Clock::now();
    if (!value) state.SkipWithError("no value");
    benchmark::DoNotOptimize(value.get());
    const auto limitStart = Clock::now();
    // An expat parser handles one document, so creating and freeing it belongs to the limit. No
    // handlers are set, which leaves the bare parse.
    XML_Parser parser = XML_ParserCreate(nullptr);
    const XML_Status status = XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), 1);
    XML_ParserFree(parser);
    const auto limitEnd = Clock::now();
    if (status != XML_STATUS_OK) state.SkipWithError("expat refused the file");
    operation += Seconds(start, copied);
    limit += Seconds(limitStart, limitEnd);
  }
  Report(state, operation, limit);
}

// Where the time of copy_one_value goes: forming the location (three folder
// lookups), reading the file's bytes, the Core Foundation parse of them, and
// for scale one bare stat() system call.
void copy_one_value_parts(benchmark::State& state) {
  Root root;
  CorvaneShDrOrletUsbPreferences store;
  CFOwned<CFStringRef> app = AppName();
  store.SaveUInt16(app, "Input Gain", 0);
  store.SaveUInt16(app, "Monitor Mix", 0xFD70);
  store.SaveUInt16(app, "Output Volume", 0);
  const std::string bytes = ReadAll(root.File());
  // CFDataCreate copies the bytes; done here, the copy stays out of the parse time.
  CFOwned<CFDataRef> data = CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.data()),
                                         static_cast<CFIndex>(bytes.size()));
  double location = 0, read = 0, parse = 0, expat = 0, syscall = 0;
  for (auto _ : state) {
    // Each time point ends one step and starts the next. The results are checked after the last
    // one, and the Core Foundation objects are released at the end of the body, so neither is
    // timed.
    const auto t0 = Clock::now();
    CFOwned<CFURLRef> url = CFPreferences_CopySharedCFURLRef(app);
    const auto t1 = Clock::now();
    CFOwned<CFPropertyListRef> whole = CFProperty_CreateFromXMLFile(url, kCFPropertyListImmutable);
    const auto t2 = Clock::now();
    CFOwned<CFPropertyListRef> parsed =
        CFPropertyListCreateFromXMLData(kCFAllocatorDefault, data, kCFPropertyListImmutable, nullptr);
    const auto t3 = Clock::now();
    XML_Parser parser = XML_ParserCreate(nullptr);
    const XML_Status status = XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), 1);
    XML_ParserFree(parser);
    const auto t4 = Clock::now();
    struct stat info;
    const int statResult = stat(root.File().c_str(), &info);
    const auto t5 = Clock::now();
    if (!url || !whole || !parsed || status != XML_STATUS_OK || statResult != 0)
      state.SkipWithError("a step failed");
    location += Seconds(t0, t1);
    // The step from t1 to t2 reads and parses, the one from t2 to t3 only parses the same bytes.
    // With 50 us and 30 us, 20 us go to reading.
    read += Seconds(t1, t2) - Seconds(t2, t3);  // reading without the parse
    parse += Seconds(t2, t3);
    expat += Seconds(t3, t4);
    syscall += Seconds(t4, t5);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["location_us"] = location / n * 1e6;
  state.counters["file_read_us"] = read / n * 1e6;
  state.counters["cf_parse_us"] = parse / n * 1e6;
  state.counters["expat_us"] = expat / n * 1e6;
  state.counters["stat_us"] = syscall / n * 1e6;
}

// Without UseRealTime the minimum time is counted in CPU time, so waiting for the disk in fsync
// does not use it up. The counters come from the steady clock and do include that waiting.
BENCHMARK(save_three_levels)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(save_through_cache)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(copy_one_value)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(copy_one_value_parts)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

}  // namespace

BENCHMARK_MAIN();
