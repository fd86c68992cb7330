#pragma once

#include <memory>
#include <string>

#include <QString>

#include "backend/Backend.h"
#include "posix/PosixFiles.h"

namespace framework::backend::qt {

// Places the program's top-level windows where the display lets no program place its own (a
// Wayland session), in the framework's units. The window is named by its caption.
class WindowPlacer {
 public:
  virtual ~WindowPlacer() = default;
  virtual void Place(const std::string& caption, desktop::Point at) = 0;
};

// The display that Qt's windows go to, and what the Qt back end needs of it; on Linux the X
// display (LinuxPlatform.cpp), which nothing else of X11 reaches the Qt back end through.
class WindowDisplay {
 public:
  virtual ~WindowDisplay() = default;

  // The name of Qt's platform plug-in that puts windows on this display.
  virtual const char* QtPlatformName() const = 0;
  // Opens the display and builds what works on it (the desktop services, the presenter), once.
  // Throws rtl::Exception with a clear message when it cannot be opened or its screen read.
  virtual void Open() = 0;
  // Qt has started on the display: what needs Qt's application (its D-Bus) is made now. Throws
  // rtl::Exception like Open.
  virtual void QtStarted() {}
  // The desktop services on the opened display.
  virtual std::unique_ptr<desktop::DesktopSource> CreateDesktopSource() = 0;
  // The presenter of the windows on it; null until opened.
  virtual desktop::WindowPresenter* Presenter() = 0;
  // Where windows are placed for the program; null where Qt places them itself.
  virtual WindowPlacer* Placer() { return nullptr; }
  // Whether Qt could show a window there now, without opening it for the program.
  virtual bool CanShowWindows() = 0;
  // Whether Qt's `message` says that its connection to the display broke.
  virtual bool SaysDisplayLost(const QString& message) const = 0;
  // Says in one line that the display has gone, and ends the program.
  [[noreturn]] virtual void ExitForLostDisplay() = 0;
};

// The Linux platform: the windows on Qt 6 Widgets, on the display handed in.
class QtPlatform final : public Platform {
 public:
  // The windows and the desktop on `display` (never null), whatever Qt's environment says.
  explicit QtPlatform(std::unique_ptr<WindowDisplay> display);
  ~QtPlatform() override;

  void Initialize() override;
  std::unique_ptr<FormPeer> CreateFormPeer(std::function<void()> onCloseRequest) override;
  std::unique_ptr<TimerPeer> CreateTimerPeer(std::function<void()> onTimer) override;
  ScreenMetrics GetScreenMetrics() override;
  void RunMessageLoop() override;
  void QuitMessageLoop() override;
  void ProcessMessages() override;
  void ShowErrorDialog(const std::string& message, std::function<void()> onClosed) override;
  void ReportFatalError(const std::string& message) override;
  std::filesystem::path ExecutableFolder() override { return posix::ExecutableFolder(); }
  rtl::FolderLookup ApplicationDataFolder() override { return posix::ApplicationDataFolder(); }
  rtl::FileSystem& Files() override { return *files_; }
  Image DecodeImage(std::span<const std::uint8_t> bytes) override;
  std::vector<std::uint8_t> EncodePng(const Image& image) override;

 protected:
  std::unique_ptr<desktop::DesktopSource> CreateDesktopSource() override;

 private:
  // The presenter of the display's windows once Qt shows them there; null where it has none.
  desktop::WindowPresenter* Presenter() const;

  std::unique_ptr<WindowDisplay> display_;
  std::unique_ptr<rtl::FileSystem> files_;
};

}  // namespace framework::backend::qt
