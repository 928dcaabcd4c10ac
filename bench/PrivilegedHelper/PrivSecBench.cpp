// Writing and reading one 1 MiB framed dictionary over a socket pair, against
// writing and reading the same bytes raw over the same socket: the cost of
// the XML writer and reader on top of the transfer. Reports "ratio"
// (framed / raw), and "ratio_to_limit": framed against the raw transfer plus
// expat's bare parse of the same document (no handlers), the least any
// reader of the XML can cost; the goal is at most 1.3.

#include "PrivSec.h"
#include "Posix.h"

#include <CoreFoundation/CFPropertyList.h>

#include <benchmark/benchmark.h>
#include <expat.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

CFOwned<CFDictionaryRef> MebibyteDictionary() {
  CFOwned<CFMutableDictionaryRef> dictionary =
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  // A log-like response: many short lines in one string, as the uninstaller gets.
  std::string log;
  while (log.size() < 1048576 - 400) log += "removed /Library/Audio/Plug-Ins/HAL/Orlet.driver/Contents/x\n";
  CFOwned<CFStringRef> text = CFStringCreateWithCString(nullptr, log.c_str(), kCFStringEncodingUTF8);
  CFDictionarySetValue(dictionary, CFSTR("CRUninstallLog"), text);
  return dictionary;
}

void BM_FramedVersusRaw(benchmark::State& state) {
  PosixIgnoreSIGPIPE();
  CFOwned<CFDictionaryRef> dictionary = MebibyteDictionary();
  CFOwned<CFDataRef> xml = CFPropertyListCreateXMLData(nullptr, dictionary);
  const size_t length = static_cast<size_t>(CFDataGetLength(xml)) + 4;
  std::vector<char> raw(length, 'r');
  std::vector<char> sink(length);
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) std::abort();

  using Clock = std::chrono::steady_clock;
  Clock::duration framed{}, bare{}, parse{};
  for (auto _ : state) {
    auto start = Clock::now();
    std::thread writer([&] { WriteDictionaryToDescriptor(dictionary, pair[1]); });
    CFOwned<CFDictionaryRef> received;
    if (CopyDictionaryFromDescriptor(pair[0], &received) != 0) state.SkipWithError("framed read failed");
    writer.join();
    framed += Clock::now() - start;

    start = Clock::now();
    std::thread rawWriter([&] { PosixWrite(pair[1], raw.data(), raw.size(), nullptr); });
    if (PosixRead(pair[0], sink.data(), sink.size(), nullptr) != 0) state.SkipWithError("raw read failed");
    rawWriter.join();
    bare += Clock::now() - start;

    start = Clock::now();
    XML_Parser parser = XML_ParserCreate(nullptr);
    const XML_Status status = XML_Parse(parser, reinterpret_cast<const char*>(CFDataGetBytePtr(xml)),
                                        static_cast<int>(CFDataGetLength(xml)), 1);
    XML_ParserFree(parser);
    parse += Clock::now() - start;
    if (status != XML_STATUS_OK) state.SkipWithError("expat refused the document");
    benchmark::DoNotOptimize(received);
  }
  close(pair[0]);
  close(pair[1]);
  const double framedSeconds = std::chrono::duration<double>(framed).count();
  const double rawSeconds = std::chrono::duration<double>(bare).count();
  state.counters["framed_ms"] = framedSeconds * 1000 / static_cast<double>(state.iterations());
  state.counters["raw_ms"] = rawSeconds * 1000 / static_cast<double>(state.iterations());
  const double parseSeconds = std::chrono::duration<double>(parse).count();
  state.counters["expat_ms"] = parseSeconds * 1000 / static_cast<double>(state.iterations());
  state.counters["ratio"] = framedSeconds / rawSeconds;
  state.counters["ratio_to_limit"] = framedSeconds / (rawSeconds + parseSeconds);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length * 2));
}
BENCHMARK(BM_FramedVersusRaw)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
