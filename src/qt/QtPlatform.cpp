// The Linux platform: Qt's application, loop, timer and error dialog, with the desktop and the
// presenter from the display handed in.
#include "qt/QtPlatform.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "desktop/Desktop.h"
#include "qt/QtForm.h"
#include "qt/QtSupport.h"
#include "rtl/Rtl.h"

namespace framework::backend::qt {

namespace {

class TimerPeerImpl : public TimerPeer {
 public:
  TimerPeerImpl(std::function<void()> onTimer, desktop::WindowPresenter* presenter) : presenter_(presenter) {
    QObject::connect(&timer_, &QTimer::timeout, [this, onTimer = std::move(onTimer)] {
      // A tick's moves leave together, once.
      const desktop::PresenterBatch batch(presenter_);
      onTimer();
    });
  }
  void Start(int intervalMilliseconds) override { timer_.start(intervalMilliseconds); }
  void Stop() override { timer_.stop(); }

 private:
  desktop::WindowPresenter* const presenter_;
  QTimer timer_;
};

QtMessageHandler qtMessageHandler = nullptr;
WindowDisplay* displayOfQt = nullptr;  // the display that Qt's windows are on, once started

// When the display goes away Qt's connection notices first. One clear line and an immediate
// exit beat Qt's own report followed by Xlib's, and the destructors that would talk to a dead
// server.
void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (displayOfQt && displayOfQt->SaysDisplayLost(message)) displayOfQt->ExitForLostDisplay();
  if (qtMessageHandler) qtMessageHandler(type, context, message);
}

// Qt's platform is chosen here, never by the environment: the screen copy, the pointer and the
// key state come from the display, so the windows must be on it too, also under Xwayland. A
// QT_QPA_PLATFORM of "wayland" or "offscreen" in the caller's environment would otherwise make
// Qt abort or draw nowhere.
void StartQt(WindowDisplay& display) {
  qputenv("QT_QPA_PLATFORM", display.QtPlatformName());
  displayOfQt = &display;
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
  auto* box =
      new QMessageBox(QMessageBox::Critical, QStringLiteral("Lupinara"), FromUtf8(message), QMessageBox::Ok);
  box->setWindowFlag(Qt::WindowStaysOnTopHint);
  return box;
}

}  // namespace

QtPlatform::QtPlatform(std::unique_ptr<WindowDisplay> display)
    : display_(std::move(display)), files_(posix::MakeFileSystem()) {}

// Qt outlives the platform (it is never deleted); its messages must not reach a display that has gone.
QtPlatform::~QtPlatform() {
  if (displayOfQt == display_.get()) displayOfQt = nullptr;
}

std::unique_ptr<desktop::DesktopSource> QtPlatform::CreateDesktopSource() {
  return display_->CreateDesktopSource();
}

desktop::WindowPresenter* QtPlatform::Presenter() const { return display_->Presenter(); }

std::unique_ptr<FormPeer> QtPlatform::CreateFormPeer(std::function<void()> onCloseRequest) {
  return MakeFormPeer(std::move(onCloseRequest), Presenter(), display_->Placer());
}

std::unique_ptr<TimerPeer> QtPlatform::CreateTimerPeer(std::function<void()> onTimer) {
  return std::make_unique<TimerPeerImpl>(std::move(onTimer), Presenter());
}

ScreenMetrics QtPlatform::GetScreenMetrics() {
  const QScreen* screen = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                              ? QGuiApplication::primaryScreen()
                              : nullptr;
  // The extent comes from the desktop, not from Qt's screens: with every output switched off
  // Qt knows no screen, while the root window is still there to be read.
  const double scale = screen ? screen->devicePixelRatio() : 1;
  const desktop::Size size = DesktopSource().DesktopSize();
  return {scale, static_cast<int>(std::lround(size.Width / scale)),
          static_cast<int>(std::lround(size.Height / scale))};
}

void QtPlatform::Initialize() {
  if (QCoreApplication::instance()) return;
  // Opens the display and finds out whether the screen can be read, so that a display that
  // cannot be reached or read is one clear error.
  display_->Open();
  StartQt(*display_);
  display_->QtStarted();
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
  // The control that had the keyboard (the snapshot button, pressed) gets it back afterwards:
  // the form loses it to the dialog and would otherwise come back with none.
  const QPointer<QWidget> focus = QApplication::focusWidget();
  desktop::WindowPresenter* const presenter = Presenter();
  QObject::connect(box, &QMessageBox::finished, [box, focus, presenter, onClosed = std::move(onClosed)] {
    if (presenter) presenter->KeepFramesBelow(0);
    if (focus) GiveFocusBack(focus, *box, presenter);
    onClosed();
  });
  box->show();
  // The form's window rises every tick; the dialog it opened must stay above it.
  if (presenter) presenter->KeepFramesBelow(static_cast<std::uintptr_t>(box->winId()));
}

void QtPlatform::ReportFatalError(const std::string& message) {
  rtl::Say(message);
  // Started from a menu, the program has no terminal to read: the error dialog says it too, and
  // the program ends once it has been closed. It needs a display that can show it, which may be
  // the very thing that failed; stderr is then all there is. Qt gives up with an abort where it
  // cannot open the display, and on a colour-mapped one shows a black box that cannot be read.
  if (!display_->CanShowWindows()) return;
  if (!QCoreApplication::instance()) StartQt(*display_);
  if (QGuiApplication::platformName() != QLatin1String(display_->QtPlatformName())) return;
  const std::unique_ptr<QMessageBox> box(NewErrorBox(message));
  box->exec();
}

}  // namespace framework::backend::qt
