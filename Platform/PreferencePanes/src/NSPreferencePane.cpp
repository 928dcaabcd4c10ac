// The preference pane base class and the registry of pane classes.
#include <PreferencePanes/NSPreferencePane.h>

NSPreferencePane::NSPreferencePane(std::shared_ptr<NSBundle> bundle) : fBundle(std::move(bundle)) {}

// The main view goes before the layout's other objects.
NSPreferencePane::~NSPreferencePane() {
  fMainView.reset();
  fNib.reset();
}

NSString NSPreferencePane::mainNibName() const {
  return fBundle ? fBundle->stringForInfoDictionaryKey("NSMainNibFile") : NSString();
}

NSView* NSPreferencePane::loadMainView(std::string* error) {
  // A repeated call returns the same view and doesn't run mainViewDidLoad again.
  if (fMainView) return fMainView.get();
  const NSString name = mainNibName();
  if (!fBundle || name.isNil()) {
    if (error != nullptr) *error = "the bundle's Info.plist names no NSMainNibFile";
    return nullptr;
  }
  std::shared_ptr<NSNib> nib = NSNib::loadNibNamed(name, *fBundle, this, error);
  if (!nib) return nullptr;
  // Returning before fNib and fMainView are set lets a later call try the load afresh.
  if (nib->rootView() == nullptr) {
    if (error != nullptr) *error = "the layout has no view";
    return nullptr;
  }
  // Both fields are filled before mainViewDidLoad, so an override can already use mainView().
  fNib = std::move(nib);
  fMainView = fNib->rootViewReference();
  mainViewDidLoad();
  return fMainView.get();
}

bool NSPreferencePaneRegisterClass(std::string name, NSPreferencePane::Initializer initializer) {
  // std::any gives its value back only for the exact type, here NSPreferencePane::Initializer, not
  // the type of the lambda it was made from.
  return NSRegisterClass(std::move(name), nullptr, std::any(std::move(initializer)));
}
