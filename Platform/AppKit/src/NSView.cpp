// Views on Qt widgets: the view tree mirrors the widget tree.
#include <AppKit/NSControl.h>
#include <AppKit/NSScrollView.h>
#include <AppKit/NSView.h>
#include <AppKit/NSWindow.h>

#include "AppKitWidgets.h"

#include <QtCore/QMetaObject>
#include <QtCore/QPointer>
#include <QtCore/QVariant>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>

#include <algorithm>

namespace {
// Links a widget to its view: the property holds the raw NSView pointer that viewForWidget reads,
// while fWidget points the other way. bindWidget sets up both. Either side can go first: the
// destructor clears the property, and Guard's connection nulls fWidget when Qt deletes the widget,
// which is why the methods below test fWidget.
constexpr const char* kViewProperty = "_appkit_view";
// Where a view that was removed sat in its superview's layout.
constexpr const char* kLayoutIndexProperty = "_appkit_layout_index";
constexpr const char* kLayoutStretchProperty = "_appkit_layout_stretch";
}

// Keeps the view told when Qt destroys its widget (a parent widget that goes
// takes its children with it).
struct NSView::Guard {
  QMetaObject::Connection connection;
};

NSString NSCoder::decodeStringForKey(const char* key) const {
  if (fWidget == nullptr) return NSString();
  const QVariant value = fWidget->property(key);
  if (!value.isValid()) return NSString();
  // QVariant turns a string list into text only when it has exactly one item, so lists are joined
  // here: "One" and "Two" become "One\nTwo".
  if (value.metaType().id() == QMetaType::QStringList) return NSString(value.toStringList().join('\n').toStdString());
  return NSString(value.toString().toStdString());
}

bool NSCoder::containsValueForKey(const char* key) const {
  return fWidget != nullptr && fWidget->property(key).isValid();
}

namespace {

// The base versions of the mouse methods: the widget's own Qt handling of
// the event being delivered (a slider drags, a button clicks).
void RunWidgetHandling(NSResponder* responder, NSEvent* event) {
  auto* view = dynamic_cast<NSView*>(responder);
  // AppKitDeliverMouse attaches the Qt event before it calls the mouse methods; an event without
  // one has nothing to replay on the widget.
  if (view == nullptr || event == nullptr || event->qtEvent() == nullptr) return;
  auto* widget = dynamic_cast<AppKitBaseMouse*>(view->qtWidget());
  if (widget == nullptr) return;
  QMouseEvent* qtEvent = event->qtEvent();
  switch (qtEvent->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      widget->baseMousePress(qtEvent);
      // Tracking starts after the widget has handled the press. When a tracking loop swallows the
      // release, EventCatcher ends it instead.
      if (dynamic_cast<NSControl*>(view) != nullptr) AppKitBeginControlTracking(view->qtWidget());
      break;
    case QEvent::MouseButtonRelease:
      widget->baseMouseRelease(qtEvent);
      break;
    default:
      widget->baseMouseMove(qtEvent);
      break;
  }
}

}  // namespace

// The three share one body because the Qt event's type, not the method called, picks the widget's
// handler.
void NSResponder::mouseDown(NSEvent* event) { RunWidgetHandling(this, event); }
void NSResponder::mouseDragged(NSEvent* event) { RunWidgetHandling(this, event); }
void NSResponder::mouseUp(NSEvent* event) { RunWidgetHandling(this, event); }

NSView::NSView() : NSView(new QWidget, true) {}

NSView::NSView(NSRect frame) : NSView() { setFrame(frame); }

NSView::NSView(QWidget* widget, bool ownsWidget) { bindWidget(widget, ownsWidget); }

void NSView::bindWidget(QWidget* widget, bool ownsWidget) {
  // Without this, the old widget's destruction would null fWidget although it already points to
  // the new widget.
  if (fGuard && fGuard->connection) QObject::disconnect(fGuard->connection);
  fWidget = widget;
  fOwnsWidget = ownsWidget;
  if (widget == nullptr) return;
  // An owning view takes over the property; a non-owning one registers only when no view has, so
  // wrapping a widget doesn't hide its first view from viewForWidget.
  if (ownsWidget || widget->property(kViewProperty).isNull()) {
    widget->setProperty(kViewProperty, QVariant::fromValue(static_cast<void*>(this)));
  }
  fGuard = std::make_unique<Guard>();
  fGuard->connection = QObject::connect(widget, &QObject::destroyed, [this] { widgetDestroyed(); });
}

