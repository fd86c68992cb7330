#pragma once

// The image viewer: a native child window into which the X11 presenter puts the enlarged picture
// straight from shared memory, or, where it cannot, a widget that Qt paints.
#include <QImage>
#include <QPainter>
#include <QPaintEvent>
#include <QShowEvent>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/Backend.h"
#include "platform/SmoothEnlarge.h"
#include "platform/qt/QtSupport.h"
#include "platform/x11/WindowPresenter.h"

namespace framework::backend::qt {

class Viewer : public QWidget {
 public:
  // `presenter`: the form's, or null where Qt paints every picture.
  Viewer(QWidget* parent, desktop::WindowPresenter* presenter) : QWidget(parent), presenter_(presenter) {
    setFocusPolicy(Qt::TabFocus);
    // A window of its own, so that the desktop can present the enlarged picture straight into
    // it: Qt's own path paints it into the form's backing store, copies that to the X server and
    // waits for the server before the next paint.
    if (presenter_) setAttribute(Qt::WA_NativeWindow);
  }

  void Show(const Image& picture, double scale) {
    // With the pointer at rest the picture mostly repeats itself: the same picture again needs
    // no enlarging, painting or sending to the X server, which is most of a tick's cost.
    if (shownOnce_ && scale == shownScale_ && picture.width == shown_.width &&
        picture.height == shown_.height && picture.pixels == shown_.pixels)
      return;
    shown_ = picture;
    shownScale_ = scale;
    shownOnce_ = true;
    // Hidden (Ctrl+Alt+B), the magnifier goes on following the pointer; what it would show is
    // drawn once, when it is shown again.
    drawWhenShown_ = !isVisible();
    if (drawWhenShown_) return;
    if (!Present()) DrawWithQt();
  }

  // Painted on screen by the desktop, the viewer has no paint engine of Qt's.
  QPaintEngine* paintEngine() const override {
    return testAttribute(Qt::WA_PaintOnScreen) ? nullptr : QWidget::paintEngine();
  }

 protected:
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    if (!drawWhenShown_) return;
    drawWhenShown_ = false;
    if (!Present()) DrawWithQt();
  }

  void paintEvent(QPaintEvent*) override {
    if (testAttribute(Qt::WA_PaintOnScreen)) {
      // Uncovered again: the desktop draws the picture anew.
      if (!Present()) DrawWithQt();
      return;
    }
    if (image_.isNull()) return;
    const QSizeF shown(image_.width() * drawnScale_, image_.height() * drawnScale_);
    // At the top-left, centred only along an axis where the picture is smaller than the view.
    const QPointF at(shown.width() < width() ? (width() - shown.width()) / 2 : 0,
                     shown.height() < height() ? (height() - shown.height()) / 2 : 0);
    QPainter painter(this);
    if (drawnScale_ == 1) {
      painter.drawImage(at, image_);
    } else {
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      painter.drawImage(QRectF(at, shown), image_);
    }
  }

 private:
  // The factor by which the picture is enlarged here and drawn one to one, or 0 where Qt
  // scales it: the presentation and the cover checks below count in whole factors.
  static int WholeFactor(double scale) { return scale >= 1 && scale == std::floor(scale) ? static_cast<int>(scale) : 0; }

  static void Reshape(QImage& image, int width, int height) {
    if (image.width() != width || image.height() != height) image = QImage(width, height, QImage::Format_RGB32);
  }

  void DrawWithQt() {
    // RGB32: the pixels are opaque, and Qt draws RGB32 without blending.
    if (const int factor = WholeFactor(shownScale_)) {
      Reshape(image_, shown_.width * factor, shown_.height * factor);
      enlarger_.Enlarge(shown_.pixels.data(), shown_.width, shown_.height,
                        reinterpret_cast<std::uint32_t*>(image_.bits()), image_.width(), image_.height());
      drawnScale_ = 1;
    } else {
      Reshape(image_, shown_.width, shown_.height);
      for (int y = 0; y < shown_.height; ++y) {
        std::memcpy(image_.scanLine(y), shown_.pixels.data() + static_cast<std::size_t>(y) * shown_.width,
                    static_cast<std::size_t>(shown_.width) * 4);
      }
      drawnScale_ = shownScale_;
    }
    // A picture that covers the whole view makes painting the window's gradient beneath it
    // wasted work, twenty times a second.
    setAttribute(Qt::WA_OpaquePaintEvent, image_.width() * drawnScale_ >= width() && image_.height() * drawnScale_ >= height());
    update();
  }

  // The desktop's presentation applies to a picture that, enlarged by a whole factor, covers
  // the view at one device pixel per unit; anything else, or a desktop or window that cannot
  // take it, is painted by Qt. Returns whether the picture was presented.
  bool Present() {
    const bool presentable = presentable_ && shownOnce_ && WholeFactor(shownScale_) > 0 &&
                             devicePixelRatio() == 1 && shown_.width * shownScale_ >= width() &&
                             shown_.height * shownScale_ >= height();
    if (presentable) {
      const int factor = WholeFactor(shownScale_);
      const desktop::Size size{shown_.width * factor, shown_.height * factor};
      if (std::uint32_t* frame = presenter_->FrameBuffer(size)) {
        enlarger_.Enlarge(shown_.pixels.data(), shown_.width, shown_.height, frame, size.Width, size.Height);
        if (presenter_->PresentFrame(static_cast<std::uintptr_t>(winId()), size)) {
          setAttribute(Qt::WA_PaintOnScreen, true);
          image_ = QImage();
          return true;
        }
        // This window cannot take the desktop's frames; it never will.
        presentable_ = false;
      }
    }
    setAttribute(Qt::WA_PaintOnScreen, false);
    return false;
  }

  desktop::WindowPresenter* const presenter_;
  bool presentable_ = presenter_ != nullptr;
  SmoothEnlarger enlarger_;
  // The picture last given, as given.
  Image shown_;
  double shownScale_ = 0;
  bool shownOnce_ = false;
  bool drawWhenShown_ = false;
  // The picture as Qt draws it: already enlarged where the enlarger supports the scale.
  QImage image_;
  double drawnScale_ = 1;
};

class ViewerPeer : public ImageViewerPeer {
 public:
  explicit ViewerPeer(Viewer* viewer) : viewer_(viewer) {}
  void SetBounds(int x, int y, int width, int height) override {
    viewer_->setGeometry(x, y, std::max(width, 0), std::max(height, 0));
  }
  void SetText(const std::string&) override {}
  std::string Text() const override { return {}; }
  void ShowPicture(const Image& picture, double scale) override { viewer_->Show(picture, scale); }
  Viewer* widget() const { return viewer_; }

 private:
  Viewer* viewer_;
};

}  // namespace framework::backend::qt
