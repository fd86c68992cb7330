// The form's window and its controls on Qt.
#include "qt/QtForm.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <map>

#include "desktop/Desktop.h"
#include "framework/Framework.h"
#include "qt/QtControls.h"
#include "qt/QtPlatform.h"
#include "qt/QtSupport.h"
#include "qt/QtViewer.h"

namespace framework::backend::qt {

namespace {

class Window : public QWidget {
 public:
  explicit Window(std::function<void()> onCloseRequest) : onCloseRequest_(std::move(onCloseRequest)) {
    // The window itself holds the focus when it becomes active, so that no control has it yet
    // and the first Tab goes to the first control in the tab order.
    setFocusPolicy(Qt::StrongFocus);
    setFocus();
  }

  TFill fill;
  std::function<void()> onResized;
  std::function<void()> onActivate;

 protected:
  void resizeEvent(QResizeEvent* event) override {
    if (onResized) onResized();
    QWidget::resizeEvent(event);
  }

  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    switch (fill.Kind) {
      case TFillKind::None:
        break;
      case TFillKind::Solid:
        painter.fillRect(rect(), QColor::fromRgba(fill.Color));
        break;
      case TFillKind::Gradient: {
        QLinearGradient gradient(fill.StartPosition.X * width(), fill.StartPosition.Y * height(),
                                 fill.StopPosition.X * width(), fill.StopPosition.Y * height());
        for (const TGradientPoint& point : fill.Points)
          gradient.setColorAt(std::clamp(point.Offset, 0.0, 1.0), QColor::fromRgba(point.Color));
        painter.fillRect(rect(), gradient);
        break;
      }
    }
  }

  void closeEvent(QCloseEvent* event) override {
    // The form decides: it asks its close query and ends the application if granted.
    event->ignore();
    onCloseRequest_();
  }

  void mousePressEvent(QMouseEvent* event) override {
    // The window bypasses the window manager, so a click has to make it active itself.
    if (onActivate) onActivate();
    QWidget::mousePressEvent(event);
  }

  void changeEvent(QEvent* event) override {
    // Whenever the window is left, the focus goes back to the window itself: when it becomes
    // active again, no control holds the focus yet.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) setFocus();
    QWidget::changeEvent(event);
  }

 private:
  std::function<void()> onCloseRequest_;
};

class FormPeerImpl : public FormPeer {
 public:
  FormPeerImpl(std::function<void()> onCloseRequest, desktop::WindowPresenter* presenter,
               WindowPlacer* placer)
      : window_(std::make_unique<Window>(std::move(onCloseRequest))), presenter_(presenter), placer_(placer) {
    window_->setAttribute(Qt::WA_QuitOnClose, false);
    window_->onResized = [this] { FitFrame(); };
    window_->onActivate = [this] { Activate(); };
    UpdateFlags();
  }
  ~FormPeerImpl() override {
    // Qt's window first: it is a child of the frame's stand-in, which would take it along.
    window_.reset();
    frameHandle_.reset();
    if (frame_) presenter_->DestroyFrame(frame_);
  }

  void SetCaption(const std::string& caption) override {
    window_->setWindowTitle(FromUtf8(caption));
    if (frame_) presenter_->SetFrameTitle(frame_, caption);
  }
  void SetBorderless(bool borderless) override {
    borderless_ = borderless;
    UpdateFlags();
  }
  void SetStayOnTop(bool stayOnTop) override {
    stayOnTop_ = stayOnTop;
    UpdateFlags();
  }
  void SetFill(const TFill& fill) override {
    window_->fill = fill;
    window_->update();
  }
  void SetClientSize(int width, int height) override { window_->resize(width, height); }

  // A tick sets Left, then Top. Inside the frame the presenter keeps the last place until its
  // next read of the screen (a tick is one batch), so the server sees one move, with the raise
  // that keeps the window above others mapped since, and moves the window out of the way before
  // that tick's block is read: a pointer moving down fast brings the block to where the window
  // stood.
  void MoveTo(int left, int top) override {
    if (placer_) {
      placer_->Place(window_->windowTitle().toStdString(), {left, top});
      return;
    }
    if (!frame_) {
      window_->move(left, top);
      if (stayOnTop_ && window_->isVisible()) window_->raise();
      return;
    }
    presenter_->PlaceWindow(frame_, ToDevice(QPoint(left, top)));
  }

  void CentreOnScreen() override {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->geometry();
    MoveTo(area.x() + (area.width() - window_->width()) / 2,
           area.y() + (area.height() - window_->height()) / 2);
  }

  void Show() override {
    if (window_->isVisible()) return;
    if (presenter_ && stayOnTop_ && HostInFrame()) presenter_->ShowFrame(frame_);
    window_->show();
    if (stayOnTop_ && !frame_) window_->raise();
    // Shown, the window becomes the active one, ready for the keyboard, as a shown window does
    // on Windows: right after start, and after Ctrl+Alt+B and Ctrl+Alt+Z. Bypassing the window
    // manager, it is in no task switcher, and it never lies under the pointer to be clicked.
    Activate();
  }
  void Hide() override {
    if (frame_) presenter_->HideFrame(frame_);
    window_->hide();
  }

  void SetTabOrder(const std::vector<ControlPeer*>& controls) override {
    QWidget* previous = nullptr;
    for (ControlPeer* control : controls) {
      QWidget* widget = WidgetOf(control);
      if (!widget) continue;
      if (previous) QWidget::setTabOrder(previous, widget);
      previous = widget;
    }
  }