NSView::~NSView() {
  // Subviews first: each takes its widget with it.
  std::vector<std::shared_ptr<NSView>> subviews;
  // The list is emptied before any subview is released. A subview still held elsewhere lives on,
  // so its pointer to this view must be cleared first.
  subviews.swap(fSubviews);
  for (auto& view : subviews) view->fSuperview = nullptr;
  subviews.clear();
  // Must come before the delete below, which would otherwise call widgetDestroyed on a view that
  // is being destroyed.
  if (fGuard && fGuard->connection) QObject::disconnect(fGuard->connection);
  if (fWidget != nullptr) {
    if (fWidget->property(kViewProperty).value<void*>() == this) fWidget->setProperty(kViewProperty, QVariant());
    if (fOwnsWidget) delete fWidget;
  }
}

void NSView::widgetDestroyed() { fWidget = nullptr; }

NSView* NSView::viewForWidget(const QWidget* widget) {
  if (widget == nullptr) return nullptr;
  return static_cast<NSView*>(widget->property(kViewProperty).value<void*>());
}

// Records the relation in the view tree only, leaving widgets where they are, unlike addSubview.
// Meant for a view with no superview yet, as no earlier superview's list is updated.
void NSView::attachTo(NSView* superview) {
  fSuperview = superview;
  if (superview != nullptr) superview->fSubviews.push_back(retained<NSView>());
}

void NSView::addSubview(NSView* view) {
  if (view == nullptr || view == this) return;
  std::shared_ptr<NSView> keep = view->retained<NSView>();
  if (!keep) return;  // only shared-owned views can be held by a superview
  const NSRect frame = view->frame();
  // Also runs when the view is already here: it leaves the list and is appended again, so it ends
  // up last and, through raise, on top.
  if (view->fSuperview != nullptr) view->removeFromSuperview();
  view->fSuperview = this;
  fSubviews.push_back(keep);
  if (fWidget != nullptr && view->fWidget != nullptr) {
    // Qt hides a widget and moves it to (0, 0) when its parent changes, so the geometry is set
    // afterwards and show is called at the end. That show also reveals a view hidden with
    // setHidden.
    view->fWidget->setParent(fWidget);
    view->fWidget->setGeometry(static_cast<int>(frame.origin.x), static_cast<int>(frame.origin.y),
                               static_cast<int>(frame.size.width), static_cast<int>(frame.size.height));
    // A view taken out of this view's layout goes back to its place there,
    // so the layout keeps placing it as the window stretches.
    const QVariant index = view->fWidget->property(kLayoutIndexProperty);
    if (auto* layout = qobject_cast<QBoxLayout*>(fWidget->layout()); layout != nullptr && index.isValid()) {
      // The layout may have shrunk meanwhile: a view taken from index 3 goes in at 2, the end, if
      // only two items are left.
      layout->insertWidget(std::min(index.toInt(), layout->count()), view->fWidget,
                           view->fWidget->property(kLayoutStretchProperty).toInt());
    }
    view->fWidget->setProperty(kLayoutIndexProperty, QVariant());
    view->fWidget->setProperty(kLayoutStretchProperty, QVariant());
    view->fWidget->raise();
    view->fWidget->show();
  }
}

void NSView::removeFromSuperview() {
  NSView* superview = fSuperview;
  if (superview == nullptr) return;
  // Keep this view alive until the end of the call even if the superview's
  // reference was the last.
  std::shared_ptr<NSView> keep = retained<NSView>();
  // Read while fSuperview is still set and the widget still has its parent, since frame() maps
  // through both.
  const NSRect frame = this->frame();
  fSuperview = nullptr;
  if (fWidget != nullptr) {
    // The place must be noted before setParent(nullptr), which takes the widget out of the layout.
    // Only box layouts are remembered.
    if (auto* layout = superview->fWidget != nullptr ? qobject_cast<QBoxLayout*>(superview->fWidget->layout())
                                                     : nullptr) {
      const int index = layout->indexOf(fWidget);
      if (index >= 0) {
        fWidget->setProperty(kLayoutIndexProperty, index);
        fWidget->setProperty(kLayoutStretchProperty, layout->stretch(index));
      }
    }
    fWidget->hide();
    fWidget->setParent(nullptr);
    // Remember the frame for a later addSubview.
    fWidget->setGeometry(static_cast<int>(frame.origin.x), static_cast<int>(frame.origin.y),
                         static_cast<int>(frame.size.width), static_cast<int>(frame.size.height));
  }
  auto& siblings = superview->fSubviews;
  siblings.erase(std::remove_if(siblings.begin(), siblings.end(),
                                [this](const std::shared_ptr<NSView>& v) { return v.get() == this; }),
                 siblings.end());
}

