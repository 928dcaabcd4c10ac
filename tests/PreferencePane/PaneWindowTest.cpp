// The host's window for the pane: its name and icon from the bundle, and a
// minimum size at which every text of each tab shows whole, with nothing
// overlapping, in English and in German.
#include "PaneFixture.h"

#include "PaneHost.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QIcon>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QSlider>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QWidget>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The widgets a person reads or works on one tab page, as they lie now.
std::vector<QWidget*> ShownOn(QWidget* page) {
  std::vector<QWidget*> shown;
  for (QWidget* widget : page->findChildren<QWidget*>()) {
    if (!widget->isVisibleTo(page)) continue;
    if (qobject_cast<QLabel*>(widget) != nullptr || qobject_cast<QSlider*>(widget) != nullptr) shown.push_back(widget);
  }
  return shown;
}

QRect On(QWidget* page, QWidget* widget) { return QRect(widget->mapTo(page, QPoint(0, 0)), widget->size()); }

}  // namespace

TEST_F(PaneTest, TheWindowIsNamedAndIconedAsTheMenuEntry) {
  const struct {
    const char* language;
    const char* title;
  } kCases[] = {{"en", "Orlet Settings"}, {"de", "Orlet-Einstellungen"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.language);
    setenv("LANGUAGE", c.language, 1);
    OpenPane();
    setenv("LANGUAGE", "en", 1);
    EXPECT_EQ(Host().window()->title().UTF8String(), c.title);
    EXPECT_FALSE(Host().window()->qtWidget()->windowIcon().isNull());
  }
}

TEST_F(PaneTest, AtItsMinimumSizeEveryTextShowsWhole) {
  InstallDriver();
  const uint32_t id = fSim.Plug();
  fSim.Command({"stream", std::to_string(id), "44100"});  // the longest status line
  for (const char* language : {"en", "de"}) {
    SCOPED_TRACE(language);
    setenv("LANGUAGE", language, 1);
    OpenPane();
    setenv("LANGUAGE", "en", 1);
    QWidget* window = Host().window()->qtWidget();
    ASSERT_GT(window->minimumWidth(), 0);
    ASSERT_GT(window->minimumHeight(), 0);
    // It opens at the layout's size, which is not below the minimum.
    EXPECT_GE(window->width(), window->minimumWidth());
    EXPECT_GE(window->height(), window->minimumHeight());

    window->resize(window->minimumSize());
    auto* tabs = window->findChild<QTabWidget*>("mTabView");
    ASSERT_NE(tabs, nullptr);
    for (int tab = 0; tab < tabs->count(); ++tab) {
      tabs->setCurrentIndex(tab);
      QWidget* page = tabs->widget(tab);
      page->layout()->activate();
      QCoreApplication::processEvents();
      const std::vector<QWidget*> shown = ShownOn(page);
      ASSERT_FALSE(shown.empty());
      for (size_t i = 0; i < shown.size(); ++i) {
        QWidget* widget = shown[i];
        SCOPED_TRACE(widget->objectName().toStdString());
        EXPECT_TRUE(page->rect().contains(On(page, widget))) << "outside its tab";
        if (auto* label = qobject_cast<QLabel*>(widget)) {
          // Whole: as wide as its text wants unwrapped, or tall enough for
          // the lines it wraps into at its width.
          const int needed = label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
          EXPECT_GE(label->height(), needed) << "cut off";
          if (!label->wordWrap()) {
            EXPECT_GE(label->width(), label->minimumSizeHint().width()) << "cut off";
          }
        } else {
          EXPECT_GE(widget->width(), widget->minimumSizeHint().width());
        }
        for (size_t j = i + 1; j < shown.size(); ++j) {
          EXPECT_FALSE(On(page, widget).intersects(On(page, shown[j]))) << "overlaps " << shown[j]->objectName().toStdString();
        }
      }
    }
  }
}
