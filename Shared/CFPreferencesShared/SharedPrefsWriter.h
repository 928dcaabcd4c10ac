// Saves of a preferences file handed to a thread of its own, for a caller
// whose thread must not wait on the disk (the pane's main thread while a
// slider is dragged: a flushed write can take tens of milliseconds while
// another program writes to the disk).
//
// Only the newest content of each file is kept: content submitted while an
// older one still waits replaces it, and content submitted while an older
// one is being written is written right after. Until its content is in
// place, a file reads as that content through Pending, so a read-modify-
// write that follows in this process builds on it. A process killed with
// content waiting loses that content, never the file: each write is the
// caller's whole-file replacement.
//
// Threading: every member may be called from any thread; one writer thread,
// started by the first Submit and never ended, does the writes. The queue,
// the write in progress and the errors are guarded by fLock. One writer per
// process: it registers fork handlers, so that a forked child starts a
// writer thread of its own with the content that waited at the fork.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class SharedPrefsWriter {
 public:
  // Replaces the file at path with bytes; 0 or an error number.
  using WriteFunction = int (*)(const std::string& path, const std::string& bytes);
  using Content = std::shared_ptr<const std::string>;

  explicit SharedPrefsWriter(WriteFunction write);
  // Never destroyed while its thread runs: the owner keeps it for the process.
  ~SharedPrefsWriter() = delete;
  SharedPrefsWriter(const SharedPrefsWriter&) = delete;
  SharedPrefsWriter& operator=(const SharedPrefsWriter&) = delete;

  // Queues bytes as the path's newest content and returns at once: the error
  // of an earlier write to that path that has not been handed back yet, else 0.
  int Submit(const std::string& path, std::string bytes);
  // The content not yet in place at the path, the newest first; null when
  // the file itself is current.
  Content Pending(const std::string& path);
  // Waits until every submitted content is in place; the first error not
  // handed back yet, else 0.
  int Flush();

 private:
  void Run();
  void ForgetThreadInChild();

  const WriteFunction fWrite;
  std::mutex fLock;
  std::condition_variable fChanged;
  std::map<std::string, Content> fQueued;
  std::string fWritingPath;  // with fWriting, the write in progress
  Content fWriting;
  std::map<std::string, int> fErrors;
  bool fThreadStarted = false;
};