NSRect NSView::frame() const {
  if (fWidget == nullptr) return NSRect{};
  QPoint origin = fWidget->pos();
  // The widget may sit in a container inside the superview's widget, and pos() is relative to that
  // container. With the container at (10, 20) and the widget at (5, 5) in it, the frame's origin
  // is (15, 25).
  if (fSuperview != nullptr && fSuperview->fWidget != nullptr && fWidget->parentWidget() != nullptr &&
      fWidget->parentWidget() != fSuperview->fWidget && fSuperview->fWidget->isAncestorOf(fWidget)) {
    origin = fWidget->mapTo(fSuperview->fWidget, QPoint(0, 0));
  }
  return NSMakeRect(origin.x(), origin.y(), fWidget->width(), fWidget->height());
}

void NSView::setFrame(NSRect frame) {
  if (fWidget == nullptr) return;
  QPoint origin(static_cast<int>(frame.origin.x), static_cast<int>(frame.origin.y));
  if (fSuperview != nullptr && fSuperview->fWidget != nullptr && fWidget->parentWidget() != nullptr &&
      fWidget->parentWidget() != fSuperview->fWidget && fSuperview->fWidget->isAncestorOf(fWidget)) {
    // The inverse of the mapping in frame(): (15, 25) in the superview becomes (5, 5) in a
    // container at (10, 20). The casts drop fractions.
    origin = fWidget->parentWidget()->mapFrom(fSuperview->fWidget, origin);
  }
  fWidget->setGeometry(origin.x(), origin.y(), static_cast<int>(frame.size.width),
                       static_cast<int>(frame.size.height));
}

NSRect NSView::bounds() const {
  const NSRect f = frame();
  return NSMakeRect(0, 0, f.size.width, f.size.height);
}

bool NSView::isHidden() const { return fWidget == nullptr || fWidget->isHidden(); }

void NSView::setHidden(bool hidden) {
  if (fWidget != nullptr) fWidget->setVisible(!hidden);
}

void NSView::setNeedsDisplay(bool flag) {
  if (flag && fWidget != nullptr) fWidget->update();
}

// setContentView sets fWindow on the content view alone, so other views find their window by
// climbing to it.
NSWindow* NSView::window() const {
  for (const NSView* view = this; view != nullptr; view = view->fSuperview) {
    if (view->fWindow != nullptr) return view->fWindow;
  }
  return nullptr;
}

NSScrollView* NSView::enclosingScrollView() const {
  for (NSView* view = fSuperview; view != nullptr; view = view->fSuperview) {
    if (auto* scroll = dynamic_cast<NSScrollView*>(view)) return scroll;
  }
  return nullptr;
}

NSPoint NSView::convertPoint(NSPoint point, const NSView* view) const {
  if (fWidget == nullptr) return point;
  if (view == nullptr) {
    // Window coordinates: origin at the bottom left of the window's area.
    QWidget* top = fWidget->window();
    // Flips y, as Qt counts it downwards. In a window 400 high, (30, 100) is (30, 300) from the
    // top, which a widget placed at (10, 250) sees as (20, 50).
    const QPointF local = fWidget->mapFrom(top, QPointF(point.x, top->height() - point.y));
    return NSMakePoint(local.x(), local.y());
  }
  if (view->fWidget == nullptr) return point;
  // Going through screen coordinates lets the two views be in different branches of the tree, or
  // in different windows.
  const QPointF global = view->fWidget->mapToGlobal(QPointF(point.x, point.y));
  const QPointF local = fWidget->mapFromGlobal(global);
  return NSMakePoint(local.x(), local.y());
}

NSString NSView::toolTip() const {
  if (fWidget == nullptr || fWidget->toolTip().isEmpty()) return NSString();
  return NSString(fWidget->toolTip().toStdString());
}

void NSView::setToolTip(const NSString& toolTip) {
  if (fWidget != nullptr) fWidget->setToolTip(QString::fromStdString(toolTip.UTF8String()));
}

