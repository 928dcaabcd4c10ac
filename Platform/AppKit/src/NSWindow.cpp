// Windows on top-level Qt widgets. The window widget holds the content view's
// widget, filling it, and a size grip for the resize indicator.
#include <AppKit/NSApplication.h>
#include <AppKit/NSWindow.h>

#include "AppKitWidgets.h"

#include <Foundation/NSRunLoop.h>

#include <QtCore/QEventLoop>
#include <QtCore/QPointer>
#include <QtGui/QAccessible>
#include <QtGui/QCloseEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSizeGrip>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>

namespace {
constexpr const char* kWindowProperty = "_appkit_window";
}

namespace {

bool IsUsable(const QPushButton* button, const QWidget* window) {
  return button != nullptr && button->isVisible() && button->isEnabled() && button->window() == window;
}

// The window's cancel button: the one whose "keyEquivalent" property is
// Escape ("\x1b" as the platform writes it, as an alert's alternate button
// has, or "Escape" as a layout can), else, as in Qt's message boxes, the
// only push button there is. Null when neither.
QPushButton* CancelButtonOf(const QWidget* window) {
  QPushButton* only = nullptr;
  int count = 0;
  for (QPushButton* button : window->findChildren<QPushButton*>()) {
    if (!IsUsable(button, window)) continue;
    const QString key = button->property("keyEquivalent").toString();
    if (key == QStringLiteral("\x1b") || key == QStringLiteral("Escape")) return button;
    only = button;
    ++count;
  }
  return count == 1 ? only : nullptr;
}

QPushButton* DefaultButtonOf(const QWidget* window) {
  for (QPushButton* button : window->findChildren<QPushButton*>()) {
    if (IsUsable(button, window) && button->isDefault()) return button;
  }
  return nullptr;
}

}  // namespace

class NSWindowWidget : public QWidget {
 public:
  explicit NSWindowWidget(NSWindow* window) : fWindow(window), fGrip(new QSizeGrip(this)) {
    setProperty(kWindowProperty, QVariant::fromValue(static_cast<void*>(window)));
    // The content view fills the window; through this layout the window's
    // minimum size is the one at which the content's layout shows it all.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    fGrip->resize(fGrip->sizeHint());
  }
  ~NSWindowWidget() override { setProperty(kWindowProperty, QVariant()); }

  QSizeGrip* grip() const { return fGrip; }
  void placeGrip() {
    fGrip->move(width() - fGrip->width(), height() - fGrip->height());
    fGrip->raise();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    fWindow->contentResized();
    placeGrip();
  }
  // A sheet that is closed (its title bar's close button, Alt+F4) answers
  // with its cancel button, so the flow goes on as after a click there; a
  // sheet without one stays, as a message box without an escape button
  // does. A hidden sheet that still blocked its parent would leave the
  // application deaf to every click and key.
  void closeEvent(QCloseEvent* event) override {
    if (fWindow->sheetParent() != nullptr) {
      event->ignore();
      if (QPushButton* cancel = CancelButtonOf(this)) {
        QPointer<QPushButton> button = cancel;
        // Clicked once Qt's close handling is over, as a user's click would be.
        QMetaObject::invokeMethod(
            this, [button] { if (button) button->click(); }, Qt::QueuedConnection);
      }
      return;
    }
    fWindow->userClosed();
    event->accept();
  }
  // The keys of the desktop's dialogs: Return and Enter press the focused
  // push button, and the window's default button only when the focus is on
  // no push button; Escape presses the cancel button (see CancelButtonOf).
  // Only keys that no focused control used arrive here.
  void keyPressEvent(QKeyEvent* event) override {
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
      QPushButton* target = nullptr;
      if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        auto* focused = qobject_cast<QPushButton*>(focusWidget());
        target = IsUsable(focused, this) ? focused : DefaultButtonOf(this);
      } else if (event->key() == Qt::Key_Escape) {
        target = CancelButtonOf(this);
      }
      if (target != nullptr) {
        target->animateClick();
        event->accept();
        return;
      }
    }
    QWidget::keyPressEvent(event);
  }

 private:
  NSWindow* fWindow;
  QSizeGrip* fGrip;
};

namespace {

// What a screen reader learns of a window: a sheet is a dialog (an alert's
// sheet an alert), any other window a frame, named by its title. Worked out
// when asked, since a window becomes a sheet and stops being one.
class NSWindowAccessible : public QAccessibleWidget {
 public:
  explicit NSWindowAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Window) {}
  QAccessible::Role role() const override {
    const NSWindow* window = NSWindow::windowForWidget(widget());
    if (window == nullptr || window->sheetParent() == nullptr) return QAccessible::Window;
    return widget()->property("alert").toBool() ? QAccessible::AlertMessage : QAccessible::Dialog;
  }
};

