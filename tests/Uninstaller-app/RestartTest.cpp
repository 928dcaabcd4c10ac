// The completion sheet's restart button, against a stand-in logind on a
// private system bus: the restart reaches logind as an interactive Reboot,
// and a logind that cannot restart, or no bus at all, gives the error sheet.
#include "FlowFixture.h"
#include "PrivateSystemBus.h"

using Restart = FlowFixture;

TEST_F(Restart, ReachesLogindAsAnInteractiveReboot) {
  orlettest::PrivateSystemBus bus;
  bus.StartLogind("yes");
  ShowCompletionSheet();

  Click(fController->fCompleteRestartButton);
  EXPECT_FALSE(fController->fCompleteWindow->isVisible());
  EXPECT_EQ(bus.NextLogindLine(), "CanReboot");
  EXPECT_EQ(bus.NextLogindLine(), "Reboot true");
  Settle();
  EXPECT_EQ(Sheet(), nullptr) << "no error sheet";
}

TEST_F(Restart, LogindThatCannotRestartGivesTheErrorSheet) {
  orlettest::PrivateSystemBus bus;
  bus.StartLogind("na");
  ShowCompletionSheet();

  Click(fController->fCompleteRestartButton);
  EXPECT_EQ(bus.NextLogindLine(), "CanReboot");
  NSWindow* error = Sheet();
  ASSERT_NE(error, nullptr);
  EXPECT_NE(error, fController->fCompleteWindow);
  EXPECT_FALSE(fController->fCompleteWindow->isVisible());
  EXPECT_EQ(AlertTitle(error), Zz("errorTemplate") + " -1708");  // errAEEventNotHandled
  EXPECT_EQ(ButtonTexts(error), QStringList({Zz("okButton")}));
}

TEST_F(Restart, NoSystemBusGivesTheErrorSheet) {
  orlettest::PrivateSystemBus bus;  // only for its folder and the saved address
  setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + bus.folder() + "/no_such_socket").c_str(), 1);
  ShowCompletionSheet();

  Click(fController->fCompleteRestartButton);
  NSWindow* error = Sheet();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(AlertTitle(error), Zz("errorTemplate") + " -609");  // connectionInvalid
}
