// The restart Apple event against a stand-in logind on a private system bus
// that each test starts (dbus-daemon with a config of its own, and a Python
// service that records the calls it receives).
#include <Carbon/AppleEvents.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "EnvGuard.h"
#include "PrivateSystemBus.h"
#include "TempDir.h"

namespace {

using Calls = std::vector<std::string>;

OSErr SendRestart(AESendMode mode) {
  const ProcessSerialNumber system{0, kSystemProcess};
  AEAddressDesc target;
  AppleEvent event;
  AEInitializeDesc(&target);
  AEInitializeDesc(&event);
  OSErr error = AECreateDesc(typeProcessSerialNumber, &system, sizeof system, &target);
  if (error == noErr) {
    error = AECreateAppleEvent(kCoreEventClass, kAERestart, &target, kAutoGenerateReturnID, kAnyTransactionID, &event);
  }
  if (error == noErr) error = AESend(&event, nullptr, mode, kAENormalPriority, kAEDefaultTimeout, nullptr, nullptr);
  const OSErr disposedTarget = AEDisposeDesc(&target);
  const OSErr disposedEvent = AEDisposeDesc(&event);
  if (error == noErr) error = disposedTarget;
  if (error == noErr) error = disposedEvent;
  return error;
}

class PrivateSystemBus : public ::testing::Test {
 protected:
  orlettest::PrivateSystemBus fBus;
};

// The mode the uninstaller sends: kAENoReply | kAEAlwaysInteract. The
// stand-in holds Reboot's answer, so only a send that does not wait for it
// returns; logind answering late still finds the caller on the bus, since it
// checks the caller by its bus name.
TEST_F(PrivateSystemBus, NoReplyRestartReturnsBeforeALateAnswerAndKeepsTheConnectionForIt) {
  fBus.StartLogind("yes", "hold");
  EXPECT_EQ(SendRestart(0x31), noErr);
  EXPECT_EQ(fBus.WaitLogindCalls(2), (Calls{"CanReboot", "Reboot true"}));
  std::vector<std::string> callers;
  EXPECT_TRUE(fBus.ReleaseHeldAnswers(&callers));
  EXPECT_EQ(callers, (Calls{"caller connected"}));
}

TEST_F(PrivateSystemBus, WaitReplyRestartReturnsOnlyWithRebootsAnswer) {
  fBus.StartLogind("challenge", "hold");
  std::atomic<bool> returned{false};
  OSErr result = -1;
  std::thread sender([&] {
    result = SendRestart(kAEWaitReply | kAECanInteract);
    returned = true;
  });
  EXPECT_EQ(fBus.WaitLogindCalls(2), (Calls{"CanReboot", "Reboot true"}));
  EXPECT_FALSE(returned) << "AESend returned before logind answered Reboot";
  EXPECT_TRUE(fBus.ReleaseHeldAnswers());
  sender.join();
  EXPECT_EQ(result, noErr);
}

TEST_F(PrivateSystemBus, LogindsAnswersBecomeTheSendersErrors) {
  struct Case {
    const char* canReboot;
    const char* rebootAnswer;
    AESendMode mode;
    OSErr expected;
    Calls calls;
  };
  const Case cases[] = {
      {"na", "now", 0x31, errAEEventNotHandled, {"CanReboot"}},
      {"no", "now", 0x31, errAEPrivilegeError, {"CanReboot"}},
      {"undocumented", "now", 0x31, errAEEventNotHandled, {"CanReboot"}},
      {"challenge", "now", kAEWaitReply | kAENeverInteract, errAENoUserInteraction, {"CanReboot"}},
      {"yes", "now", kAEWaitReply | kAENeverInteract, noErr, {"CanReboot", "Reboot false"}},
      {"yes", "deny", kAEWaitReply | kAEAlwaysInteract, errAEPrivilegeError, {"CanReboot", "Reboot true"}},
      // Not waiting for the reply does not hide a refusal that comes at once.
      {"yes", "deny", 0x31, errAEPrivilegeError, {"CanReboot", "Reboot true"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.canReboot) + " / " + test.rebootAnswer);
    fBus.StartLogind(test.canReboot, test.rebootAnswer);
    EXPECT_EQ(SendRestart(test.mode), test.expected);
    // A refused restart sends no Reboot: the record holds only what came
    // before AESend returned.
    EXPECT_EQ(fBus.WaitLogindCalls(static_cast<unsigned>(test.calls.size())), test.calls);
    fBus.StopLogind();
  }
}

TEST_F(PrivateSystemBus, NothingAnswersForLogind) { EXPECT_EQ(SendRestart(0x31), procNotFound); }

TEST(AppleEvents, NoSystemBus) {
  orlettest::TempDir folder("carbon-test");
  orlettest::EnvGuard env;
  env.Set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + folder.Path() + "/no_bus_here");
  EXPECT_EQ(SendRestart(0x31), connectionInvalid);
  EXPECT_EQ(SendRestart(kAEWaitReply), connectionInvalid);
}

