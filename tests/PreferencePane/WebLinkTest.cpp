// The web links of the About tab: their look, a click's tracking loop with
// drags out and back in, the visited state, and the address opened through a
// URL handler this test installs (Qt's desktop services call it instead of
// a browser).
#include "PaneFixture.h"

#include "CorvaneNSWebLink.h"
#include "NSColor+CorvaneNSWebLinkColors.h"
#include "PaneHost.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QAccessible>
#include <QtGui/QDesktopServices>
#include <QtGui/QPalette>
#include <QtGui/QMouseEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <functional>
#include <string>
#include <vector>

namespace {

// Stands in for the browser: records what Qt's desktop services are asked to open.
class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  std::vector<std::string> opened;
 public slots:
  void open(const QUrl& url) { opened.push_back(url.toString().toStdString()); }
};

// A target for the links' action.
class ClickRecorder : public NSObject {
 public:
  const NSMembers& members() const override {
    static const NSMembers table(NSObject::members(), {NSMethod("linkClicked:", &ClickRecorder::linkClicked)});
    return table;
  }
  void linkClicked(NSObject* sender) { senders.push_back(sender); }
  std::vector<NSObject*> senders;
};

class WebLinkTest : public PaneTest {
 protected:
  void SetUp() override {
    QDesktopServices::setUrlHandler("https", &fUrls, "open");
    OpenPane();
    Inspect::Tabs(Pane())->selectTabViewItemAtIndex(1);
    fWidget = Host().window()->qtWidget()->findChild<QWidget*>("supportLink");
    ASSERT_NE(fWidget, nullptr);
    fLink = dynamic_cast<CorvaneNSWebLink*>(NSView::viewForWidget(fWidget));
    ASSERT_NE(fLink, nullptr);
    fLink->setTarget(&fClicks);
    fLink->setAction(SEL("linkClicked:"));
  }
  void TearDown() override { QDesktopServices::unsetUrlHandler("https"); }

  QPoint Inside() const { return QPoint(2, fWidget->height() / 2); }
  QPoint Outside() const { return QPoint(fWidget->width() + 40, fWidget->height() + 40); }

  // The rest of a click, played while the link's tracking loop runs: each
  // step is one mouse event sent to the link (as the window system delivers
  // them, through the application's event filters) or a look at its colour,
  // taken from a timer of the nested loop.
  void Move(QPoint at) { fSteps.push_back([this, at] { Send(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton); }); }
  void Release(QPoint at) {
    fSteps.push_back([this, at] { Send(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton); });
  }
  void LookAtColour(std::vector<const NSColor*>* seen) {
    fSteps.push_back([this, seen] { seen->push_back(fLink->textColor().get()); });
  }
  // The press, delivered now: mouseDown runs the tracking loop, in which the
  // steps are played one per timer tick.
  void Press() {
    QTimer player;
    player.setInterval(1);
    size_t next = 0;
    QObject::connect(&player, &QTimer::timeout, [&] {
      if (next < fSteps.size()) fSteps[next++]();
      if (next == fSteps.size()) player.stop();
    });
    player.start();
    QTest::mousePress(fWidget, Qt::LeftButton, Qt::NoModifier, Inside());
    EXPECT_EQ(next, fSteps.size()) << "the tracking loop ended before the click did";
    fSteps.clear();
  }

  void Send(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(at), fWidget->mapToGlobal(QPointF(at)), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(fWidget, &event);
  }

  std::vector<std::function<void()>> fSteps;
  UrlRecorder fUrls;
  ClickRecorder fClicks;
  QWidget* fWidget = nullptr;
  CorvaneNSWebLink* fLink = nullptr;
};

}  // namespace

TEST_F(WebLinkTest, LoadedLinkIsUnderlinedInTheNormalColour) {
  const NSAttributedString text = fLink->attributedStringValue();
  EXPECT_EQ(text.string().UTF8String(), "Orlet support");
  EXPECT_TRUE(text.isUnderlined());
  EXPECT_EQ(text.link().UTF8String(), "https://www.corvane.com/support/orlet/");
  EXPECT_EQ(fLink->textColor(), CorvaneNSWebLinkColors::colorNormal());
  EXPECT_FALSE(fLink->hasBeenClicked());
  EXPECT_FALSE(fLink->isBeingClicked());
}

