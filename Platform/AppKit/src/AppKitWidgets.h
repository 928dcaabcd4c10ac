// Internal: the Qt widgets behind AppKit's views, and how Qt's mouse events
// reach a view's mouseDown:/mouseDragged:/mouseUp:.
#pragma once

#include <AppKit/NSEvent.h>
#include <AppKit/NSView.h>

#include <QtGui/QMouseEvent>
#include <QtWidgets/QWidget>

// The widget's own handling, for the base versions of mouseDown: etc.
class AppKitBaseMouse {
 public:
  virtual ~AppKitBaseMouse() = default;
  virtual void baseMousePress(QMouseEvent* event) = 0;
  virtual void baseMouseMove(QMouseEvent* event) = 0;
  virtual void baseMouseRelease(QMouseEvent* event) = 0;
};

// The platform's modifier bits for Qt's modifiers: Ctrl is Command here.
NSUInteger AppKitModifierFlags(Qt::KeyboardModifiers modifiers);
// An NSEvent for a Qt mouse event that arrived at `widget`, in the
// coordinates of the window that holds it.
std::shared_ptr<NSEvent> AppKitMakeMouseEvent(QWidget* widget, QMouseEvent* event);
// Sends a Qt mouse event to the view: mouseDown:, mouseDragged: or mouseUp:.
void AppKitDeliverMouse(NSView* view, QMouseEvent* event);

// A Qt widget class whose mouse events go to its view first.
template <class Base>
class AppKitWidget : public Base, public AppKitBaseMouse {
 public:
  using Base::Base;

  void baseMousePress(QMouseEvent* event) override { Base::mousePressEvent(event); }
  void baseMouseMove(QMouseEvent* event) override { Base::mouseMoveEvent(event); }
  void baseMouseRelease(QMouseEvent* event) override { Base::mouseReleaseEvent(event); }

 protected:
  void mousePressEvent(QMouseEvent* event) override { Deliver(event); }
  void mouseMoveEvent(QMouseEvent* event) override { Deliver(event); }
  void mouseReleaseEvent(QMouseEvent* event) override { Deliver(event); }

 private:
  void Deliver(QMouseEvent* event) {
    if (NSView* view = NSView::viewForWidget(this)) {
      AppKitDeliverMouse(view, event);
    } else if (event->type() == QEvent::MouseButtonPress) {
      Base::mousePressEvent(event);
    } else if (event->type() == QEvent::MouseMove) {
      Base::mouseMoveEvent(event);
    } else {
      Base::mouseReleaseEvent(event);
    }
  }
};

// A control's widget took a press: it tracks the mouse, with the run loop in
// the tracking mode, until the button is let go (or the widget is hidden,
// disabled or destroyed). End is for a tracking loop that takes the release
// before the widgets see it.
void AppKitBeginControlTracking(QWidget* widget);
void AppKitEndControlTracking();

// Runs `work` once the event loop is back in control (after the current
// event), or drops it unrun when the application ends first.
void AppKitRunLater(std::function<void()> work);
