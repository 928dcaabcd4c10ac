// Classes the test layouts name.
#pragma once

#include <AppKit/AppKit.h>

#include <string>
#include <vector>

// Like the pane's level slider: a Command-click sets 0 and sends the action.
class TestCommandSlider : public NSSlider {
 public:
  // The flags are kept for plain clicks too. On a Command-click the value is set before the action
  // is sent, so the receiver reads 0, and the early return keeps NSSlider from handling the same
  // press.
  void mouseDown(NSEvent* event) override {
    lastFlags = event->modifierFlags();
    if (event->modifierFlags() & NSCommandKeyMask) {
      setIntValue(0);
      sendAction(action(), target());
      return;
    }
    NSSlider::mouseDown(event);
  }
  NSUInteger lastFlags = 0;
};

class TestController : public NSObject {
 public:
  // The layout loader reaches go: and the outlets by these names, so renaming an entry breaks the
  // layouts that use it.
  const NSMembers& members() const override {
    static const NSMembers table(NSObject::members(), {
        NSMethod("go:", &TestController::go),
        NSOutlet("mMidi", &TestController::mMidi),
        NSOutlet("mSheet", &TestController::mSheet),
    });
    return table;
  }
  // Keeps the sender of each press in order, so tests can check both how often and by which button
  // it was called.
  void go(NSButton* sender) { presses.push_back(sender); }
  void awakeFromNib() override { awoke = true; }
  std::vector<NSButton*> presses;
  NSButton* mMidi = nullptr;
  NSWindow* mSheet = nullptr;
  bool awoke = false;
};

class TestOwner : public NSObject {
 public:
  const NSMembers& members() const override {
    static const NSMembers table(NSObject::members(), {
        NSMethod("onVolume:", &TestOwner::onVolume),
        NSOutlet("mVolume", &TestOwner::mVolume),
        NSOutlet("mGain", &TestOwner::mGain),
        NSOutlet("mStatus", &TestOwner::mStatus),
        NSOutlet("mLog", &TestOwner::mLog),
        NSOutlet("mTabs", &TestOwner::mTabs),
        NSOutlet("mGo", &TestOwner::mGo),
        NSOutlet("mNotInLayout", &TestOwner::mNotInLayout),
    });
    return table;
  }
  void onVolume(NSSlider* sender) { volumes.push_back(sender->floatValue()); }
  // Looks at the outlets at the moment of the call; checking them after the load could not show
  // that they were set first.
  void awakeFromNib() override { awokeWithOutlets = mVolume != nullptr && mLog != nullptr; }

  TestCommandSlider* mVolume = nullptr;
  NSSlider* mGain = nullptr;
  NSTextField* mStatus = nullptr;
  NSTextView* mLog = nullptr;
  NSTabView* mTabs = nullptr;
  NSButton* mGo = nullptr;
  NSSlider* mNotInLayout = nullptr;
  std::vector<float> volumes;
  bool awokeWithOutlets = false;
};
