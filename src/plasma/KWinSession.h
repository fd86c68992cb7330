#pragma once

// The magnifier's desktop in KDE Plasma's Wayland session, through KWin's own D-Bus interfaces:
// its script (lens.js) for the pointer, the chords and the lens's place, and ScreenShot2 for the
// copy of the screen.
#include <QDBusConnection>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "desktop/Desktop.h"
#include "plasma/KWinLink.h"
#include "rtl/Rtl.h"

namespace desktop::plasma {

// Whether the program runs in a Wayland session with KWin on the session bus. Asked before Qt
// starts, so without it.
bool InPlasmaWaylandSession();

// lens.js as KWin runs it for the program with process `pid`, whose KWinLink is served as
// `service`, loaded under the plugin name `pluginName` (by which it unloads itself).
QString LensScript(const QString& service, qint64 pid, const QString& pluginName);

// Says in one line that KWin or the session's D-Bus has gone, and ends the program.
[[noreturn]] void ExitForLostSession();

// The session, from Qt's start to the program's end: the link served, the script loaded and
// running, the copy allowed. Throws rtl::Exception with a clear message where any of that fails,
// KWin's refusal to let the program copy the screen among them.
class KWinSession {
 public:
  KWinSession();
  ~KWinSession();
  KWinSession(const KWinSession&) = delete;
  KWinSession& operator=(const KWinSession&) = delete;

  KWinLink& Link() { return *link_; }
  // Copies the block of `size` at `source` (device pixels) as KWin last composed it, after the
  // lens has gone where it was last asked to stand.
  CopyOutcome CopyBlock(Point source, const PixelSurface& target, Point at, Size size);
  // The extent of all screens in device pixels.
  Size DesktopSize() const;
  // The screens' scale: KWin's units to device pixels.
  double Scale() const;

  // Takes the script out of KWin; again is harmless.
  void UnloadScript();

 private:
  void LoadScript();
  // Empty when KWin let the program copy a block of `size` at `source` into `pixels`; else why not.
  std::string Capture(Point source, Size size, std::vector<std::uint8_t>& pixels, int& stride);

  QDBusConnection bus_;
  std::unique_ptr<KWinLink> link_;
  std::string pluginName_;
  bool scriptLoaded_ = false;
  rtl::SaidOnce placeLate_;
};

// What the framework's desktop calls see of the session.
class KWinDesktopSource : public DesktopSource {
 public:
  explicit KWinDesktopSource(KWinSession& session) : session_(session) {}

  CopyOutcome CopyBlock(Point source, const PixelSurface& target, Point at, Size size) override {
    return session_.CopyBlock(source, target, at, size);
  }
  // The pointer is asked for first in every tick: the chords that KWin reported count from here.
  std::optional<Point> CursorPos() override;
  bool IsKeyDown(int virtualKey) override { return session_.Link().IsKeyDown(virtualKey); }
  Size DesktopSize() override { return session_.DesktopSize(); }

 private:
  KWinSession& session_;
};

}  // namespace desktop::plasma
