// The tests' line to KWin on the session bus: what it knows of its windows and its pointer (asked
// through small KWin scripts, which report back over D-Bus), a few changes to the windows of the
// tests' own programs, and copies of the screen through org.kde.KWin.ScreenShot2.
#pragma once

#include <QDBusConnection>
#include <QImage>
#include <QJsonValue>
#include <QPoint>
#include <QRect>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Picture.h"

namespace plasma_test {

using namespace std::chrono_literals;

// A window as KWin's scripts see it, in KWin's units.
struct WindowInfo {
  QString internalId;  // KWin's handle for it
  QString caption;
  QString resourceClass;  // a Wayland client's app id
  qint64 pid = 0;
  QRect frame;
  bool keepAbove = false, keepBelow = false, noBorder = false;
  bool skipTaskbar = false, skipSwitcher = false;
  bool transient = false;
  bool active = false;
  int stackIndex = -1;  // in KWin's stacking order, bottom first
};
std::string Describe(const WindowInfo& window);
std::string Describe(const std::vector<WindowInfo>& windows);

// Changes to one window, each where given.
struct Arrangement {
  std::optional<QRect> frame;
  std::optional<bool> noBorder, keepAbove, keepBelow, skipTaskbar;
  bool activate = false;
};

class KWin {
 public:
  // Connects to the session bus with a connection of its own. Throws std::runtime_error where
  // it cannot, or where org.kde.KWin is not there. Needs a QCoreApplication.
  KWin();
  ~KWin();
  KWin(const KWin&) = delete;
  KWin& operator=(const KWin&) = delete;

  // Runs `body` as a KWin script, after a prelude that gives it `kwin6`, `windows()`,
  // `activeWindow()`, `activate(window)` and `report(value)`; returns the value that the script
  // reported, once it has. Throws std::runtime_error where KWin refuses the script or no report
  // comes within `timeout`.
  QJsonValue RunScript(const QString& body, std::chrono::milliseconds timeout = 5s);

  // Loads `text` as the KWin script `plugin` and runs it; throws std::runtime_error where KWin
  // refuses. The file that KWin reads it from is removed with UnloadScript.
  void LoadScript(const QString& text, const QString& plugin);
  void UnloadScript(const QString& plugin);

  std::vector<WindowInfo> Windows();
  // The first window of process `pid` captioned `caption` (any caption where empty).
  std::optional<WindowInfo> FindWindow(qint64 pid, const QString& caption = {});
  // The pointer as KWin's scripts see it.
  QPoint Cursor();
  // The extent of all screens.
  QRect ScreenArea();
  // Changes the windows of process `pid` captioned `caption`; says whether there was one.
  bool Arrange(qint64 pid, const QString& caption, const Arrangement& arrangement);

  // Whether KWin offers org.kde.KWin.ScreenShot2 (KWin 6 without OpenGL does not).
  bool HasScreenShot2();
  // The screen's pixels in `area` (KWin's units), as KWin last composed them. Throws
  // std::runtime_error with KWin's reason (NoAuthorized, say) where it gives none.
  QImage CaptureArea(const QRect& area);
  // All screens.
  QImage CaptureWorkspace();
  // What the window with KWin's handle `internalId` shows, without its frame, wherever it is.
  QImage CaptureWindow(const QString& internalId);

 private:
  class Reports;
  QImage Capture(const QString& method, const QList<QVariant>& arguments);

  QDBusConnection bus_;
  std::unique_ptr<Reports> reports_;
  int scripts_ = 0;
};

// The pixels of a copy of the screen that was taken at `origin`.
blackbox::Pixels ToPixels(const QImage& image, blackbox::Point origin);

}  // namespace plasma_test
