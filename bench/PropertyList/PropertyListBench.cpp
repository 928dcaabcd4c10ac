// Throughput of the XML property-list writer and reader for one 1 MiB string
// and one 1 MiB data value. Besides bytes per second each benchmark reports
// how many times slower it is than two references on the same document:
// "vs_memcpy" (copying the document's bytes) and "vs_expat" (expat parsing
// the document with no handlers, in one call). Those two bound what the
// writer and the reader can reach.

#include <CoreFoundation/CoreFoundation.h>

#include <expat.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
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

// Mean seconds per call of fn, over at least a fifth of a second.
double SecondsPerCall(const std::function<void()>& fn) {
  using Clock = std::chrono::steady_clock;
  fn();  // warm up
  size_t calls = 0;
  const auto start = Clock::now();
  Clock::duration spent{};
  while (spent < std::chrono::milliseconds(200)) {
    fn();
    ++calls;
    spent = Clock::now() - start;
  }
  return std::chrono::duration<double>(spent).count() / static_cast<double>(calls);
}

struct References {
  double memcpySeconds;
  double expatSeconds;
};

References Measure(CFDataRef document) {
  const auto* bytes = CFDataGetBytePtr(document);
  const auto length = static_cast<size_t>(CFDataGetLength(document));
  std::vector<UInt8> copy(length);
  References references{};
  references.memcpySeconds = SecondsPerCall([&] {
    std::memcpy(copy.data(), bytes, length);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  });
  references.expatSeconds = SecondsPerCall([&] {
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (XML_Parse(parser, reinterpret_cast<const char*>(bytes), static_cast<int>(length), XML_TRUE) !=
        XML_STATUS_OK) {
      std::abort();
    }
    XML_ParserFree(parser);
  });
  return references;
}

void Report(benchmark::State& state, double seconds, size_t documentLength, const References& references) {
  const double perCall = seconds / static_cast<double>(state.iterations());
  state.counters["vs_memcpy"] = perCall / references.memcpySeconds;
  state.counters["vs_expat"] = perCall / references.expatSeconds;
  state.counters["doc_bytes"] = static_cast<double>(documentLength);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * documentLength));
}

void Write(benchmark::State& state, CFOwned<CFPropertyListRef> (*make)()) {
  const CFOwned<CFPropertyListRef> value = make();
  const CFOwned<CFDataRef> document = CFPropertyListCreateXMLData(nullptr, value);
  if (!document) {
    state.SkipWithError("the writer refused the value");
    return;
  }
  const References references = Measure(document);
  using Clock = std::chrono::steady_clock;
  Clock::duration spent{};
  for (auto _ : state) {
    const auto start = Clock::now();
    CFOwned<CFDataRef> written = CFPropertyListCreateXMLData(nullptr, value);
    spent += Clock::now() - start;
    benchmark::DoNotOptimize(written.get());
  }
  Report(state, std::chrono::duration<double>(spent).count(), static_cast<size_t>(CFDataGetLength(document)),
         references);
}

void Read(benchmark::State& state, CFOwned<CFPropertyListRef> (*make)()) {
  const CFOwned<CFPropertyListRef> value = make();
  const CFOwned<CFDataRef> document = CFPropertyListCreateXMLData(nullptr, value);
  if (!document) {
    state.SkipWithError("the writer refused the value");
    return;
  }
  const References references = Measure(document);
  using Clock = std::chrono::steady_clock;
  Clock::duration spent{};
  for (auto _ : state) {
    const auto start = Clock::now();
    CFOwned<CFPropertyListRef> read =
        CFPropertyListCreateFromXMLData(nullptr, document, kCFPropertyListImmutable, nullptr);
    spent += Clock::now() - start;
    if (!read || !CFEqual(read, value)) {
      state.SkipWithError("the document did not read back");
      return;
    }
  }
  Report(state, std::chrono::duration<double>(spent).count(), static_cast<size_t>(CFDataGetLength(document)),
         references);
}

void BM_WriteString(benchmark::State& state) { Write(state, StringValue); }
void BM_ReadString(benchmark::State& state) { Read(state, StringValue); }
void BM_WriteData(benchmark::State& state) { Write(state, DataValue); }
void BM_ReadData(benchmark::State& state) { Read(state, DataValue); }

BENCHMARK(BM_WriteString)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ReadString)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_WriteData)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ReadData)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
