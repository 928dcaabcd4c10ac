// Windows on top-level Qt widgets. The window widget holds the content view's
// widget, filling it, and a size grip for the resize indicator.
#include <AppKit/NSApplication.h>
#include <AppKit/NSWindow.h>

#include "AppKitWidgets.h"

#include <QtCore/QEventLoop>
#include <QtCore/QPointer>
#include <QtGui/QCloseEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSizeGrip>

#include <cmath>
#include <deque>
#include <map>

namespace {
constexpr const char* kWindowProperty = "_appkit_window";
}

class NSWindowWidget : public QWidget {
 public:
  explicit NSWindowWidget(NSWindow* window) : fWindow(window), fGrip(new QSizeGrip(this)) {
    setProperty(kWindowProperty, QVariant::fromValue(static_cast<void*>(window)));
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
  void closeEvent(QCloseEvent* event) override {
    fWindow->userClosed();
    event->accept();
  }
  // The platform's key equivalents, for whatever has the focus: Return and
  // Enter press the window's default button, Escape its cancel button (one
  // whose "keyEquivalent" property is "\x1b", as an alert's alternate button
  // has). Only keys that no focused control used arrive here.
  void keyPressEvent(QKeyEvent* event) override {
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
      const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
      const bool isEscape = event->key() == Qt::Key_Escape;
      if (isReturn || isEscape) {
        for (QPushButton* button : findChildren<QPushButton*>()) {
          if (!button->isVisible() || !button->isEnabled() || button->window() != this) continue;
          const bool matches = isReturn ? button->isDefault()
                                        : button->property("keyEquivalent").toString() == QStringLiteral("\x1b");
          if (matches) {
            button->animateClick();
            event->accept();
            return;
          }
        }
      }
    }
    QWidget::keyPressEvent(event);
  }

 private:
  NSWindow* fWindow;
  QSizeGrip* fGrip;
};

namespace {

QRect ScreenArea(const QWidget* widget) {
  QScreen* screen = widget->screen() != nullptr ? widget->screen() : QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->geometry() : QRect(0, 0, 1024, 768);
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
  fWidget->setGeometry(x, y, width, height);
  contentResized();
  if (display) fWidget->update();
}

void NSWindow::center() {
  const QRect screen = ScreenArea(fWidget.get());
  NSRect f = frame();
  f.origin.x = std::floor((screen.width() - f.size.width) / 2);
  // A little above the middle, where the eye looks first.
  f.origin.y = std::floor((screen.height() - f.size.height) * 2 / 3);
  setFrame(f, true);
}

void NSWindow::makeKeyAndOrderFront(id sender) {
  orderFront(sender);
  fWidget->activateWindow();
}

void NSWindow::orderFront(id) {
  const QRect keep = fWidget->geometry();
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
  fWidget->setParent(parent->qtWidget(), Qt::Dialog);
  fWidget->setWindowModality(Qt::WindowModal);
  // Near the top of the parent, across its middle, as sheets come down.
  const QRect p = parent->qtWidget()->geometry();
  fWidget->setGeometry(p.x() + (p.width() - keep.width()) / 2, p.y() + 24, keep.width(), keep.height());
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
