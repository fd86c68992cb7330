// The framework's Linux back end: each component is a Qt widget.
#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QFileInfo>
#include <QShowEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <iostream>

#include "platform/Backend.h"
#include "platform/DesktopSource.h"
#include "platform/qt/QtBackend.h"
#include "platform/x11/X11Display.h"
#include "platform/Framework.h"
#include "platform/ScopeExit.h"
#include "platform/SmoothEnlarge.h"
#include "platform/qt/QtBackend.h"

namespace framework::backend {

namespace {

QString FromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Sizes of controls that the description leaves to the platform.
constexpr QSize kDefaultButtonSize{80, 22};
constexpr QSize kDefaultEditSize{100, 22};
constexpr QSize kDefaultLabelSize{120, 17};

// An edit box that lies outside its window's visible area and has no focus is not seen, yet a
// line edit shapes and lays out its text on every change: the tick writes the pointer's
// coordinates into two such boxes twenty times a second. The text waits until the box is
// painted or takes the focus; reading it gives the latest text either way.
class Edit : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;

  void SetTextWhenSeen(const QString& newText) {
    const bool seen = hasFocus() || !parentWidget() || parentWidget()->rect().intersects(geometry());
    if (!seen) {
      pending_ = newText;
      return;
    }
    pending_.reset();
    if (text() != newText) setText(newText);
  }
  QString LatestText() const { return pending_ ? *pending_ : text(); }

 protected:
  void focusInEvent(QFocusEvent* event) override {
    ApplyPending();
    QLineEdit::focusInEvent(event);
  }
  void paintEvent(QPaintEvent* event) override {
    ApplyPending();
    QLineEdit::paintEvent(event);
  }

 private:
  void ApplyPending() {
    if (!pending_) return;
    setText(*pending_);
    pending_.reset();
  }

  std::optional<QString> pending_;
};

template <class Widget>
void SetWidgetText(Widget* widget, const QString& text) {
  // Given its own text again, a control still lays itself out and repaints.
  if (widget->text() != text) widget->setText(text);
}
void SetWidgetText(Edit* edit, const QString& text) { edit->SetTextWhenSeen(text); }
template <class Widget>
QString WidgetText(const Widget* widget) {
  return widget->text();
}
QString WidgetText(const Edit* edit) { return edit->LatestText(); }

template <class Widget>
class QtControl : public ControlPeer {
 public:
  QtControl(Widget* widget, QSize defaultSize) : widget_(widget), defaultSize_(defaultSize) {}
  void SetBounds(int x, int y, int width, int height) override {
    widget_->setGeometry(x, y, width < 0 ? defaultSize_.width() : width,
                         height < 0 ? defaultSize_.height() : height);
  }
  void SetText(const std::string& text) override { SetWidgetText(widget_, FromUtf8(text)); }
  std::string Text() const override { return WidgetText(widget_).toStdString(); }
  Widget* widget() const { return widget_; }

 private:
  // Owned by the form's widget, which deletes it with itself; the form outlives its peers.
  Widget* widget_;
  QSize defaultSize_;
};

// Enter presses the focused button as Space does, as in a dialog.
class Button : public QPushButton {
 public:
  using QPushButton::QPushButton;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      click();
      return;
    }
    QPushButton::keyPressEvent(event);
  }
};

// On Qt's X11 platform the desktop presents the viewer's pictures and hosts the form in a frame
// of its own (see FormPeerImpl::HostInFrame); the offscreen platform of the tests has no X server.
desktop::WindowPresenter* Presenter() {
  if (QGuiApplication::platformName() != QLatin1String(desktop::kQtPlatformForX11)) return nullptr;
  return desktop::Desktop().Presenter();
}

