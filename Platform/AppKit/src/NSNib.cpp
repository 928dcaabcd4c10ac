// Window layouts: Qt Designer .ui files loaded at run time with QUiLoader,
// with views for the widgets, custom classes from the class registry, and
// outlets and actions connected as the layout declares them.
#include <AppKit/NSApplication.h>
#include <AppKit/NSButton.h>
#include <AppKit/NSControl.h>
#include <AppKit/NSNib.h>
#include <AppKit/NSScrollView.h>
#include <AppKit/NSSlider.h>
#include <AppKit/NSTabView.h>
#include <AppKit/NSTextField.h>

#include "AppKitTextEdit.h"

#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QStringList>
#include <QtCore/QTranslator>
#include <QtCore/QVariant>
#include <QtCore/QXmlStreamReader>
#include <QtUiTools/QUiLoader>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLayout>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QTabWidget>

#include <map>
#include <memory>

// QUiLoader loads every Designer plug-in of the library paths as it is
// made (on this system one pulls in all of Qt Quick). Layouts use only our
// classes and Qt's own widgets, so the loader is made with no library
// paths, which are put back at once.
class NoLibraryPathsWhileMade {
 protected:
  NoLibraryPathsWhileMade() : fSaved(QCoreApplication::libraryPaths()) { QCoreApplication::setLibraryPaths({}); }
  void restoreLibraryPaths() { QCoreApplication::setLibraryPaths(fSaved); }

 private:
  QStringList fSaved;
};

class NSNibLoader : private NoLibraryPathsWhileMade, public QUiLoader {
 public:
  struct Made {
    QWidget* widget;
    std::shared_ptr<NSView> view;
  };

  NSNibLoader() {
    restoreLibraryPaths();
    // Only our own classes and Qt's: no Designer plug-ins from the system.
    clearPluginPaths();
    setTranslationEnabled(false);
  }

  QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override {
    std::shared_ptr<NSView> view = MakeView(className);
    if (!view) return nullptr;
    QWidget* widget = view->qtWidget();
    if (parent != nullptr) widget->setParent(parent);
    widget->setObjectName(name);
    fMade.push_back(Made{widget, view});
    fViews[widget] = view.get();
    return widget;
  }

  static std::shared_ptr<NSNib> Load(const NSString& path, id owner, std::string* error,
                                     const NSBundle* strings = nullptr);

 private:
  std::shared_ptr<NSView> MakeView(const QString& className) {
    const std::string name = className.toStdString();
    if (className == "QSlider") return std::make_shared<NSSlider>();
    if (className == "QLabel") return std::make_shared<NSTextField>();
    if (className == "QPushButton" || className == "QCheckBox" || className == "QToolButton" ||
        className == "QRadioButton") {
      return std::make_shared<NSButton>(std::string_view(name));
    }
    if (className == "QTextEdit" || className == "QTextBrowser") {
      return std::make_shared<NSScrollView>(static_cast<QTextEdit*>(new AppKitTextEdit));
    }
    if (className == "QTabWidget") return std::make_shared<NSTabView>(new QTabWidget);
    if (Class cls = NSClassFromString(name)) {
      auto view = std::dynamic_pointer_cast<NSView>(cls->createInstance());
      if (!view) Fail("class " + name + " is not a view class");
      return view;
    }
    if (!availableWidgets().contains(className)) {
      Fail("class " + name + " is not registered");
      return nullptr;
    }
    QWidget* widget = QUiLoader::createWidget(className, nullptr, QString());
    if (widget == nullptr) {
      Fail("Qt cannot make a " + name);
      return nullptr;
    }
    return std::shared_ptr<NSView>(new NSView(widget, true));
  }

  void Fail(const std::string& message) {
    if (fError.empty()) fError = message;
  }

  friend class NSNib;
  std::vector<Made> fMade;
  std::map<const QWidget*, NSView*> fViews;
  std::string fError;

  // Internal steps of Load.
  NSView* NearestView(const QWidget* widget) const {
    for (const QWidget* w = widget->parentWidget(); w != nullptr; w = w->parentWidget()) {
      auto found = fViews.find(w);
      if (found != fViews.end()) return found->second;
    }
    return nullptr;
  }
  static void Attach(NSView* view, NSView* superview) { view->attachTo(superview); }
};

