#pragma once

// The image viewer: a native child window into which the X11 presenter puts the enlarged picture
// straight from shared memory, or, where it cannot, a widget that Qt paints.
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QShowEvent>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "backend/Backend.h"
#include "desktop/Desktop.h"
#include "qt/QtSupport.h"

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
    // Placed anew for the view's size now.
    const desktop::Point at = PlanInUnits().at;
    QPainter painter(this);
    painter.drawImage(QPoint(at.X, at.Y), image_);
  }

 private:
  // How the picture is shown, in Qt's units: Qt's painter takes them on to device pixels itself.
  ViewerPlan PlanInUnits() const {
    return ViewerPlan({shown_.width, shown_.height}, shownScale_, {width(), height()}, 1);
  }

  void DrawWithQt() {
    const ViewerPlan plan = PlanInUnits();
    // RGB32: the pixels are opaque, and Qt draws RGB32 without blending.
    if (image_.width() != plan.target.Width || image_.height() != plan.target.Height)
      image_ = QImage(plan.target.Width, plan.target.Height, QImage::Format_RGB32);
    if (!image_.isNull())
      enlarger_.Enlarge(shown_.pixels.data(), shown_.width, shown_.height,
                        reinterpret_cast<std::uint32_t*>(image_.bits()), image_.width(), image_.height());
    // A picture that covers the whole view makes painting the window's gradient beneath it
    // wasted work, twenty times a second.
    setAttribute(Qt::WA_OpaquePaintEvent, plan.coversView);
    update();
  }

  // The desktop's presentation applies where the plan in device pixels allows it; a desktop or
  // window that cannot take it leaves the picture to Qt. Returns whether it was presented.
  bool Present() {
    const double ratio = devicePixelRatio();
    const desktop::Size view{static_cast<int>(std::lround(width() * ratio)),
                             static_cast<int>(std::lround(height() * ratio))};
    const ViewerPlan plan({shown_.width, shown_.height}, shownScale_, view, ratio);
    if (presentable_ && shownOnce_ && plan.zeroCopy) {
      if (std::uint32_t* frame = presenter_->FrameBuffer(plan.target)) {
        enlarger_.Enlarge(shown_.pixels.data(), shown_.width, shown_.height, frame, plan.target.Width,
                          plan.target.Height);
        if (presenter_->PresentFrame(static_cast<std::uintptr_t>(winId()), plan.target)) {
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
  // The picture as Qt draws it, enlarged.
  QImage image_;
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