TEST(AppleEvents, EventsWithoutAReceiverFailBeforeTheBus) {
  orlettest::TempDir folder("carbon-test");
  orlettest::EnvGuard env;
  // Should any of these reach for the bus, it would fail differently.
  env.Set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + folder.Path() + "/no_bus_here");
  struct Case {
    const char* what;
    ProcessSerialNumber target;
    AEEventID id;
    AESendMode mode;
    OSErr expected;
  };
  ProcessSerialNumber self{0, 0};
  ASSERT_EQ(GetProcessForPID(getpid(), &self), noErr);
  const Case cases[] = {
      {"shut down instead of restart", {0, kSystemProcess}, 0x73687574 /* 'shut' */, 0x31, errAEEventNotHandled},
      {"to an ordinary process", self, kAERestart, 0x31, procNotFound},
      {"queued reply", {0, kSystemProcess}, kAERestart, kAEQueueReply, paramErr},
      {"no reply mode at all", {0, kSystemProcess}, kAERestart, kAEAlwaysInteract, paramErr},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    AEAddressDesc target;
    AppleEvent event;
    ASSERT_EQ(AECreateDesc(typeProcessSerialNumber, &test.target, sizeof test.target, &target), noErr);
    ASSERT_EQ(AECreateAppleEvent(kCoreEventClass, test.id, &target, kAutoGenerateReturnID, kAnyTransactionID, &event),
              noErr);
    EXPECT_EQ(AESend(&event, nullptr, test.mode, kAENormalPriority, kAEDefaultTimeout, nullptr, nullptr),
              test.expected);
    EXPECT_EQ(AEDisposeDesc(&target), noErr);
    EXPECT_EQ(AEDisposeDesc(&event), noErr);
  }
  AEDesc notAnEvent;
  ASSERT_EQ(AECreateDesc(typeProcessSerialNumber, &self, sizeof self, &notAnEvent), noErr);
  EXPECT_EQ(AESend(&notAnEvent, nullptr, 0x31, kAENormalPriority, kAEDefaultTimeout, nullptr, nullptr),
            errAEWrongDataType);
  EXPECT_EQ(AESend(nullptr, nullptr, 0x31, kAENormalPriority, kAEDefaultTimeout, nullptr, nullptr), paramErr);
  AEDisposeDesc(&notAnEvent);
}

TEST(AppleEvents, DescriptorHoldsACopyUntilDisposed) {
  ProcessSerialNumber psn{7, 42};
  AEDesc desc;
  ASSERT_EQ(AECreateDesc(typeProcessSerialNumber, &psn, sizeof psn, &desc), noErr);
  psn.lowLongOfPSN = 0;
  ProcessSerialNumber held{0, 0};
  EXPECT_EQ(AEGetDescDataSize(&desc), static_cast<Size>(sizeof held));
  EXPECT_EQ(AEGetDescData(&desc, &held, sizeof held), noErr);
  EXPECT_EQ(held.highLongOfPSN, 7u);
  EXPECT_EQ(held.lowLongOfPSN, 42u);
  EXPECT_EQ(AEDisposeDesc(&desc), noErr);
  EXPECT_EQ(desc.descriptorType, typeNull);
  EXPECT_EQ(desc.dataHandle, nullptr);
  EXPECT_EQ(AEDisposeDesc(&desc), noErr);  // a null descriptor owns nothing
  EXPECT_EQ(AEGetDescData(&desc, &held, sizeof held), errAENotAEDesc);
  EXPECT_EQ(AECreateDesc(typeProcessSerialNumber, nullptr, 8, &desc), paramErr);
}

}  // namespace