namespace {

// A layout's own texts (labels, button titles, tab titles, tool tips) are
// written in English in the .ui file, as Designer shows them; the bundle's
// "Localizable" string table carries their translations, keyed by that
// English text, next to the texts the code looks up. QUiLoader passes every
// translatable text through the application's translators while it builds
// the widgets, so one translator over the bundle's table, installed for the
// duration of the load, translates the layout without a second copy of it.
class BundleTableTranslator : public QTranslator {
 public:
  explicit BundleTableTranslator(const NSBundle& bundle) : fBundle(bundle) {}
  bool isEmpty() const override { return false; }
  QString translate(const char*, const char* sourceText, const char*, int) const override {
    if (sourceText == nullptr || sourceText[0] == '\0') return QString();
    const NSString key(sourceText);
    const NSString text = fBundle.localizedStringForKey(key, NSString(), NSString());
    // A missing key comes back as the key: no translation, the layout's text stays.
    if (text.isNil() || text.UTF8String() == key.UTF8String()) return QString();
    return QString::fromStdString(text.UTF8String());
  }

 private:
  const NSBundle& fBundle;
};

bool IsWindowWidget(const QWidget* widget, bool isRoot) {
  if (widget->property("window").toBool()) return true;
  return isRoot && (qobject_cast<const QMainWindow*>(widget) != nullptr || qobject_cast<const QDialog*>(widget) != nullptr);
}

}  // namespace

// Qt's layout reader descends one call per element, so a layout nested deep
// enough overflows the stack inside it. Real layouts nest a few dozen
// elements at most (a widget, its layout, an item, the next widget...).
constexpr int kMaxLayoutDepth = 256;
// A layout is a few kilobytes; it is read whole, checked, and the same bytes
// handed to Qt.
constexpr qint64 kMaxLayoutBytes = 8 * 1024 * 1024;

// Empty when the document nests at most kMaxLayoutDepth elements deep (the
// stream reader itself keeps no stack of calls), else why it is refused.
static std::string CheckLayoutDepth(const QByteArray& bytes) {
  QXmlStreamReader reader(bytes);
  int depth = 0;
  while (!reader.atEnd()) {
    const QXmlStreamReader::TokenType token = reader.readNext();
    if (token == QXmlStreamReader::StartElement && ++depth > kMaxLayoutDepth)
      return "the layout nests elements more than " + std::to_string(kMaxLayoutDepth) + " deep";
    if (token == QXmlStreamReader::EndElement) --depth;
  }
  return {};  // a malformed document is left to Qt's reader, which says why
}