QAccessibleInterface* WindowAccessibleFactory(const QString&, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget == nullptr || !widget->isWindow() || widget->property(kWindowProperty).value<void*>() == nullptr) {
    return nullptr;
  }
  return new NSWindowAccessible(widget);
}

void InstallWindowAccessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(WindowAccessibleFactory);
    return true;
  }();
  (void)installed;
}

QRect ScreenArea(const QWidget* widget) {
  QScreen* screen = widget->screen() != nullptr ? widget->screen() : QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->geometry() : QRect(0, 0, 1024, 768);
}

// The part of the screen that windows may take (without panels and docks).
QRect AvailableArea(const QWidget* widget) {
  QScreen* screen = widget->screen() != nullptr ? widget->screen() : QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

// The window manager's frame around a window's area: what it is once the
// window has been shown with one, else room for a title bar and borders.
QMargins DecorationOf(const QWidget* widget) {
  if (QGuiApplication::platformName() == QStringLiteral("offscreen")) return {};
  const QRect outer = widget->frameGeometry();
  const QRect inner = widget->geometry();
  if (widget->isVisible() && outer != inner) {
    return QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                    outer.bottom() - inner.bottom());
  }
  return QMargins(4, 32, 4, 4);
}

// `geometry` (a window's area) made to fit, with its frame, into the
// available area: no larger (though never below the window's minimum size)
// and moved inside.
QRect FitToScreen(const QWidget* widget, QRect geometry) {
  const QRect area = AvailableArea(widget).marginsRemoved(DecorationOf(widget));
  geometry.setWidth(std::max(std::min(geometry.width(), area.width()), widget->minimumWidth()));
  geometry.setHeight(std::max(std::min(geometry.height(), area.height()), widget->minimumHeight()));
  geometry.moveLeft(std::max(area.left(), std::min(geometry.left(), area.right() + 1 - geometry.width())));
  geometry.moveTop(std::max(area.top(), std::min(geometry.top(), area.bottom() + 1 - geometry.height())));
  return geometry;
}

// Brings the window's minimum size up to date with its content's layout at
// once (Qt would do so at the next pass of the event loop), so that a frame
// set right after views were added or removed is not held to the old one.
void UpdateMinimumSize(QWidget* window) {
  QLayout* layout = window->layout();
  if (layout == nullptr) return;
  for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (child->layout() != nullptr) child->layout()->activate();
  }
  layout->invalidate();
  layout->activate();
}

// Events a tracking loop took after the one it returned (a batch of queued
// events is delivered at once); the next loop returns them first.
std::map<const NSWindow*, std::deque<std::shared_ptr<NSEvent>>>& PendingEvents() {
  static auto* pending = new std::map<const NSWindow*, std::deque<std::shared_ptr<NSEvent>>>;
  return *pending;
}

int Whole(CGFloat value) { return static_cast<int>(std::lround(value)); }

// Takes the next mouse event of a mask for one window out of the queue.
class EventCatcher : public QObject {
 public:
  EventCatcher(NSWindow* window, NSEventMask mask, QEventLoop* loop)
      : fWindow(window), fMask(mask), fLoop(loop) {}
  std::shared_ptr<NSEvent> event;

 protected:
  bool eventFilter(QObject* target, QEvent* qtEvent) override {
    const QEvent::Type type = qtEvent->type();
    auto* widget = qobject_cast<QWidget*>(target);
    if (widget == nullptr || widget->window() != fWindow->qtWidget()) return false;
    if (type == QEvent::Close || (type == QEvent::Hide && widget == fWindow->qtWidget())) {
      fLoop->quit();
      return false;
    }
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
        type != QEvent::MouseMove && type != QEvent::MouseButtonDblClick) {
      return false;
    }
    auto* mouse = static_cast<QMouseEvent*>(qtEvent);
    std::shared_ptr<NSEvent> made = AppKitMakeMouseEvent(widget, mouse);
    if ((fMask & (1UL << made->type())) == 0) return false;
    // The release this loop takes never reaches the control that tracked.
    if (type == QEvent::MouseButtonRelease && mouse->buttons() == Qt::NoButton) AppKitEndControlTracking();
    if (event) {
      PendingEvents()[fWindow].push_back(made);  // the loop is ending: keep it for the next one
      return true;
    }
    event = made;
    fLoop->quit();
    return true;  // no widget sees what the tracking loop took
  }

 private:
  NSWindow* fWindow;
  NSEventMask fMask;
  QEventLoop* fLoop;
};

}  // namespace

