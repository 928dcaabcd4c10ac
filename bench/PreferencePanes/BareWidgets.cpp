// The limit for the host's start-up: a bare Qt Widgets program showing the
// test pane's widgets, written by hand. It prints "first-frame" once its
// first frame is painted and runs until SIGTERM. With BARE_TIMER_MS set it
// also runs one repeating timer of that interval that does nothing, the
// floor of an idle program woken by a timer.
#include <QtCore/QTimer>
#include <QtGui/QPaintEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QSlider>
#include <QtWidgets/QWidget>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

class Window : public QWidget {
 protected:
  void paintEvent(QPaintEvent* event) override {
    QWidget::paintEvent(event);
    if (!fReported) {
      fReported = true;
      QTimer::singleShot(0, [] {
        std::printf("first-frame\n");
        std::fflush(stdout);
      });
    }
  }

 private:
  bool fReported = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  Window window;
  window.resize(480, 200);
  auto* status = new QLabel("The test pane is shown.", &window);
  status->setGeometry(20, 20, 440, 24);
  auto* label = new QLabel("Level", &window);
  label->setGeometry(20, 70, 100, 24);
  auto* slider = new QSlider(Qt::Horizontal, &window);
  slider->setGeometry(130, 70, 330, 24);
  slider->setRange(-40, 12);
  window.show();
  QTimer tick;
  if (const char* interval = std::getenv("BARE_TIMER_MS")) {
    QObject::connect(&tick, &QTimer::timeout, [] {});
    tick.start(std::atoi(interval));
  }
  return app.exec();
}
