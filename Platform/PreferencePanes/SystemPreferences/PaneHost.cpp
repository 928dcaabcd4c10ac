#include "PaneHost.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QIcon>
#include <QtGui/QKeySequence>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>
#include <QtGui/QShortcut>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QWidget>

#include <algorithm>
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

// The name a person knows the pane by: the bundle's display name in the
// user's language (InfoPlist.strings), else as the Info.plist gives it, else
// its CFBundleName, else the bundle's folder name.
std::string PaneDisplayName(const NSBundle& bundle, const std::string& folderName) {
  for (const char* key : {"CFBundleDisplayName", "CFBundleName"}) {
    const NSString stored = bundle.stringForInfoDictionaryKey(key);
    if (stored.isNil() || stored.length() == 0) continue;
    const NSString shown = bundle.localizedStringForKey(key, stored, "InfoPlist");
    return shown.isNil() || shown.length() == 0 ? stored.UTF8String() : shown.UTF8String();
  }
  return folderName;
}

// The pane's icon (NSPrefPaneIconFile among its resources), or none.
QIcon PaneIcon(const NSBundle& bundle) {
  const NSString file = bundle.stringForInfoDictionaryKey("NSPrefPaneIconFile");
  if (file.isNil() || file.length() == 0) return QIcon();
  const NSString path = bundle.pathForResource(file, NSString());
  return path.isNil() ? QIcon() : QIcon(QString::fromStdString(path.UTF8String()));
}

// The pane's layout says how small it can be with everything readable: that
// is the window's minimum. It opens at the layout's own size, but never
// smaller than that minimum nor larger than the screen's free area (a
// screen too small for the minimum gets the whole free area, and the
// minimum gives way).
QSize FitToScreen(QWidget* window, QWidget* content, QSize wanted) {
  QSize minimum = content->minimumSizeHint();
  if (QLayout* layout = content->layout()) {
    minimum = layout->totalMinimumSize();
    // Wrapping labels need more height at the narrowest width.
    if (layout->hasHeightForWidth()) minimum.setHeight(std::max(minimum.height(), layout->totalHeightForWidth(minimum.width())));
  }
  const QScreen* screen = window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
  const QSize available = screen != nullptr ? screen->availableGeometry().size() : QSize(1024, 768);
  minimum = minimum.boundedTo(available);
  window->setMinimumSize(minimum);
  return wanted.expandedTo(minimum).boundedTo(available);
}

}  // namespace

PaneHost::PaneHost() : fWindow(std::make_shared<NSWindow>(NSMakeRect(0, 0, 668, 420))) {
  fWindow->setTitle("System Preferences");
  fWindow->setShowsResizeIndicator(false);
  fWindow->setDelegate(this);
  // The desktop's keys for a window: Ctrl+W closes it (and so ends the host,
  // which has no other); Ctrl+Q, which quits, is the application's.
  auto* close = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), fWindow->qtWidget());
  QObject::connect(close, &QShortcut::activated, [this] { fWindow->performClose(nullptr); });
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
  fWindow->qtWidget()->setWindowIcon(QIcon());
  fWindow->qtWidget()->setMinimumSize(0, 0);
  const std::string broken = "The preference pane \"" + location.name + "\" could not be loaded: ";
  std::shared_ptr<NSBundle> bundle = NSBundle::bundleWithPath(location.path);
  if (!bundle) {
    showMessage(broken + location.path + " is not a bundle.");
    return false;
  }
  fWindow->setTitle(NSString(PaneDisplayName(*bundle, location.name)));
  fWindow->qtWidget()->setWindowIcon(PaneIcon(*bundle));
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
  const QSize size = FitToScreen(fWindow->qtWidget(), fPane->mainView()->qtWidget(),
                                 QSize(static_cast<int>(viewFrame.size.width), static_cast<int>(viewFrame.size.height)));
  NSRect frame = fWindow->frame();
  frame.size = NSMakeSize(size.width(), size.height());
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
