// A window of another program for the Plasma tests, shown through Qt's Wayland platform:
//
//   lupinara_plasma_window --caption TEXT (--pattern | --colour R,G,B | --image FILE) [--size WxH]
//
// --pattern fills it with the test pattern (Picture.h) as if it stood at the screen's top-left,
// which it does once the test has placed it there; --colour with one colour; --image with a
// picture, at its own size (for screenshots). The test finds it
// in KWin by its process and caption, and places it with a KWin script: a Wayland client cannot.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRasterWindow>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "Picture.h"

namespace {

class TestWindow : public QRasterWindow {
 public:
  TestWindow(bool pattern, QColor colour, QImage image)
      : pattern_(pattern), colour_(colour), image_(std::move(image)) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    if (!pattern_ && !image_.isNull()) {
      painter.drawImage(0, 0, image_);
      return;
    }
    if (!pattern_) {
      painter.fillRect(QRect(QPoint(0, 0), size()), colour_);
      return;
    }
    if (image_.size() != size()) {
      image_ = QImage(size(), QImage::Format_RGB32);
      for (int y = 0; y < image_.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image_.scanLine(y));
        for (int x = 0; x < image_.width(); ++x) {
          const blackbox::Rgb colour = blackbox::Pattern(x, y);
          line[x] = qRgb(colour.red, colour.green, colour.blue);
        }
      }
    }
    painter.drawImage(0, 0, image_);
  }

 private:
  bool pattern_;
  QColor colour_;
  QImage image_;
};

[[noreturn]] void Usage() {
  std::fputs(
      "usage: lupinara_plasma_window --caption TEXT (--pattern | --colour R,G,B | --image FILE) [--size "
      "WxH]\n",
      stderr);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  QString caption, imageFile;
  bool pattern = false;
  int red = -1, green = 0, blue = 0, width = 400, height = 300;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--pattern") {
      pattern = true;
    } else if (i + 1 >= argc) {
      Usage();
    } else if (option == "--caption") {
      caption = QString::fromLocal8Bit(argv[++i]);
    } else if (option == "--colour") {
      if (std::sscanf(argv[++i], "%d,%d,%d", &red, &green, &blue) != 3) Usage();
    } else if (option == "--image") {
      imageFile = QString::fromLocal8Bit(argv[++i]);
    } else if (option == "--size") {
      if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2) Usage();
    } else {
      Usage();
    }
  }
  if (caption.isEmpty() || int(pattern) + int(red >= 0) + int(!imageFile.isEmpty()) != 1) Usage();
  qputenv("QT_QPA_PLATFORM", "wayland");
  QGuiApplication application(argc, argv);
  QGuiApplication::setDesktopFileName(QStringLiteral("lupinara-plasma-window"));
  QImage image;
  if (!imageFile.isEmpty() && !image.load(imageFile)) {
    std::fprintf(stderr, "lupinara_plasma_window: cannot read %s\n", qPrintable(imageFile));
    return 1;
  }
  TestWindow window(pattern, QColor(red < 0 ? 0 : red, green, blue), image);
  window.setTitle(caption);
  window.resize(image.isNull() ? QSize(width, height) : image.size());
  window.show();
  return QGuiApplication::exec();
}
