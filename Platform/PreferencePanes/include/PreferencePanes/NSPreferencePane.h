// PreferencePanes stand-in: the base class of a preference pane.
//
// A pane bundle (Name.prefPane) holds a shared library as its executable.
// The library registers its principal class with
// NS_PREFERENCE_PANE_PRINCIPAL_CLASS(ClassName), which needs
//   static std::shared_ptr<ClassName> initWithBundle(std::shared_ptr<NSBundle>);
// (the platform's initWithBundle:, which may give none). The host
// SystemPreferences loads the library, finds the class that NSPrincipalClass
// in the Info.plist names and calls, in order: initWithBundle:,
// loadMainView (the layout of NSMainNibFile with the pane as owner, then
// mainViewDidLoad), willSelect, shows mainView, didSelect; when it closes:
// willUnselect, didUnselect, then it releases the pane.
//
// Threading: the host's main thread only.
#pragma once

#include <AppKit/AppKit.h>
#include <Foundation/Foundation.h>

#include <functional>
#include <memory>
#include <string>

class NSPreferencePane : public NSObject {
 public:
  using Initializer =
      std::function<std::shared_ptr<NSPreferencePane>(std::shared_ptr<NSBundle>)>;

  // initWithBundle: of the base; the pane holds a reference to its bundle.
  explicit NSPreferencePane(std::shared_ptr<NSBundle> bundle);
  ~NSPreferencePane() override;

  const std::shared_ptr<NSBundle>& bundle() const { return fBundle; }
  NSView* mainView() const { return fMainView.get(); }
  void setMainView(std::shared_ptr<NSView> view) { fMainView = std::move(view); }
  // NSMainNibFile of the bundle's Info.plist; nil when absent.
  NSString mainNibName() const;
  // Loads the main layout with the pane as owner, takes its top-level view
  // as mainView and calls mainViewDidLoad. Null, with `error` set, when the
  // layout does not load.
  NSView* loadMainView(std::string* error = nullptr);

  virtual void mainViewDidLoad() {}
  virtual void willSelect() {}
  virtual void didSelect() {}
  virtual void willUnselect() {}
  virtual void didUnselect() {}

 private:
  std::shared_ptr<NSBundle> fBundle;
  std::shared_ptr<NSNib> fNib;
  std::shared_ptr<NSView> fMainView;
};

// Registers a pane class for a bundle's NSPrincipalClass. Returns true.
bool NSPreferencePaneRegisterClass(std::string name, NSPreferencePane::Initializer initializer);

#define NS_PREFERENCE_PANE_PRINCIPAL_CLASS(ClassName)                                  \
  [[maybe_unused]] static const bool NSPaneClassRegistered_##ClassName =              \
      ::NSPreferencePaneRegisterClass(                                                 \
          #ClassName,                                                                  \
          [](std::shared_ptr<NSBundle> bundle) -> std::shared_ptr<NSPreferencePane> { \
            return ClassName::initWithBundle(std::move(bundle));                       \
          })
