// AppKit stand-in: views, on Qt widgets.
//
// Each view owns one QWidget (a view made from a layout owns the widget the
// layout made). A view's superview holds a reference to it: addSubview
// retains, removeFromSuperview releases, and a view that someone else still
// holds survives being removed (its widget is hidden and detached) and can be
// added again. Destroying a view destroys its subviews first, then its widget.
//
// Coordinates: a view's frame is in its superview's coordinates, which are
// flipped like Qt's (origin top left, y downwards); bounds start at 0,0.
// Window coordinates (events' locationInWindow) have their origin at the
// bottom left of the window's content; convertPoint(point, nullptr) turns
// them into the view's.
//
// Threading: main thread only.
#pragma once

#include <AppKit/NSResponder.h>
#include <Foundation/Foundation.h>

#include <memory>
#include <vector>

class NSScrollView;
class NSWindow;
class QWidget;

// The layout (nib) being decoded, handed to a view once the layout's
// properties are applied to it.
class NSCoder {
 public:
  explicit NSCoder(QWidget* widget) : fWidget(widget) {}
  // A property that the layout set on the object (a Qt property or a dynamic
  // one), as text; nil when it set none.
  NSString decodeStringForKey(const char* key) const;
  bool containsValueForKey(const char* key) const;

 private:
  QWidget* fWidget;
};

class NSView : public NSResponder {
 public:
  NSView();
  explicit NSView(NSRect frame);
  ~NSView() override;

  NSView* superview() const { return fSuperview; }
  const std::vector<std::shared_ptr<NSView>>& subviews() const { return fSubviews; }
  // Adds `view` as the last (frontmost) subview, taking a reference to it; a
  // view that has a superview is moved. The view keeps its frame. `view`
  // must be shared-owned (made with std::make_shared or by a layout).
  void addSubview(NSView* view);
  // Takes the view out of its superview and window; it is hidden until it
  // is added again. Releases the superview's reference.
  void removeFromSuperview();

  NSRect frame() const;
  void setFrame(NSRect frame);
  NSRect bounds() const;
  bool isHidden() const;
  void setHidden(bool hidden);
  // Marks the view for repainting in the next pass of the event loop.
  void setNeedsDisplay(bool flag);
  NSWindow* window() const;
  NSScrollView* enclosingScrollView() const;
  // A point in `view`'s coordinates (window coordinates when null) in this view's.
  NSPoint convertPoint(NSPoint point, const NSView* view) const;

  NSString toolTip() const;
  void setToolTip(const NSString& toolTip);
  // The layout's name of the view (its outlet name); nil when it has none.
  NSString identifier() const;

  // Called by the layout loader once the layout's properties are applied,
  // before outlets and actions are connected: the platform's initWithCoder:.
  // Subclasses that set themselves up from the layout override it and call
  // the base first.
  virtual void initWithCoder(NSCoder& coder);

  // Stand-in only (for AppKit, the host and tests): the view's widget.
  QWidget* qtWidget() const { return fWidget; }
  static NSView* viewForWidget(const QWidget* widget);

 protected:
  // Takes over `widget` (when ownsWidget) and binds it to this view.
  NSView(QWidget* widget, bool ownsWidget);
  // For subclasses whose widget is made later in their constructor.
  void bindWidget(QWidget* widget, bool ownsWidget);

 private:
  friend class NSWindow;
  friend class NSScrollView;
  friend class NSNibLoader;
  void attachTo(NSView* superview);  // records the tree without moving widgets
  void widgetDestroyed();

  QWidget* fWidget = nullptr;
  bool fOwnsWidget = true;
  NSView* fSuperview = nullptr;
  NSWindow* fWindow = nullptr;  // set on a window's content view
  std::vector<std::shared_ptr<NSView>> fSubviews;
  struct Guard;
  std::unique_ptr<Guard> fGuard;
};
