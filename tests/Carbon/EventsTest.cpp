// Carbon Events stand-in: application-launched events from real processes
// while a loop runs on another thread, and the ways a loop ends.
#include <Carbon/CarbonEvents.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "TestChild.h"

namespace {

bool Same(const ProcessSerialNumber& a, const ProcessSerialNumber& b) {
  return a.highLongOfPSN == b.highLongOfPSN && a.lowLongOfPSN == b.lowLongOfPSN;
}

// What the handler saw, shared with the test's thread.
struct Launches {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<ProcessSerialNumber> seen;
  std::thread::id handlerThread;
  bool quitOnSight = false;
  ProcessSerialNumber quitFor{0, 0};
  OSStatus parameterErrors[3] = {noErr, noErr, noErr};

  size_t Count(const ProcessSerialNumber& psn) {
    size_t count = 0;
    for (const ProcessSerialNumber& one : seen) count += Same(one, psn) ? 1 : 0;
    return count;
  }
  // Waits until psn was reported `times` times; false after 10 s.
  bool WaitFor(const ProcessSerialNumber& psn, size_t times = 1) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return Count(psn) >= times; });
  }
};

OSStatus RecordLaunch(EventHandlerCallRef, EventRef event, void* userData) {
  auto& launches = *static_cast<Launches*>(userData);
  ProcessSerialNumber psn{0, 0};
  EventParamType actualType = 0;
  ByteCount actualSize = 0;
  const OSStatus status = GetEventParameter(event, kEventParamProcessID, typeProcessSerialNumber, &actualType,
                                            sizeof psn, &actualSize, &psn);
  std::lock_guard lock(launches.mutex);
  if (status != noErr || actualType != typeProcessSerialNumber || actualSize != sizeof psn) return status;
  ProcessSerialNumber ignored;
  launches.parameterErrors[0] =
      GetEventParameter(event, 0x78787878 /* 'xxxx' */, typeProcessSerialNumber, nullptr, sizeof ignored, nullptr, &ignored);
  launches.parameterErrors[1] = GetEventParameter(event, kEventParamProcessID, 0x54455854 /* 'TEXT' */, nullptr, sizeof ignored,
                                                  nullptr, &ignored);
  launches.parameterErrors[2] =
      GetEventParameter(event, kEventParamProcessID, typeProcessSerialNumber, nullptr, 4, nullptr, &ignored);
  launches.seen.push_back(psn);
  launches.handlerThread = std::this_thread::get_id();
  if (launches.quitOnSight && Same(psn, launches.quitFor)) QuitApplicationEventLoop();
  launches.changed.notify_all();
  return noErr;
}

class CarbonEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    const EventTypeSpec launched{kEventClassApplication, kEventAppLaunched};
    ASSERT_EQ(InstallEventHandler(GetApplicationEventTarget(), NewEventHandlerUPP(RecordLaunch), 1, &launched,
                                  &fLaunches, &fHandler),
              noErr);
  }
  void TearDown() override { EXPECT_EQ(RemoveEventHandler(fHandler), noErr); }

  ProcessSerialNumber SerialNumberOf(pid_t pid) {
    ProcessSerialNumber psn{0, 0};
    EXPECT_EQ(GetProcessForPID(pid, &psn), noErr);
    return psn;
  }

  Launches fLaunches;
  EventHandlerRef fHandler = nullptr;
};

TEST_F(CarbonEvents, LoopReportsALaunchWithItsSerialNumberAndEndsWhenAnotherThreadQuits) {
  TestChild before({CARBON_TEST_IDLE});  // ran before the handler came: not a launch
  ASSERT_GT(before.pid(), 0);
  ASSERT_EQ(RemoveEventHandler(fHandler), noErr);
  SetUp();
  const ProcessSerialNumber beforePSN = SerialNumberOf(before.pid());

  std::thread loop(RunApplicationEventLoop);
  const std::thread::id loopThread = loop.get_id();
  TestChild child({CARBON_TEST_IDLE});
  ASSERT_GT(child.pid(), 0);
  const ProcessSerialNumber childPSN = SerialNumberOf(child.pid());
  const bool seen = fLaunches.WaitFor(childPSN);
  QuitApplicationEventLoop();  // from this thread, which runs no loop
  loop.join();
  ASSERT_TRUE(seen);

  std::lock_guard lock(fLaunches.mutex);
  EXPECT_EQ(fLaunches.Count(beforePSN), 0u);
  EXPECT_EQ(fLaunches.handlerThread, loopThread);
  EXPECT_EQ(fLaunches.parameterErrors[0], eventParameterNotFoundErr);
  EXPECT_EQ(fLaunches.parameterErrors[1], errAECoercionFail);
  EXPECT_EQ(fLaunches.parameterErrors[2], paramErr);
}