  std::unique_ptr<ControlPeer> CreateButton(std::function<void()> onClick) override {
    auto* button = new Button(window_.get());
    QObject::connect(button, &QPushButton::clicked, [onClick = std::move(onClick)] { onClick(); });
    return Remember(std::make_unique<QtControl<QPushButton>>(button, kDefaultButtonSize), button);
  }
  std::unique_ptr<ControlPeer> CreateEdit() override {
    auto* edit = new Edit(window_.get());
    return Remember(std::make_unique<QtControl<Edit>>(edit, kDefaultEditSize), edit);
  }
  std::unique_ptr<ControlPeer> CreateLabel() override {
    auto* label = new QLabel(window_.get());
    label->setFocusPolicy(Qt::NoFocus);
    return Remember(std::make_unique<QtControl<QLabel>>(label, kDefaultLabelSize), label);
  }
  std::unique_ptr<ImageViewerPeer> CreateImageViewer() override {
    auto* viewer = new Viewer(window_.get(), presenter_);
    return Remember(std::make_unique<ViewerPeer>(viewer), viewer);
  }

  QWidget* window() const { return window_.get(); }

 private:
  template <class Peer>
  std::unique_ptr<Peer> Remember(std::unique_ptr<Peer> peer, QWidget* widget) {
    widgets_[peer.get()] = widget;
    return peer;
  }
  QWidget* WidgetOf(ControlPeer* control) const {
    const auto found = widgets_.find(control);
    return found == widgets_.end() ? nullptr : found->second;
  }

  // On X11 a window that bypasses the window manager lives inside a frame of the presenter's,
  // and moves with it. Moved itself, Qt's window would be told of every move and, not trusting
  // the notice, ask the server where it is: a round trip through Qt's event thread twenty times a
  // second, the largest part of a tick's cost. Inside the frame it never moves, so nothing is
  // said. Returns whether the window is in a frame.
  bool HostInFrame() {
    window_->winId();  // Qt's window exists from here on
    QWindow* const handle = window_->windowHandle();
    if (!frame_) {
      // Programs that look for our window (a window list, a test) find the frame as the
      // top-level window, so it carries the names that Qt gives its own.
      const desktop::WindowPresenter::Identity identity{
          window_->windowTitle().toStdString(),
          QFileInfo(QCoreApplication::arguments().value(0)).fileName().toStdString(),
          QCoreApplication::applicationName().toStdString()};
      frame_ = presenter_->CreateFrame(ToDevice(window_->pos()), ToDevice(window_->size()), identity);
      if (!frame_) return false;
      frameHandle_.reset(QWindow::fromWinId(static_cast<WId>(frame_)));
    }
    if (handle->parent() == frameHandle_.get()) return true;
    handle->setParent(frameHandle_.get());
    window_->move(0, 0);
    return true;
  }

  void Activate() {
    window_->activateWindow();
    // Inside a frame that is not Qt's, Qt counts its window as embedded and leaves the keyboard
    // focus to the frame's owner.
    if (frame_) presenter_->FocusWhenShown(static_cast<std::uintptr_t>(window_->winId()));
  }

  desktop::Point ToDevice(QPoint at) const {
    const qreal scale = window_->devicePixelRatioF();
    return {static_cast<int>(std::lround(at.x() * scale)), static_cast<int>(std::lround(at.y() * scale))};
  }
  desktop::Size ToDevice(QSize size) const {
    const qreal scale = window_->devicePixelRatioF();
    return {std::max(1, static_cast<int>(std::lround(size.width() * scale))),
            std::max(1, static_cast<int>(std::lround(size.height() * scale)))};
  }

  void FitFrame() {
    if (frame_) presenter_->ResizeFrame(frame_, ToDevice(window_->size()));
  }

  void UpdateFlags() {
    Qt::WindowFlags flags = Qt::Window;
    if (borderless_) flags |= Qt::FramelessWindowHint;
    if (stayOnTop_) {
      // A window manager may keep a client-moved window on the screen (openbox does), which
      // near the right or bottom edge would pull the window over the very block it magnifies.
      // Bypassing the window manager keeps the exact place; the window raises itself instead.
      flags |= Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint;
    }
    const bool visible = window_->isVisible();
    window_->setWindowFlags(flags);
    if (visible) window_->show();
  }

  std::unique_ptr<Window> window_;
  desktop::WindowPresenter* const presenter_;  // null: no frame, Qt moves its window itself
  WindowPlacer* const placer_;                 // null: Qt places its window itself
  std::uintptr_t frame_ = 0;                   // 0 until first shown on X11 above others
  std::unique_ptr<QWindow> frameHandle_;       // Qt's stand-in for the frame, the parent of Qt's window
  std::map<ControlPeer*, QWidget*> widgets_;
  bool borderless_ = false;
  bool stayOnTop_ = false;
};

}  // namespace

std::unique_ptr<FormPeer> MakeFormPeer(std::function<void()> onCloseRequest,
                                       desktop::WindowPresenter* presenter, WindowPlacer* placer) {
  return std::make_unique<FormPeerImpl>(std::move(onCloseRequest), presenter, placer);
}

void GiveFocusBack(QWidget* control, const QWidget& dialog, desktop::WindowPresenter* presenter) {
  // Set while the form is not active yet, it is the control that gets the keyboard when it is.
  control->setFocus();
  QWidget* const window = control->window();
  window->activateWindow();
  // A window in a presenter's frame counts as embedded, and Qt leaves its keyboard to the frame.
  const QWindow* const handle = window->windowHandle();
  if (presenter && handle && handle->parent())
    presenter->FocusAfterClosed(static_cast<std::uintptr_t>(dialog.winId()),
                                static_cast<std::uintptr_t>(window->winId()));
}

}  // namespace framework::backend::qt