std::shared_ptr<NSNib> NSNibLoader::Load(const NSString& path, id owner, std::string* error,
                                         const NSBundle* strings) {
  auto fail = [error](const std::string& message) -> std::shared_ptr<NSNib> {
    if (error != nullptr) *error = message;
    return nullptr;
  };
  if (path.isNil()) return fail("no layout file");
  QFile file(QString::fromStdString(path.UTF8String()));
  if (!file.open(QIODevice::ReadOnly)) return fail("cannot open " + path.UTF8String());
  QByteArray bytes = file.read(kMaxLayoutBytes + 1);
  if (bytes.size() > kMaxLayoutBytes) return fail(path.UTF8String() + ": the layout is larger than 8 MiB");
  if (const std::string why = CheckLayoutDepth(bytes); !why.empty()) return fail(path.UTF8String() + ": " + why);
  QBuffer layout(&bytes);
  layout.open(QIODevice::ReadOnly);

  NSNibLoader loader;
  std::unique_ptr<BundleTableTranslator> translator;
  if (strings != nullptr && QCoreApplication::instance() != nullptr) {
    translator = std::make_unique<BundleTableTranslator>(*strings);
    QCoreApplication::installTranslator(translator.get());
  }
  QWidget* root = loader.load(&layout, nullptr);
  if (translator) QCoreApplication::removeTranslator(translator.get());
  auto discard = [&loader] {
    // Children first, so that each view deletes only its own widget.
    while (!loader.fMade.empty()) loader.fMade.pop_back();
  };
  if (root == nullptr || !loader.fError.empty()) {
    const std::string why = !loader.fError.empty() ? loader.fError : loader.errorString().toStdString();
    if (root != nullptr && loader.fViews.find(root) == loader.fViews.end()) delete root;
    discard();
    return fail(path.UTF8String() + ": " + why);
  }

  auto nib = std::make_shared<NSNib>();
  // Lay out what Qt layouts manage, so frames are right before anyone reads them.
  for (const Made& made : loader.fMade) {
    if (made.widget->layout() != nullptr) made.widget->layout()->activate();
  }

  // Windows: the root when it is one, and every child marked "window".
  std::map<const QWidget*, std::shared_ptr<NSWindow>> windows;
  for (const Made& made : loader.fMade) {
    const bool isRoot = made.widget == root;
    if (!IsWindowWidget(made.widget, isRoot)) continue;
    const QRect geometry = made.widget->geometry();
    auto window = std::make_shared<NSWindow>(NSMakeRect(0, 0, geometry.width(), geometry.height()));
    window->setTitle(NSString(made.widget->windowTitle().toStdString()));
    windows[made.widget] = window;
    if (isRoot) nib->fRootWindow = window;
    nib->fWindows.push_back(window);
  }
  if (nib->fRootWindow && nib->fWindows.front() != nib->fRootWindow) {
    std::erase(nib->fWindows, nib->fRootWindow);
    nib->fWindows.insert(nib->fWindows.begin(), nib->fRootWindow);
  }

  // The view tree follows the widget tree; each window's widget starts a tree of its own.
  for (const Made& made : loader.fMade) {
    if (made.widget == root) {
      nib->fRootView = made.view;
      continue;
    }
    if (windows.count(made.widget) != 0) continue;
    if (NSView* superview = loader.NearestView(made.widget)) Attach(made.view.get(), superview);
  }
  for (auto& [widget, window] : windows) {
    window->setContentView(loader.fViews.at(widget)->retained<NSView>());
  }

  // Nib objects named by the root's "objects".
  std::map<std::string, NSObject*> objects;
  for (const QString& className : root->property("objects").toStringList()) {
    Class cls = NSClassFromString(className.toStdString());
    std::shared_ptr<NSObject> object = cls != nullptr ? cls->createInstance() : nullptr;
    if (!object) {
      discard();
      return fail(path.UTF8String() + ": nib object class " + className.toStdString() + " is not registered");
    }
    objects[className.toStdString()] = object.get();
    nib->fObjects.push_back(object);
    nib->fNamed.emplace_back(className.toStdString(), object.get());
  }

  // The layout's properties are in place: let each view take them.
  for (const Made& made : loader.fMade) {
    NSCoder coder(made.widget);
    made.view->initWithCoder(coder);
  }

  // Outlets, by object name, offered to the owner and each nib object.
  std::vector<NSObject*> receivers;
  if (owner != nullptr) receivers.push_back(owner);
  for (auto& object : nib->fObjects) receivers.push_back(object.get());
  for (const Made& made : loader.fMade) {
    const std::string name = made.widget->objectName().toStdString();
    if (name.empty()) continue;
    std::vector<NSObject*> candidates;
    auto window = windows.find(made.widget);
    if (window != windows.end()) candidates.push_back(window->second.get());
    candidates.push_back(made.view.get());
    if (auto* scroll = dynamic_cast<NSScrollView*>(made.view.get())) candidates.push_back(scroll->documentView());
    nib->fNamed.emplace_back(name, candidates.front());
    for (NSObject* receiver : receivers) {
      if (!receiver->hasOutlet(name)) continue;
      for (NSObject* candidate : candidates) {
        if (receiver->connectOutlet(name, candidate)) break;
      }
    }
  }

  // Actions, with their targets.
  for (const Made& made : loader.fMade) {
    auto* control = dynamic_cast<NSControl*>(made.view.get());
    if (control == nullptr || control->action().isNull()) continue;
    const QString targetName = made.widget->property("target").toString();
    NSObject* target = owner;
    if (targetName == "NSApplication") {
      // The application, as a layout's Application object names it.
      target = NSApp;
    } else if (!targetName.isEmpty() && targetName != "owner" && targetName != "File's Owner") {
      auto found = objects.find(targetName.toStdString());
      target = found != objects.end() ? found->second : nullptr;
    }
    const std::string where = path.UTF8String() + ": " + made.widget->objectName().toStdString();
    if (target == nullptr) {
      discard();
      return fail(where + ": no target " + (targetName.isEmpty() ? "owner" : targetName.toStdString()));
    }
    if (!target->respondsToSelector(control->action())) {
      discard();
      return fail(where + ": the target has no method " + control->action().name());
    }
    control->setTarget(target);
  }

  // The loader's records go; the views are now held by their superviews,
  // windows and the nib.
  std::vector<NSView*> views;
  for (const Made& made : loader.fMade) views.push_back(made.view.get());
  loader.fMade.clear();
  for (auto& object : nib->fObjects) object->awakeFromNib();
  for (NSView* view : views) view->awakeFromNib();
  if (owner != nullptr) owner->awakeFromNib();
  return nib;
}

std::shared_ptr<NSNib> NSNib::loadNibFile(const NSString& path, id owner, std::string* error) {
  return NSNibLoader::Load(path, owner, error);
}

std::shared_ptr<NSNib> NSNib::loadNibNamed(const NSString& name, const NSBundle& bundle, id owner, std::string* error) {
  const NSString path = bundle.pathForResource(name, "ui");
  if (path.isNil()) {
    if (error != nullptr) *error = "the bundle has no layout " + name.UTF8String() + ".ui";
    return nullptr;
  }
  return NSNibLoader::Load(path, owner, error, &bundle);
}

NSObject* NSNib::objectNamed(const std::string& name) const {
  for (const auto& [n, object] : fNamed) {
    if (n == name) return object;
  }
  return nullptr;
}
