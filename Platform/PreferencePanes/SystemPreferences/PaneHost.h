// The host's window and the lifecycle of the one pane it shows.
//
// Opening: load the bundle's library, find its principal class, initWithBundle:,
// loadMainView (layout with the pane as owner, then mainViewDidLoad),
// willSelect, show, didSelect. Closing (window closed, SIGINT, SIGTERM, end
// of a screenshot): willUnselect, didUnselect, the view leaves the window,
// the pane is released. A bundle that fails any step is reported in the
// window and on standard error, and the host goes on.
#pragma once

#include "PaneSearch.h"

#include <PreferencePanes/PreferencePanes.h>

#include <functional>
#include <memory>
#include <string>

class PaneHost : public NSObject {
 public:
  PaneHost();
  ~PaneHost() override;
  const NSMembers& members() const override;

  // Shows the window with the pane, or with the reason it cannot be shown.
  // False when the bundle is broken (the window then says why).
  bool open(const PaneLocation& pane);
  // Shows the window with the reason the pane cannot be shown (a phrase,
  // "its library aborted while loading"), as open does for a broken bundle.
  void showBroken(const PaneLocation& pane, const std::string& reason);
  // Lets the pane go in order and ends the main loop with status 0.
  void quit();
  // Saves the window as a PNG; false when it cannot be written.
  bool saveScreenshot(const std::string& path);
  // Called once after the window's first frame has been painted.
  void setFirstFrameCallback(std::function<void()> callback);

  NSWindow* window() const { return fWindow.get(); }
  NSPreferencePane* pane() const { return fPane.get(); }

 private:
  void windowWillClose(NSWindow* window);
  void closePane();
  void showMessage(const std::string& text);

  std::shared_ptr<NSWindow> fWindow;
  std::shared_ptr<NSPreferencePane> fPane;
  std::function<void()> fFirstFrame;
  bool fQuitting = false;
};
