// Tab views on QTabWidget.
#include <AppKit/NSTabView.h>

#include "AppKitWidgets.h"

#include <QtWidgets/QTabWidget>

namespace {
QTabWidget* TabsOf(const NSView* view) { return static_cast<QTabWidget*>(view->qtWidget()); }
}  // namespace

NSTabView::NSTabView() : NSView(new QTabWidget, true) {}

NSTabView::NSTabView(QTabWidget* tabs) : NSView(tabs, true) {}

// The count bounds the indexes the other methods take: three tabs give 0 to 2.
NSInteger NSTabView::numberOfTabViewItems() const { return TabsOf(this)->count(); }

NSInteger NSTabView::indexOfSelectedTabViewItem() const { return TabsOf(this)->currentIndex(); }

void NSTabView::selectTabViewItemAtIndex(NSInteger index) {
  // With three tabs, 0 to 2 switch the page, while -1 or 3 leaves the selection as it was.
  if (index >= 0 && index < numberOfTabViewItems()) TabsOf(this)->setCurrentIndex(static_cast<int>(index));
}

NSString NSTabView::labelOfTabViewItemAtIndex(NSInteger index) const {
  // No range test is needed here, since QTabWidget gives an empty text for an index it lacks.
  return NSString(TabsOf(this)->tabText(static_cast<int>(index)).toStdString());
}
