// Throughput of the XML property-list writer and reader for one 1 MiB string
// and one 1 MiB data value. Besides bytes per second each benchmark reports
// how many times slower it is than two references on the same document, run
// once after every measured call so that all see the same load: "vs_memcpy"
// (copying the document's bytes into a buffer made beforehand) and
// "vs_expat" (expat parsing the document with no handlers, in one call). The
// times shown are those of the measured calls alone (manual time); the CPU
// column includes the references.

#include <CoreFoundation/CoreFoundation.h>

#include <expat.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kMebibyte = size_t{1} << 20;

// Log-like text with the characters the writer must escape now and then.
CFOwned<CFPropertyListRef> StringValue() {
  std::string text;
  static constexpr std::string_view kLines[] = {
      "removed /Library/Audio/Plug-Ins/HAL/Orlet.driver/Contents/x\n",
      "kept /Library/Preferences/com.orlet.settings.plist (in use & <locked>)\n",
      "stopped \xc3\xb6rlet helper\tpid 4711\n",
  };
  for (size_t i = 0; text.size() < kMebibyte; ++i) text += kLines[i % 3];
  text.resize(kMebibyte);
  while ((static_cast<unsigned char>(text.back()) & 0xC0) == 0x80 ||
         static_cast<unsigned char>(text.back()) >= 0xC0) {
    text.pop_back();  // never end inside a character
  }
  return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                 static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false);
}

CFOwned<CFPropertyListRef> DataValue() {
  std::vector<UInt8> bytes(kMebibyte);
  uint32_t state = 2463534242u;
  for (auto& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<UInt8>(state);
  }
  return CFDataCreate(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size()));
}

using Clock = std::chrono::steady_clock;

template <class Fn>
double Seconds(const Fn& fn) {
  const auto start = Clock::now();
  fn();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The two references, run once after every run of the code measured so that
// all three see the same load on the machine.
class References {
 public:
  explicit References(CFDataRef document)
      : fBytes(CFDataGetBytePtr(document)),
        fLength(static_cast<size_t>(CFDataGetLength(document))),
        fCopy(fLength) {}

  void Run() {
    fMemcpySeconds += Seconds([&] {
      std::memcpy(fCopy.data(), fBytes, fLength);
      benchmark::DoNotOptimize(fCopy.data());
      benchmark::ClobberMemory();
    });
    fExpatSeconds += Seconds([&] {
      XML_Parser parser = XML_ParserCreate(nullptr);
      if (parser == nullptr ||
          XML_Parse(parser, reinterpret_cast<const char*>(fBytes), static_cast<int>(fLength), XML_TRUE) !=
              XML_STATUS_OK) {
        std::abort();
      }
      XML_ParserFree(parser);
    });
  }

  void Report(benchmark::State& state, double seconds) const {
    state.counters["vs_memcpy"] = seconds / fMemcpySeconds;
    state.counters["vs_expat"] = seconds / fExpatSeconds;
    state.counters["doc_bytes"] = static_cast<double>(fLength);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fLength));
  }

 private:
  const UInt8* fBytes;
  size_t fLength;
  std::vector<UInt8> fCopy;
  double fMemcpySeconds = 0;
  double fExpatSeconds = 0;
};

void Write(benchmark::State& state, CFOwned<CFPropertyListRef> (*make)()) {
  const CFOwned<CFPropertyListRef> value = make();
  const CFOwned<CFDataRef> document = CFPropertyListCreateXMLData(nullptr, value);
  if (!document) {
    state.SkipWithError("the writer refused the value");
    return;
  }
  References references(document);
  double spent = 0;
  for (auto _ : state) {
    CFOwned<CFDataRef> written;
    const double seconds = Seconds([&] { written = CFPropertyListCreateXMLData(nullptr, value); });
    benchmark::DoNotOptimize(written.get());
    written.reset();
    state.SetIterationTime(seconds);
    spent += seconds;
    references.Run();
  }
  references.Report(state, spent);
}

void Read(benchmark::State& state, CFOwned<CFPropertyListRef> (*make)()) {
  const CFOwned<CFPropertyListRef> value = make();
  const CFOwned<CFDataRef> document = CFPropertyListCreateXMLData(nullptr, value);
  if (!document) {
    state.SkipWithError("the writer refused the value");
    return;
  }
  References references(document);
  double spent = 0;
  for (auto _ : state) {
    CFOwned<CFPropertyListRef> read;
    const double seconds = Seconds(
        [&] { read = CFPropertyListCreateFromXMLData(nullptr, document, kCFPropertyListImmutable, nullptr); });
    if (!read || !CFEqual(read, value)) {
      state.SkipWithError("the document did not read back");
      return;
    }
    read.reset();
    state.SetIterationTime(seconds);
    spent += seconds;
    references.Run();
  }
  references.Report(state, spent);
}

void BM_WriteString(benchmark::State& state) { Write(state, StringValue); }
void BM_ReadString(benchmark::State& state) { Read(state, StringValue); }
void BM_WriteData(benchmark::State& state) { Write(state, DataValue); }
void BM_ReadData(benchmark::State& state) { Read(state, DataValue); }

BENCHMARK(BM_WriteString)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_ReadString)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_WriteData)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_ReadData)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