TEST_F(CarbonEvents, HandlerQuitsItsOwnLoop) {
  std::mutex doneMutex;
  std::condition_variable doneChanged;
  bool done = false;
  // Ends the loop from outside should the handler never see the launch, so
  // that a failure shows as one instead of a hang.
  std::thread watchdog([&] {
    std::unique_lock lock(doneMutex);
    if (!doneChanged.wait_for(lock, std::chrono::seconds(10), [&] { return done; })) QuitApplicationEventLoop();
  });
  std::thread loop([&] {
    TestChild child({CARBON_TEST_IDLE});
    {
      std::lock_guard lock(fLaunches.mutex);
      fLaunches.quitOnSight = true;
      fLaunches.quitFor = SerialNumberOf(child.pid());
    }
    RunApplicationEventLoop();  // returns only once the handler has quit it
    std::lock_guard lock(doneMutex);
    done = true;
    doneChanged.notify_all();
  });
  loop.join();
  watchdog.join();
  std::lock_guard lock(fLaunches.mutex);
  EXPECT_EQ(fLaunches.Count(fLaunches.quitFor), 1u);
}

TEST_F(CarbonEvents, ProgramStartedInPlaceIsALaunchAgain) {
  std::thread loop(RunApplicationEventLoop);
  // A shell that, once told, replaces itself with another program: the same
  // process (and serial number) launches a second program.
  TestChild shell({"/bin/sh", "-c", "read line; exec " CARBON_TEST_IDLE});
  ASSERT_GT(shell.pid(), 0);
  const ProcessSerialNumber psn = SerialNumberOf(shell.pid());
  const bool first = fLaunches.WaitFor(psn, 1);
  shell.WriteLine("go");
  const bool second = fLaunches.WaitFor(psn, 2);
  QuitApplicationEventLoop();
  loop.join();
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
}

TEST(CarbonEventsArguments, InstallRefusesWhatItCannotUse) {
  const EventTypeSpec launched{kEventClassApplication, kEventAppLaunched};
  EventHandlerRef ref = nullptr;
  EXPECT_EQ(InstallEventHandler(nullptr, RecordLaunch, 1, &launched, nullptr, &ref), paramErr);
  EXPECT_EQ(InstallEventHandler(GetApplicationEventTarget(), nullptr, 1, &launched, nullptr, &ref), paramErr);
  EXPECT_EQ(InstallEventHandler(GetApplicationEventTarget(), RecordLaunch, 1, nullptr, nullptr, &ref), paramErr);
  EXPECT_EQ(ref, nullptr);
  EXPECT_EQ(RemoveEventHandler(nullptr), paramErr);
}

}  // namespace

// A quit posted to a thread's event loop ends the loop running there, and
// one posted before the thread runs its loop is not lost: the next loop
// returns at once. Posted from another thread both times.
TEST(CarbonEventLoops, QuitPostedToAThreadEndsItsLoopWhetherItRunsYetOrNot) {
  std::mutex mutex;
  std::condition_variable changed;
  EventLoopRef loop = nullptr;
  bool quitPosted = false;
  int loopsEnded = 0;
  std::thread watcher([&] {
    {
      std::lock_guard lock(mutex);
      loop = GetCurrentEventLoop();
    }
    changed.notify_all();
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return quitPosted; });
    }
    RunApplicationEventLoop();  // the quit came before it started
    {
      std::lock_guard lock(mutex);
      ++loopsEnded;
    }
    changed.notify_all();
    RunApplicationEventLoop();  // ended by a quit while it runs
  });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return loop != nullptr; });
  }
  ASSERT_EQ(QuitEventLoop(loop), noErr);
  {
    std::lock_guard lock(mutex);
    quitPosted = true;
  }
  changed.notify_all();
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return loopsEnded == 1; }))
        << "a quit posted before the loop started was lost";
  }
  // The second loop may not run yet: the posted quit waits for it.
  EXPECT_EQ(QuitEventLoop(loop), noErr);
  watcher.join();
  EXPECT_EQ(QuitEventLoop(nullptr), paramErr);
}