NSWindow::NSWindow(NSRect contentRect) : fWidget(std::make_unique<NSWindowWidget>(this)) {
  InstallWindowAccessibility();
  setContentView(std::make_shared<NSView>());
  setFrame(contentRect, false);
  setShowsResizeIndicator(true);
}

NSWindow::~NSWindow() {
  PendingEvents().erase(this);
  if (fSheetParent != nullptr) detachSheet();
  if (fAttachedSheet != nullptr) fAttachedSheet->detachSheet();
  if (NSApp != nullptr && NSApp->mainWindow() == this) NSApp->setMainWindow(nullptr);
  // The content view's widget goes with the view, not with the window widget.
  if (fContentView && fContentView->qtWidget() != nullptr) {
    fContentView->qtWidget()->setParent(nullptr);
    fContentView->fWindow = nullptr;
  }
  fContentView.reset();
}

QWidget* NSWindow::qtWidget() const { return fWidget.get(); }

bool NSWindow::writePNGToFile(const NSString& path) const {
  if (path.isNil()) return false;
  return fWidget->grab().save(QString::fromStdString(path.UTF8String()), "PNG");
}

NSWindow* NSWindow::windowForWidget(const QWidget* widget) {
  if (widget == nullptr) return nullptr;
  return static_cast<NSWindow*>(widget->window()->property(kWindowProperty).value<void*>());
}

NSRect NSWindow::frame() const {
  const QRect g = fWidget->geometry();
  const QRect screen = ScreenArea(fWidget.get());
  return NSMakeRect(g.x() - screen.x(), (screen.y() + screen.height()) - (g.y() + g.height()), g.width(),
                    g.height());
}

void NSWindow::setFrame(NSRect frame, bool display, bool /*animate*/) {
  const QRect screen = ScreenArea(fWidget.get());
  const int width = Whole(frame.size.width);
  const int height = Whole(frame.size.height);
  const int x = screen.x() + Whole(frame.origin.x);
  const int y = screen.y() + screen.height() - (Whole(frame.origin.y) + height);
  UpdateMinimumSize(fWidget.get());
  fWidget->setGeometry(x, y, width, height);
  contentResized();
  if (display) fWidget->update();
}

void NSWindow::center() {
  const QRect screen = ScreenArea(fWidget.get());
  const QRect area = AvailableArea(fWidget.get());
  NSRect f = frame();
  // In the platform's coordinates: from the screen's bottom left, y upwards.
  const CGFloat areaLeft = area.x() - screen.x();
  const CGFloat areaBottom = (screen.y() + screen.height()) - (area.y() + area.height());
  f.origin.x = areaLeft + std::floor((area.width() - f.size.width) / 2);
  // A little above the middle, where the eye looks first.
  f.origin.y = areaBottom + std::floor((area.height() - f.size.height) * 2 / 3);
  setFrame(f, true);
}

void NSWindow::makeKeyAndOrderFront(id sender) {
  orderFront(sender);
  fWidget->activateWindow();
}

// The window's area grown downwards, where needed, to the height its
// content's layout needs at its width: wrapped text set since the frame was
// (a longer or translated message) must not be cut.
static QRect FitToContent(QWidget* window, QRect geometry) {
  UpdateMinimumSize(window);
  QLayout* layout = window->layout();
  if (layout == nullptr || !layout->hasHeightForWidth()) return geometry;
  geometry.setHeight(std::max(geometry.height(), layout->totalHeightForWidth(geometry.width())));
  return geometry;
}

void NSWindow::orderFront(id) {
  // A window never opens larger than the screen's available area, nor
  // beyond it: at a large scale its buttons would be out of reach.
  const QRect keep = fWidget->isVisible() ? fWidget->geometry()
                                          : FitToScreen(fWidget.get(), FitToContent(fWidget.get(), fWidget->geometry()));
  fWidget->setGeometry(keep);
  fWidget->show();
  // Showing must not move the window the caller placed.
  if (fWidget->geometry() != keep) fWidget->setGeometry(keep);
  fWidget->raise();
}

void NSWindow::orderOut(id) {
  fWidget->hide();
  if (fSheetParent != nullptr) detachSheet();
}

bool NSWindow::isVisible() const { return fWidget->isVisible(); }

void NSWindow::close() {
  if (fClosing) return;
  if (fWidget->isVisible()) {
    fWidget->close();  // closeEvent tells the delegate
  } else {
    userClosed();
  }
}

