#include "SharedPrefsWriter.h"

#include <pthread.h>

#include <utility>

namespace {

// The one writer of the process, for the fork handlers.
SharedPrefsWriter* gForkingWriter = nullptr;

}  // namespace

SharedPrefsWriter::SharedPrefsWriter(WriteFunction write) : fWrite(write) {
  // A forked child has no writer thread, and the lock may be held by the
  // parent's: the handlers hold the lock across the fork and give the child
  // a writer without a thread, which its first save starts anew.
  gForkingWriter = this;
  (void)pthread_atfork([] { gForkingWriter->fLock.lock(); }, [] { gForkingWriter->fLock.unlock(); },
                       [] { gForkingWriter->ForgetThreadInChild(); });
}

void SharedPrefsWriter::ForgetThreadInChild() {
  // The parent's writer thread does not exist here. The parent goes on with
  // its own write in progress; the child's queue still holds what waited.
  fThreadStarted = false;
  fWriting.reset();
  fWritingPath.clear();
  fLock.unlock();
}

int SharedPrefsWriter::Submit(const std::string& path, std::string bytes) {
  std::lock_guard<std::mutex> guard(fLock);
  if (!fThreadStarted) {
    // Detached: it runs for the rest of the process and nothing joins it.
    std::thread([this] { Run(); }).detach();
    fThreadStarted = true;
  }
  fQueued[path] = std::make_shared<const std::string>(std::move(bytes));
  fChanged.notify_all();
  const auto failed = fErrors.find(path);
  if (failed == fErrors.end()) return 0;
  const int error = failed->second;
  fErrors.erase(failed);
  return error;
}

SharedPrefsWriter::Content SharedPrefsWriter::Pending(const std::string& path) {
  std::lock_guard<std::mutex> guard(fLock);
  if (const auto queued = fQueued.find(path); queued != fQueued.end()) return queued->second;
  if (fWriting && fWritingPath == path) return fWriting;
  return nullptr;
}

int SharedPrefsWriter::Flush() {
  std::unique_lock<std::mutex> lock(fLock);
  fChanged.wait(lock, [this] { return fQueued.empty() && !fWriting; });
  if (fErrors.empty()) return 0;
  const int error = fErrors.begin()->second;
  fErrors.clear();
  return error;
}

void SharedPrefsWriter::Run() {
  std::unique_lock<std::mutex> lock(fLock);
  for (;;) {
    fChanged.wait(lock, [this] { return !fQueued.empty(); });
    auto next = fQueued.begin();
    fWritingPath = next->first;
    fWriting = std::move(next->second);
    fQueued.erase(next);
    const std::string path = fWritingPath;
    const Content content = fWriting;
    lock.unlock();
    const int error = fWrite(path, *content);
    lock.lock();
    // The first error stands until it is handed back; a later success of
    // the same file does not hide that a save was lost.
    if (error != 0) fErrors.emplace(path, error);
    fWriting.reset();
    fWritingPath.clear();
    fChanged.notify_all();
  }
}
