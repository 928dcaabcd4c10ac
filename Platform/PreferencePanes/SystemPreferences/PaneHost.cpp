#include "PaneHost.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtGui/QPixmap>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>

#include <cstdio>

namespace {

// Tells once when the window has painted its first frame.
class FirstPaintWatcher : public QObject {
 public:
  explicit FirstPaintWatcher(std::function<void()> callback) : fCallback(std::move(callback)) {}

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Paint && fCallback) {
      // After this paint has been delivered: the frame is drawn.
      auto callback = std::move(fCallback);
      fCallback = nullptr;
      QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(callback), Qt::QueuedConnection);
    }
    return QObject::eventFilter(object, event);
  }

 private:
  std::function<void()> fCallback;
};

}  // namespace

PaneHost::PaneHost() : fWindow(std::make_shared<NSWindow>(NSMakeRect(0, 0, 668, 420))) {
  fWindow->setTitle("System Preferences");
  fWindow->setShowsResizeIndicator(false);
  fWindow->setDelegate(this);
}

PaneHost::~PaneHost() {
  closePane();
  fWindow->setDelegate(nullptr);
}

const NSMembers& PaneHost::members() const {
  static const NSMembers table(NSObject::members(), {
      NSMethod("windowWillClose:", &PaneHost::windowWillClose),
  });
  return table;
}

void PaneHost::showMessage(const std::string& text) {
  std::fprintf(stderr, "SystemPreferences: %s\n", text.c_str());
  auto view = std::make_shared<NSView>();
  // The label belongs to the view's widget and goes with it.
  auto* message = new QLabel(QString::fromStdString(text), view->qtWidget());
  message->setObjectName("hostMessage");
  message->setTextFormat(Qt::PlainText);
  message->setWordWrap(true);
  message->setAlignment(Qt::AlignCenter);
  message->setMargin(24);
  message->setGeometry(0, 0, static_cast<int>(fWindow->frame().size.width),
                       static_cast<int>(fWindow->frame().size.height));
  fWindow->setContentView(view);
  fWindow->center();
  fWindow->makeKeyAndOrderFront(nullptr);
}

void PaneHost::showBroken(const PaneLocation& location, const std::string& reason) {
  closePane();
  fWindow->setTitle(NSString(location.name));
  showMessage("The preference pane \"" + location.name + "\" could not be loaded: " + reason + ".");
}

bool PaneHost::open(const PaneLocation& location) {
  closePane();
  fWindow->setTitle(NSString(location.name));
  const std::string broken = "The preference pane \"" + location.name + "\" could not be loaded: ";
  std::shared_ptr<NSBundle> bundle = NSBundle::bundleWithPath(location.path);
  if (!bundle) {
    showMessage(broken + location.path + " is not a bundle.");
    return false;
  }
  std::string error;
  if (!bundle->load(&error)) {
    showMessage(broken + error + ".");
    return false;
  }
  const NSString className = bundle->principalClassName();
  Class cls = bundle->principalClass();
  const auto* initializer = cls != nullptr ? cls->initializer<NSPreferencePane::Initializer>() : nullptr;
  if (initializer == nullptr) {
    showMessage(broken + (className.isNil() ? std::string("its Info.plist names no NSPrincipalClass")
                                            : "it has no pane class " + className.UTF8String()) + ".");
    return false;
  }
  std::shared_ptr<NSPreferencePane> pane = (*initializer)(bundle);
  if (!pane) {
    showMessage(broken + "initWithBundle: gave no pane.");
    return false;
  }
  NSView* view = pane->loadMainView(&error);
  if (view == nullptr) {
    pane.reset();
    showMessage(broken + "its layout did not load: " + error);
    return false;
  }
  fPane = std::move(pane);
  fPane->willSelect();
  const NSRect viewFrame = fPane->mainView()->frame();
  fWindow->setContentView(fPane->mainView()->retained<NSView>());
  NSRect frame = fWindow->frame();
  frame.size = viewFrame.size;
  fWindow->setFrame(frame, false);
  fWindow->center();
  fWindow->makeKeyAndOrderFront(nullptr);
  fPane->didSelect();
  return true;
}

void PaneHost::closePane() {
  if (!fPane) return;
  std::shared_ptr<NSPreferencePane> pane = std::move(fPane);
  pane->willUnselect();
  pane->didUnselect();
  fWindow->setContentView(std::make_shared<NSView>());
  pane.reset();  // the pane's destructor runs here, before the host goes on
}

void PaneHost::windowWillClose(NSWindow*) {
  if (!fQuitting) quit();
}

void PaneHost::quit() {
  if (fQuitting) return;
  fQuitting = true;
  closePane();
  fWindow->orderOut(nullptr);
  QCoreApplication::exit(0);
}

bool PaneHost::saveScreenshot(const std::string& path) {
  return fWindow->writePNGToFile(NSString(path));
}

void PaneHost::setFirstFrameCallback(std::function<void()> callback) {
  auto* watcher = new FirstPaintWatcher(std::move(callback));
  watcher->setParent(fWindow->qtWidget());
  fWindow->qtWidget()->installEventFilter(watcher);
}