class Viewer : public QWidget {
 public:
  explicit Viewer(QWidget* parent) : QWidget(parent) {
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
  static void Reshape(QImage& image, int width, int height) {
    if (image.width() != width || image.height() != height) image = QImage(width, height, QImage::Format_RGB32);
  }

  void DrawWithQt() {
    // RGB32: the pixels are opaque, and Qt draws RGB32 without blending.
    if (SmoothEnlarger::Supports(shownScale_)) {
      const int factor = static_cast<int>(shownScale_);
      Reshape(image_, shown_.width * factor, shown_.height * factor);
      enlarger_.Enlarge(shown_.pixels.data(), shown_.width, shown_.height, factor,
                        reinterpret_cast<std::uint32_t*>(image_.bits()));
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
    const bool presentable = presentable_ && shownOnce_ && SmoothEnlarger::Supports(shownScale_) &&
                             devicePixelRatio() == 1 && shown_.width * shownScale_ >= width() &&
                             shown_.height * shownScale_ >= height();
    if (presentable) {
      const int factor = static_cast<int>(shownScale_);
      const desktop::Size size{shown_.width * factor, shown_.height * factor};
      if (std::uint32_t* frame = presenter_->FrameBuffer(size)) {
        enlarger_.Enlarge(shown_.pixels.data(), shown_.width, shown_.height, factor, frame);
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

  desktop::WindowPresenter* const presenter_ = Presenter();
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
  explicit FormPeerImpl(std::function<void()> onCloseRequest) : window_(new Window(std::move(onCloseRequest))) {
    window_->setAttribute(Qt::WA_QuitOnClose, false);
    window_->onResized = [this] { FitFrame(); };
    window_->onActivate = [this] { Activate(); };
    UpdateFlags();
  }
  ~FormPeerImpl() override {
    // Qt's window first: it is a child of the frame's stand-in, which would take it along.
    delete window_;
    if (frame_) {
      delete frameHandle_;
      presenter_->DestroyFrame(frame_);
    }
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
    MoveTo(area.x() + (area.width() - window_->width()) / 2, area.y() + (area.height() - window_->height()) / 2);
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
    auto* button = new Button(window_);
    QObject::connect(button, &QPushButton::clicked, [onClick = std::move(onClick)] { onClick(); });
    return Remember(std::make_unique<QtControl<QPushButton>>(button, kDefaultButtonSize), button);
  }
  std::unique_ptr<ControlPeer> CreateEdit() override {
    auto* edit = new Edit(window_);
    return Remember(std::make_unique<QtControl<Edit>>(edit, kDefaultEditSize), edit);
  }
  std::unique_ptr<ControlPeer> CreateLabel() override {
    auto* label = new QLabel(window_);
    label->setFocusPolicy(Qt::NoFocus);
    return Remember(std::make_unique<QtControl<QLabel>>(label, kDefaultLabelSize), label);
  }
  std::unique_ptr<ImageViewerPeer> CreateImageViewer() override {
    auto* viewer = new Viewer(window_);
    return Remember(std::make_unique<ViewerPeer>(viewer), viewer);
  }

  QWidget* window() const { return window_; }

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
      frameHandle_ = QWindow::fromWinId(static_cast<WId>(frame_));
    }
    if (handle->parent() == frameHandle_) return true;
    handle->setParent(frameHandle_);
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

  Window* window_;
  desktop::WindowPresenter* const presenter_ = Presenter();
  std::uintptr_t frame_ = 0;  // 0 until first shown on X11 above others
  QWindow* frameHandle_ = nullptr;  // Qt's stand-in for the frame, the parent of Qt's window
  std::map<ControlPeer*, QWidget*> widgets_;
  bool borderless_ = false;
  bool stayOnTop_ = false;
};

class TimerPeerImpl : public TimerPeer {
 public:
  explicit TimerPeerImpl(std::function<void()> onTimer) {
    QObject::connect(&timer_, &QTimer::timeout, [this, onTimer = std::move(onTimer)] {
      // A tick's moves leave together, once.
      const desktop::PresenterBatch batch(presenter_);
      onTimer();
    });
  }
  void Start(int intervalMilliseconds) override { timer_.start(intervalMilliseconds); }
  void Stop() override { timer_.stop(); }

 private:
  QTimer timer_;
  desktop::WindowPresenter* const presenter_ = Presenter();
};

QtMessageHandler qtMessageHandler = nullptr;

// When the X server goes away Qt's connection notices first. One clear line and an immediate
// exit beat Qt's own report followed by Xlib's, and the destructors that would talk to a dead
// server.
void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.startsWith(QLatin1String("The X11 connection broke"))) {
    std::fputs("lupinara: lost the connection to the X display\n", stderr);
    std::_Exit(1);
  }
  if (qtMessageHandler) qtMessageHandler(type, context, message);
}

// Qt's platform is chosen here, never by the environment: the screen copy, the pointer and the
// key state come from X11, so the windows must be X11 windows too, also under Xwayland. A
// QT_QPA_PLATFORM of "wayland" or "offscreen" in the caller's environment would otherwise make
// Qt abort or draw nowhere.
void StartQt(const char* platform) {
  qputenv("QT_QPA_PLATFORM", platform);
  qtMessageHandler = qInstallMessageHandler(OnQtMessage);
  static int argc = 1;
  static char name[] = "lupinara";
  static char* argv[] = {name, nullptr};
  // Never deleted: widgets of forms that an error left behind must not outlive it.
  auto* application = new QApplication(argc, argv);
  application->setQuitOnLastWindowClosed(false);
  QApplication::setApplicationName("Lupinara");
}

QMessageBox* NewErrorBox(const std::string& message) {
  auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Lupinara"), FromUtf8(message), QMessageBox::Ok);
  box->setWindowFlag(Qt::WindowStaysOnTopHint);
  return box;
}

}  // namespace

std::unique_ptr<Platform> CreatePlatform() { return std::make_unique<QtPlatform>(); }

std::unique_ptr<desktop::DesktopSource> QtPlatform::CreateDesktop() { return desktop::MakeX11Desktop(); }

std::unique_ptr<FormPeer> QtPlatform::CreateFormPeer(std::function<void()> onCloseRequest) {
  return std::make_unique<FormPeerImpl>(std::move(onCloseRequest));
}

std::unique_ptr<TimerPeer> QtPlatform::CreateTimerPeer(std::function<void()> onTimer) {
  return std::make_unique<TimerPeerImpl>(std::move(onTimer));
}

ScreenMetrics QtPlatform::GetScreenMetrics() {
  const QScreen* screen = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                              ? QGuiApplication::primaryScreen()
                              : nullptr;
  // The extent comes from the desktop, not from Qt's screens: with every output switched off
  // Qt knows no screen, while the root window is still there to be read.
  const double scale = screen ? screen->devicePixelRatio() : 1;
  const desktop::Size size = Desktop().DesktopSize();
  return {scale, static_cast<int>(std::lround(size.Width / scale)), static_cast<int>(std::lround(size.Height / scale))};
}

void QtPlatform::Initialize() {
  if (QCoreApplication::instance()) return;
  if (display_ == Display::Offscreen) {
    StartQt("offscreen");
    return;
  }
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    throw rtl::Exception(std::getenv("WAYLAND_DISPLAY")
                             ? "no X display: DISPLAY is not set (a Wayland session without XWayland)"
                             : "no X display: DISPLAY is not set");
  }
  // Opens the connection and finds out whether the screen can be read, so that a display that
  // cannot be reached or read is one clear error.
  Desktop();
  StartQt(desktop::kQtPlatformForX11);
}

