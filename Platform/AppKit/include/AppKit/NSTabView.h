// AppKit stand-in: tab views, on QTabWidget.
#pragma once

#include <AppKit/NSView.h>

class QTabWidget;

class NSTabView : public NSView {
 public:
  NSTabView();
  NSInteger numberOfTabViewItems() const;
  NSInteger indexOfSelectedTabViewItem() const;
  void selectTabViewItemAtIndex(NSInteger index);
  NSString labelOfTabViewItemAtIndex(NSInteger index) const;

  // Stand-in only: wraps a layout's tab widget.
  explicit NSTabView(QTabWidget* tabs);
};