NSString NSView::identifier() const {
  if (fWidget == nullptr || fWidget->objectName().isEmpty()) return NSString();
  return NSString(fWidget->objectName().toStdString());
}

void NSView::initWithCoder(NSCoder&) {}

// Events.

NSUInteger AppKitModifierFlags(Qt::KeyboardModifiers modifiers) {
  NSUInteger flags = 0;
  if (modifiers & Qt::ShiftModifier) flags |= NSShiftKeyMask;
  // Qt's Control maps to the Command mask and Qt's Meta to the Control mask, so Ctrl+Shift gives
  // NSCommandKeyMask | NSShiftKeyMask.
  if (modifiers & Qt::ControlModifier) flags |= NSCommandKeyMask;
  if (modifiers & Qt::AltModifier) flags |= NSAlternateKeyMask;
  if (modifiers & Qt::MetaModifier) flags |= NSControlKeyMask;
  return flags;
}

std::shared_ptr<NSEvent> AppKitMakeMouseEvent(QWidget* widget, QMouseEvent* event) {
  NSEventType type = NSLeftMouseDown;
  // On a move, button() is NoButton, so the held buttons have to be asked instead. If both are
  // held, the left one decides the drag type below.
  const bool right = event->button() == Qt::RightButton ||
                     (event->type() == QEvent::MouseMove && (event->buttons() & Qt::RightButton));
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      type = right ? NSRightMouseDown : NSLeftMouseDown;
      break;
    case QEvent::MouseButtonRelease:
      type = right ? NSRightMouseUp : NSLeftMouseUp;
      break;
    default:
      type = (event->buttons() & Qt::LeftButton) ? NSLeftMouseDragged
             : right                             ? NSRightMouseDragged
                                                 : NSMouseMoved;
      break;
  }
  QWidget* top = widget->window();
  NSWindow* window = NSWindow::windowForWidget(top);
  const QPointF inTop = widget->mapTo(top, event->position());
  // Window coordinates with y upwards, the form convertPoint takes with a null view.
  const NSPoint location = NSMakePoint(inTop.x(), top->height() - inTop.y());
  return std::make_shared<NSEvent>(type, location, AppKitModifierFlags(event->modifiers()), window,
                                   event->type() == QEvent::MouseButtonDblClick ? 2 : 1);
}

void AppKitDeliverMouse(NSView* view, QMouseEvent* qtEvent) {
  // A handler may remove the view from its superview, so this reference keeps it alive until the
  // call returns.
  std::shared_ptr<NSView> keep = view->retained<NSView>();
  std::shared_ptr<NSEvent> event = AppKitMakeMouseEvent(view->qtWidget(), qtEvent);
  event->setQtEvent(qtEvent);
  switch (event->type()) {
    case NSLeftMouseDown:
    case NSRightMouseDown:
      view->mouseDown(event.get());
      break;
    case NSLeftMouseUp:
    case NSRightMouseUp:
      view->mouseUp(event.get());
      break;
    // Plain moves with no button held arrive here too, as NSMouseMoved, and go to mouseDragged.
    default:
      view->mouseDragged(event.get());
      break;
  }
}

namespace {

std::vector<std::function<void()>>& LaterWork() {
  // Never deleted, so no static destructor destroys waiting work, and the widgets it may hold,
  // after QApplication has gone.
  static auto* work = new std::vector<std::function<void()>>;
  return *work;
}

// Work still waiting when the application goes is dropped while the widgets
// it may hold can still be destroyed: post routines run first thing in
// QApplication's destructor.
void DropLaterWork() { LaterWork().clear(); }

}  // namespace

void AppKitRunLater(std::function<void()> work) {
  static bool routineAdded = false;
  if (!routineAdded) {
    qAddPostRoutine(DropLaterWork);
    routineAdded = true;
  }
  // A list that isn't empty means a run is already queued. Two calls in a row therefore post one
  // event, and both items run in it, in order.
  const bool scheduled = !LaterWork().empty();
  LaterWork().push_back(std::move(work));
  if (scheduled) return;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [] {
        std::vector<std::function<void()>> batch;
        // Swapped out before running, because an item may call AppKitRunLater itself. It then
        // finds an empty list and queues a new run, and its push_back cannot invalidate the loop
        // over this batch.
        batch.swap(LaterWork());
        for (auto& item : batch) item();
      },
      Qt::QueuedConnection);
}