TEST_F(WebLinkTest, ReleasedOutsideOpensNothing) {
  std::vector<const NSColor*> seen;
  Move(Outside());
  LookAtColour(&seen);
  Release(Outside());
  Press();
  EXPECT_TRUE(fUrls.opened.empty());
  EXPECT_TRUE(fClicks.senders.empty());
  EXPECT_EQ(seen, std::vector<const NSColor*>{CorvaneNSWebLinkColors::colorNormal().get()});
  EXPECT_EQ(fLink->textColor(), CorvaneNSWebLinkColors::colorNormal());
  EXPECT_FALSE(fLink->hasBeenClicked());
}

TEST_F(WebLinkTest, DragOutAndBackInThenReleaseOpensOnceAndTurnsVisited) {
  std::vector<const NSColor*> seen;
  Move(Outside());
  LookAtColour(&seen);
  Move(Inside());
  LookAtColour(&seen);
  Release(Inside());
  Press();
  EXPECT_EQ(fUrls.opened, std::vector<std::string>{"https://www.corvane.com/support/orlet/"});
  EXPECT_EQ(fClicks.senders, std::vector<NSObject*>{fLink});
  // Outside: the colour of the state before the click; back inside: tracking.
  EXPECT_EQ(seen, (std::vector<const NSColor*>{CorvaneNSWebLinkColors::colorNormal().get(),
                                                CorvaneNSWebLinkColors::colorTracking().get()}));
  EXPECT_EQ(fLink->textColor(), CorvaneNSWebLinkColors::colorVisited());
  EXPECT_TRUE(fLink->hasBeenClicked());

  // A second click opens the address again and leaves the link visited; a
  // click that leaves it meanwhile shows the visited colour outside.
  seen.clear();
  Move(Outside());
  LookAtColour(&seen);
  Move(Inside());
  Release(Inside());
  Press();
  EXPECT_EQ(fUrls.opened.size(), 2u);
  EXPECT_EQ(seen, std::vector<const NSColor*>{CorvaneNSWebLinkColors::colorVisited().get()});
  EXPECT_EQ(fLink->textColor(), CorvaneNSWebLinkColors::colorVisited());

  // Released outside after a visit: still visited, nothing opened.
  Release(Outside());
  Press();
  EXPECT_EQ(fUrls.opened.size(), 2u);
  EXPECT_EQ(fLink->textColor(), CorvaneNSWebLinkColors::colorVisited());
}

TEST_F(WebLinkTest, ColoursFollowTheStyleAndStayReadable) {
  const QPalette original = QApplication::palette();
  // A dark style that keeps the light default's link blues, as many do:
  // the links must still reach 4.5:1 on its window.
  QPalette dark(QColor(0x35, 0x35, 0x35), QColor(0x2b, 0x2b, 0x2b));
  dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
  dark.setColor(QPalette::Link, QColor(0x00, 0x00, 0xff));
  dark.setColor(QPalette::LinkVisited, QColor(0xff, 0x00, 0xff));
  // A light style whose link colour is readable as it is: it is used as it is.
  QPalette light(QColor(0xef, 0xef, 0xef), QColor(0xff, 0xff, 0xff));
  light.setColor(QPalette::WindowText, QColor(0, 0, 0));
  light.setColor(QPalette::Link, QColor(0x1a, 0x5f, 0xb4));
  for (const QPalette& palette : {light, dark}) {
    QApplication::setPalette(palette);
    const std::shared_ptr<NSColor> background = NSColor::windowBackgroundColor();
    for (auto color : {&CorvaneNSWebLinkColors::colorNormal, &CorvaneNSWebLinkColors::colorTracking,
                       &CorvaneNSWebLinkColors::colorVisited}) {
      EXPECT_EQ(color().get(), color().get());  // made once while the style stays
      EXPECT_GE(NSColor::contrastRatio(*color(), *background), NSColor::kReadableContrast) << color()->description().UTF8String();
    }
    EXPECT_FALSE(CorvaneNSWebLinkColors::colorNormal()->isEqual(*CorvaneNSWebLinkColors::colorVisited()));
  }
  QApplication::setPalette(light);
  const std::shared_ptr<NSColor>& normal = CorvaneNSWebLinkColors::colorNormal();
  EXPECT_NEAR(normal->redComponent(), 0x1a / 255.0, 1e-6);
  EXPECT_NEAR(normal->greenComponent(), 0x5f / 255.0, 1e-6);
  EXPECT_NEAR(normal->blueComponent(), 0xb4 / 255.0, 1e-6);
  QApplication::setPalette(original);
}

