// The Plasma scene's helper in a KWin session (WAYLAND_DISPLAY), kept apart from the programs it
// measures:
//
//   lupinara_kwin_drive picture
//       shows the busy picture in a full-screen window of its own until it is killed, since a
//       headless KWin has no wallpaper to copy
//   lupinara_kwin_drive move [--hz 50] [--seconds S] [--box X0 Y0 X1 Y1]
//       moves KWin's pointer through its fake input along the same path as the X11 scenes, on a
//       fixed clock, until S seconds have passed (0: until killed)

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRasterWindow>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "FakeInput.h"
#include "Scene.h"

namespace {

[[noreturn]] void Usage() {
  std::fputs(
      "usage: lupinara_kwin_drive picture\n"
      "       lupinara_kwin_drive move [--hz 50] [--seconds S] [--box X0 Y0 X1 Y1]\n",
      stderr);
  std::exit(2);
}

class BusyPicture : public QRasterWindow {
 protected:
  void paintEvent(QPaintEvent*) override {
    const qreal scale = devicePixelRatio();
    const int width = qRound(this->width() * scale), height = qRound(this->height() * scale);
    if (picture_.width() != width || picture_.height() != height) {
      picture_ = QImage(width, height, QImage::Format_RGB32);
      for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture_.scanLine(y));
        for (int x = 0; x < width; ++x) line[x] = 0xff000000u | bench::BusyPixel(x, y, width, height);
      }
      picture_.setDevicePixelRatio(scale);
    }
    QPainter(this).drawImage(0, 0, picture_);
  }

 private:
  QImage picture_;
};

int Picture(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "wayland");
  QGuiApplication app(argc, argv);
  BusyPicture window;
  window.setTitle(QStringLiteral("lupinara_kwin_drive picture"));
  window.showFullScreen();
  return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Usage();
  const std::string command = argv[1];
  if (command == "picture") return Picture(argc, argv);
  if (command != "move") Usage();

  bench::PathOptions path;
  bench::ReadOptions(argc, argv, 2, Usage,
                     [&](const std::string& option, auto next) { return path.Take(option, next); });
  const bench::Box& box = path.box;
  if (!(path.hz > 0) || box.x0 < 0 || box.x1 < box.x0 || box.y1 < box.y0) Usage();
  try {
    plasma_test::FakeInput input;
    bench::FollowPath(path.hz, path.seconds, box, [&input](int x, int y) { input.MovePointer(x, y); });
  } catch (const std::exception& error) {
    std::fprintf(stderr, "lupinara_kwin_drive: %s\n", error.what());
    return 1;
  }
  return 0;
}
