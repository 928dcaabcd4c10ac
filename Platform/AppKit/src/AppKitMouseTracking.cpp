// A control tracks the mouse from the press that its widget handles until
// the button is let go; meanwhile the run loop is in the tracking mode, so
// the default mode's timers wait (see NSRunLoop.h).
#include "AppKitWidgets.h"

#include <Foundation/NSRunLoop.h>

#include <QtCore/QPointer>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>

#include <memory>

namespace {

class MouseTracking : public QObject {
 public:
  void begin(QWidget* widget) {
    if (fScope) return;  // one mouse: a second button adds no tracking
    fWidget = widget;
    fScope = std::make_unique<NSRunLoop::ModeScope>(NSEventTrackingRunLoopMode);
    qApp->installEventFilter(this);
    fDestroyed = QObject::connect(widget, &QObject::destroyed, this, [this] { end(); });
  }
  void end() {
    if (!fScope) return;
    QObject::disconnect(fDestroyed);
    qApp->removeEventFilter(this);
    fWidget = nullptr;
    fScope.reset();
  }

 protected:
  bool eventFilter(QObject* target, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->buttons() == Qt::NoButton) end();
        break;
      case QEvent::Hide:
      case QEvent::EnabledChange:
        // A control that goes away or is disabled mid-drag gets no release.
        if (target == fWidget && (!fWidget->isVisible() || !fWidget->isEnabled())) end();
        break;
      default:
        break;
    }
    return false;
  }

 private:
  QPointer<QWidget> fWidget;
  std::unique_ptr<NSRunLoop::ModeScope> fScope;
  QMetaObject::Connection fDestroyed;
};

MouseTracking& Tracking() {
  static auto* tracking = new MouseTracking;
  return *tracking;
}

}  // namespace

void AppKitBeginControlTracking(QWidget* widget) {
  if (widget != nullptr && QCoreApplication::instance() != nullptr) Tracking().begin(widget);
}

void AppKitEndControlTracking() { Tracking().end(); }