TEST_F(WebLinkTest, KeyboardAndScreenReaderFollowTheLink) {
  // Tab goes from one link to the other.
  QWidget* maker = Host().window()->qtWidget()->findChild<QWidget*>("makerLink");
  QApplication::setActiveWindow(Host().window()->qtWidget());
  maker->setFocus(Qt::TabFocusReason);
  ASSERT_EQ(QApplication::focusWidget(), maker);
  QTest::keyClick(maker, Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), fWidget);

  // Space and Return follow the focused link, as a click does.
  QTest::keyClick(fWidget, Qt::Key_Space);
  QTest::keyClick(fWidget, Qt::Key_Return);
  EXPECT_EQ(fUrls.opened.size(), 2u);
  EXPECT_EQ(fClicks.senders.size(), 2u);
  EXPECT_TRUE(fLink->hasBeenClicked());
  EXPECT_EQ(fLink->textColor(), CorvaneNSWebLinkColors::colorVisited());

  // A screen reader sees a focusable link named by its text, with one
  // action that follows it.
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(fWidget);
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->role(), QAccessible::Link);
  EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(), "Orlet support");
  EXPECT_TRUE(accessible->state().focusable);
  ASSERT_NE(accessible->actionInterface(), nullptr);
  const QStringList actions = accessible->actionInterface()->actionNames();
  ASSERT_EQ(actions, QStringList{QAccessibleActionInterface::pressAction()});
  accessible->actionInterface()->doAction(actions.front());
  EXPECT_EQ(fUrls.opened.size(), 3u);
}

TEST_F(WebLinkTest, AFailedOpenSaysSoAndLeavesTheLinkUnvisited) {
  // The layout's target: the pane, which tells the user.
  fLink->setTarget(&Pane());
  fLink->setAction(SEL("onWebLink:"));
  NSTextField* note = Inspect::LinkStatus(Pane());
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->stringValue().UTF8String(), "");

  // No browser takes the address (offscreen, nothing opens it without a handler).
  QDesktopServices::unsetUrlHandler("https");
  Release(Inside());
  Press();
  EXPECT_FALSE(fLink->didOpenAddress());
  EXPECT_FALSE(fLink->hasBeenClicked());
  EXPECT_EQ(fLink->textColor(), CorvaneNSWebLinkColors::colorNormal());
  EXPECT_EQ(note->stringValue().UTF8String(),
            "The page could not be opened: no web browser is set up to open https://www.corvane.com/support/orlet/.");

  // With a browser the next try works, turns visited and clears the note.
  QDesktopServices::setUrlHandler("https", &fUrls, "open");
  QTest::keyClick(fWidget, Qt::Key_Return);
  EXPECT_EQ(fUrls.opened.size(), 1u);
  EXPECT_TRUE(fLink->hasBeenClicked());
  EXPECT_EQ(note->stringValue().UTF8String(), "");
}

TEST_F(WebLinkTest, LinkWithoutAToolTipIsUnderlinedOnlyAndOpensNothing) {
  auto link = std::make_shared<CorvaneNSWebLink>(NSMakeRect(10, 10, 120, 20));
  Host().window()->contentView()->addSubview(link.get());
  link->setStringValue("no address");
  link->finishInitialization();
  EXPECT_TRUE(link->attributedStringValue().isUnderlined());
  EXPECT_TRUE(link->attributedStringValue().link().isNil());
  fWidget = link->qtWidget();
  fLink = link.get();
  Release(Inside());
  Press();
  EXPECT_TRUE(fUrls.opened.empty());
  EXPECT_TRUE(link->hasBeenClicked());
  link->removeFromSuperview();
}

#include "WebLinkTest.moc"
