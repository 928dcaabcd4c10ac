// The uninstaller's windows stretch with their size: shrunk to their
// minimum, every control still shows whole and apart from the others;
// enlarged, the read-me and the log take the room and the buttons keep to
// the bottom right.
#include "FlowFixture.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QWidget>

#include <string>
#include <vector>

namespace {

// The controls' areas in the window's content, by name.
std::vector<std::pair<std::string, QRect>> Areas(NSWindow* window, const std::vector<const char*>& names) {
  QWidget* content = window->contentView()->qtWidget();
  std::vector<std::pair<std::string, QRect>> areas;
  for (const char* name : names) {
    auto* widget = content->findChild<QWidget*>(name);
    EXPECT_NE(widget, nullptr) << name;
    if (widget != nullptr) areas.emplace_back(name, QRect(widget->mapTo(content, QPoint(0, 0)), widget->size()));
  }
  return areas;
}

// Each control lies inside the content, no smaller than it needs, and
// overlaps no other.
void ExpectAllShow(NSWindow* window, const std::vector<const char*>& names) {
  QWidget* content = window->contentView()->qtWidget();
  const auto areas = Areas(window, names);
  for (size_t i = 0; i < areas.size(); ++i) {
    const auto& [name, area] = areas[i];
    EXPECT_TRUE(content->rect().contains(area)) << name << " is cut off";
    const QSize needed = content->findChild<QWidget*>(name.c_str())->minimumSizeHint();
    EXPECT_GE(area.width(), needed.width()) << name;
    EXPECT_GE(area.height(), needed.height()) << name;
    for (size_t j = i + 1; j < areas.size(); ++j) {
      EXPECT_FALSE(area.intersects(areas[j].second)) << name << " overlaps " << areas[j].first;
    }
  }
}

// Resizes the window (its frame, as the user's dragging does) and lets the
// layout follow.
void Resize(NSWindow* window, CGFloat width, CGFloat height) {
  NSRect frame = window->frame();
  frame.size = NSMakeSize(width, height);
  window->setFrame(frame, true);
  for (int round = 0; round < 3; ++round) QCoreApplication::processEvents();
}

}  // namespace

using WindowSize = FlowFixture;

TEST_F(WindowSize, TheMainWindowShowsEverythingAtItsMinimumAndStretches) {
  const std::vector<const char*> controls = {"fReadMe", "fRemoveMidiDevices", "quitButton", "uninstallButton"};
  Resize(fMainWindow, 10, 10);
  const QSize minimum = fMainWindow->qtWidget()->size();
  EXPECT_EQ(minimum, fMainWindow->qtWidget()->minimumSize());
  EXPECT_GT(minimum.width(), 10);
  ExpectAllShow(fMainWindow, controls);

  Resize(fMainWindow, 1000, 800);
  ExpectAllShow(fMainWindow, controls);
  const auto areas = Areas(fMainWindow, controls);
  EXPECT_EQ(areas[0].second.width(), 1000 - 40) << "the read-me keeps its width";
  EXPECT_GT(areas[0].second.height(), 600) << "the read-me takes the height";
  EXPECT_EQ(areas[3].second.right() + 1, 1000 - 20) << "Uninstall… stays at the right";
  EXPECT_GT(areas[3].second.top(), 700) << "the buttons stay at the bottom";
}

TEST_F(WindowSize, TheCompletionSheetShowsEverythingAtItsMinimumWithTheLogFoldedOrOpen) {
  ASSERT_NO_FATAL_FAILURE(ShowCompletionSheet());
  NSWindow* sheet = fController->fCompleteWindow;
  const std::vector<const char*> controls = {"fCompleteTitle", "fCompleteMessage", "fCompleteMoreInfoToggleButton",
                                             "fCompleteDoneButton", "fCompleteRestartButton"};
  Resize(sheet, 10, 10);
  ExpectAllShow(sheet, controls);

  Click(fController->fCompleteMoreInfoToggleButton);
  Settle();
  std::vector<const char*> withLog = controls;
  withLog.push_back("fCompleteUninstallLog");
  Resize(sheet, 10, 10);
  ExpectAllShow(sheet, withLog);
  Resize(sheet, 900, 700);
  ExpectAllShow(sheet, withLog);
  const auto areas = Areas(sheet, withLog);
  EXPECT_EQ(areas.back().second.width(), 900 - 40) << "the log keeps the sheet's width";
  EXPECT_EQ(areas.back().second.bottom() + 1, 700 - 18) << "the log reaches down to the bottom edge";
}