void QtPlatform::RunMessageLoop() { QApplication::exec(); }

void QtPlatform::QuitMessageLoop() { QCoreApplication::quit(); }

void QtPlatform::ProcessMessages() { QCoreApplication::processEvents(); }

void QtPlatform::ShowErrorDialog(const std::string& message, std::function<void()> onClosed) {
  // Shown without a nested loop of its own: Qt does not fire a timer again while its handler
  // is still running, so a dialog opened from a tick and waited for there would stop the ticks.
  QMessageBox* box = NewErrorBox(message);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setModal(true);
  QObject::connect(box, &QMessageBox::finished, [onClosed = std::move(onClosed)] { onClosed(); });
  box->show();
}

void QtPlatform::ReportFatalError(const std::string& message) {
  std::cerr << "lupinara: " << message << std::endl;
  // Started from a menu, the program has no terminal to read: the error dialog says it too, and
  // the program ends once it has been closed. It needs the X display, which may be the very thing
  // that failed; stderr is then all there is.
  if (!QCoreApplication::instance()) {
    // Qt gives up with an abort where it cannot open the display.
    if (!desktop::X11DisplayReachable()) return;
    StartQt(desktop::kQtPlatformForX11);
  }
  if (QGuiApplication::platformName() != QLatin1String(desktop::kQtPlatformForX11)) return;
  const std::unique_ptr<QMessageBox> box(NewErrorBox(message));
  box->exec();
}

std::filesystem::path QtPlatform::ExecutableFolder() {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path{} : executable.parent_path();
}

std::filesystem::path QtPlatform::ApplicationDataFolder() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') return data;
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / ".local/share";
  return {};
}

std::error_code QtPlatform::WriteAccess(const std::filesystem::path& path) {
  // The effective ids and the file's ACL, as an open for writing would be judged; root passes,
  // as it would there.
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 || errno == ENOENT) return {};
  return {errno, std::generic_category()};
}

bool QtPlatform::IsLink(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_symlink(std::filesystem::symlink_status(path, error));
}

Image QtPlatform::DecodeImage(std::span<const std::uint8_t> bytes) {
  QImage decoded;
  // A BMP is named, so that Qt need not ask every image plug-in to recognise the bytes.
  const bool isBmp = bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M';
  if (!decoded.loadFromData(bytes.data(), static_cast<int>(bytes.size()), isBmp ? "BMP" : nullptr))
    throw rtl::Exception("Cannot decode the image (" + std::to_string(bytes.size()) + " bytes)");
  decoded = decoded.convertToFormat(QImage::Format_ARGB32);
  Image image{decoded.width(), decoded.height(), {}};
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
  for (int y = 0; y < image.height; ++y) {
    std::memcpy(image.pixels.data() + static_cast<std::size_t>(y) * image.width, decoded.constScanLine(y),
                static_cast<std::size_t>(image.width) * 4);
  }
  return image;
}

std::vector<std::uint8_t> QtPlatform::EncodePng(const Image& image) {
  const QImage picture(reinterpret_cast<const uchar*>(image.pixels.data()), image.width, image.height,
                       image.width * 4, QImage::Format_RGB32);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!picture.save(&buffer, "PNG")) throw rtl::Exception("Cannot encode the image as PNG");
  return {bytes.begin(), bytes.end()};
}

}  // namespace framework::backend