void NSWindow::userClosed() {
  if (fClosing) return;
  fClosing = true;
  if (fDelegate != nullptr) fDelegate->performSelector("windowWillClose:", this);
  if (fSheetParent != nullptr) detachSheet();
  fClosing = false;
}

void NSWindow::setShowsResizeIndicator(bool flag) {
  fShowsResizeIndicator = flag;
  fWidget->grip()->setVisible(flag);
  fWidget->placeGrip();
}

void NSWindow::setContentView(std::shared_ptr<NSView> view) {
  if (fContentView && fContentView->qtWidget() != nullptr) {
    fContentView->qtWidget()->hide();
    fContentView->qtWidget()->setParent(nullptr);
    fContentView->fWindow = nullptr;
  }
  fContentView = std::move(view);
  if (!fContentView) return;
  if (fContentView->fSuperview != nullptr) fContentView->removeFromSuperview();
  fContentView->fWindow = this;
  if (QWidget* content = fContentView->qtWidget()) {
    content->setParent(fWidget.get());
    fWidget->layout()->addWidget(content);
    content->setGeometry(0, 0, fWidget->width(), fWidget->height());
    content->show();
  }
  fWidget->placeGrip();
}

void NSWindow::contentResized() {
  if (fContentView && fContentView->qtWidget() != nullptr) {
    fContentView->qtWidget()->setGeometry(0, 0, fWidget->width(), fWidget->height());
  }
}

NSString NSWindow::title() const { return NSString(fWidget->windowTitle().toStdString()); }

void NSWindow::setTitle(const NSString& title) { fWidget->setWindowTitle(QString::fromStdString(title.UTF8String())); }

std::shared_ptr<NSEvent> NSWindow::nextEventMatchingMask(NSEventMask mask) {
  if (QCoreApplication::instance() == nullptr) return nullptr;
  auto pending = PendingEvents().find(this);
  if (pending != PendingEvents().end()) {
    auto& queue = pending->second;
    while (!queue.empty()) {
      std::shared_ptr<NSEvent> event = queue.front();
      queue.pop_front();
      if (mask & (1UL << event->type())) return event;
    }
    PendingEvents().erase(pending);
  }
  // Tracking: timers of the default mode wait until the mouse is let go.
  NSRunLoop::ModeScope tracking(NSEventTrackingRunLoopMode);
  QEventLoop loop;
  EventCatcher catcher(this, mask, &loop);
  qApp->installEventFilter(&catcher);
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, &loop, &QEventLoop::quit);
  // Events queued before the loop starts are handed over first, in order.
  // A nested loop alone would not see them when the press that started the
  // tracking was itself a posted event: Qt's GLib dispatcher delivers posted
  // events again only after a new one is posted, so the drags and the
  // release queued behind the press would wait until the loop ended.
  QCoreApplication::sendPostedEvents();
  if (!catcher.event) loop.exec();
  qApp->removeEventFilter(&catcher);
  return catcher.event;
}

NSPoint NSWindow::locationInWindowOf(const QWidget* widget, double x, double y) const {
  const QPointF p = widget->mapTo(fWidget.get(), QPointF(x, y));
  return NSMakePoint(p.x(), fWidget->height() - p.y());
}

void NSWindow::attachAsSheet(NSWindow* parent) {
  if (parent == nullptr || parent == this) return;
  if (fSheetParent != nullptr) detachSheet();
  fSheetParent = parent;
  parent->fAttachedSheet = this;
  const QRect keep = fWidget->geometry();
  // A window-modal dialog of the parent, as the desktop's dialogs are: a
  // title bar with a close button (which is the sheet's cancel), no
  // minimise or maximise, centred on the parent and inside the screen.
  fWidget->setParent(parent->qtWidget(), Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                             Qt::WindowCloseButtonHint);
  fWidget->setWindowModality(Qt::WindowModal);
  const QRect p = parent->qtWidget()->geometry();
  const QRect centred(p.x() + (p.width() - keep.width()) / 2, p.y() + (p.height() - keep.height()) / 2,
                      keep.width(), keep.height());
  fWidget->setGeometry(FitToScreen(fWidget.get(), centred));
}

void NSWindow::detachSheet() {
  NSWindow* parent = fSheetParent;
  if (parent == nullptr) return;
  fSheetParent = nullptr;
  if (parent->fAttachedSheet == this) parent->fAttachedSheet = nullptr;
  const QRect keep = fWidget->geometry();
  const bool visible = fWidget->isVisible();
  fWidget->setWindowModality(Qt::NonModal);
  fWidget->setParent(nullptr, Qt::Window);
  fWidget->setGeometry(keep);
  if (visible) fWidget->show();
}
