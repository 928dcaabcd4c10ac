// AppKit stand-in: window layouts ("nibs"), Qt Designer .ui files loaded at
// run time. See Platform/Foundation/README.md for what a layout may declare:
// custom classes, outlets, target/action, windows and nib objects.
#pragma once

#include <AppKit/NSView.h>
#include <AppKit/NSWindow.h>
#include <Foundation/Foundation.h>

#include <memory>
#include <string>
#include <vector>

class NSNib : public NSObject {
 public:
  // Loads the layout with `owner` as File's Owner: makes every widget and
  // its view (custom classes through the class registry), the windows and
  // the nib objects, applies the layout's properties (initWithCoder), connects
  // outlets by name and actions as declared, then calls awakeFromNib on the
  // nib objects, the views and the owner. Null, with `error` set, when the
  // file cannot be read, a class is unknown, or an action or target names
  // something that does not exist.
  static std::shared_ptr<NSNib> loadNibFile(const NSString& path, id owner, std::string* error);
  // Resources/<name>.ui of the bundle (localized copies found as for any
  // resource). The layout's texts are translated through the bundle's
  // "Localizable" string table, keyed by their English text; a text the
  // table does not hold stays as the layout has it.
  static std::shared_ptr<NSNib> loadNibNamed(const NSString& name, const NSBundle& bundle, id owner,
                                             std::string* error);

  // The layout's top-level widget as a view, and, when it is a window
  // (a QMainWindow or QDialog, or property "window" true), its window.
  NSView* rootView() const { return fRootView.get(); }
  std::shared_ptr<NSView> rootViewReference() const { return fRootView; }
  NSWindow* rootWindow() const { return fRootWindow.get(); }
  const std::vector<std::shared_ptr<NSWindow>>& windows() const { return fWindows; }
  const std::vector<std::shared_ptr<NSObject>>& objects() const { return fObjects; }
  // A view (or the window of a window widget) or nib object by its layout name.
  NSObject* objectNamed(const std::string& name) const;

 private:
  friend class NSNibLoader;
  std::shared_ptr<NSView> fRootView;
  std::shared_ptr<NSWindow> fRootWindow;
  std::vector<std::shared_ptr<NSWindow>> fWindows;  // fRootWindow first when there is one
  std::vector<std::shared_ptr<NSObject>> fObjects;
  std::vector<std::pair<std::string, NSObject*>> fNamed;
};
