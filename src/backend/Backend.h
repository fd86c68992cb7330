#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "backend/SmoothEnlarge.h"
#include "backend/ViewerPlan.h"
#include "desktop/Desktop.h"
#include "framework/Framework.h"

// What a platform back end (src/qt, src/win32) gives the framework: one
// Platform object with a native peer for each component, the message loop, the codecs, the
// desktop services and the few facts about the system that the framework needs. All sizes and
// positions are in framework units unless they say pixels. The back ends and the framework's own
// code see this; a form unit sees only the framework (Framework.h).
//
// The callbacks that the framework hands a peer (a click, a tick, a close request) run under the
// framework's Guard already: no exception comes out of them.
namespace framework::backend {

class ControlPeer {
 public:
  virtual ~ControlPeer() = default;
  // A negative width or height asks for the platform's default size for the control.
  virtual void SetBounds(int x, int y, int width, int height) = 0;
  virtual void SetText(const std::string& text) = 0;
  virtual std::string Text() const = 0;
};

class ImageViewerPeer : public ControlPeer {
 public:
  // Shows `picture` at `scale` times its size from the viewport's top-left, smoothed.
  virtual void ShowPicture(const Image& picture, double scale) = 0;
};

class FormPeer {
 public:
  virtual ~FormPeer() = default;
  virtual void SetCaption(const std::string& caption) = 0;
  virtual void SetBorderless(bool borderless) = 0;
  virtual void SetStayOnTop(bool stayOnTop) = 0;
  virtual void SetFill(const TFill& fill) = 0;
  virtual void SetClientSize(int width, int height) = 0;
  // Moves the window without activating it and without changing its place among the others.
  virtual void MoveTo(int left, int top) = 0;
  virtual void CentreOnScreen() = 0;
  virtual void Show() = 0;
  virtual void Hide() = 0;
  // The controls in the order that Tab visits them.
  virtual void SetTabOrder(const std::vector<ControlPeer*>& controls) = 0;
  // `onShowRequest` runs when the window system asks the hidden window to show itself, which
  // only some platforms do (Windows: the show chord as a hot key, see win32/Win32Form.cpp).
  virtual void SetOnShowRequest(std::function<void()> /*onShowRequest*/) {}

  virtual std::unique_ptr<ControlPeer> CreateButton(std::function<void()> onClick) = 0;
  virtual std::unique_ptr<ControlPeer> CreateEdit() = 0;
  virtual std::unique_ptr<ControlPeer> CreateLabel() = 0;
  virtual std::unique_ptr<ImageViewerPeer> CreateImageViewer() = 0;
};

class TimerPeer {
 public:
  virtual ~TimerPeer() = default;
  virtual void Start(int intervalMilliseconds) = 0;
  virtual void Stop() = 0;
};

struct ScreenMetrics {
  double scale = 1;  // device pixels per framework unit
  int width = 0;     // the desktop in framework units
  int height = 0;
};

// One platform: made at start-up by the program's entry and held by the application, which
// reaches the platform only through it.
class Platform {
 public:
  virtual ~Platform() = default;

  // Starts the platform's toolkit. Throws rtl::Exception with a clear message when it cannot (no
  // display, a screen that cannot be read).
  virtual void Initialize() = 0;

  // `onCloseRequest` runs when the window system asks the window to close.
  virtual std::unique_ptr<FormPeer> CreateFormPeer(std::function<void()> onCloseRequest) = 0;
  virtual std::unique_ptr<TimerPeer> CreateTimerPeer(std::function<void()> onTimer) = 0;
  virtual ScreenMetrics GetScreenMetrics() = 0;

  // Returns once QuitMessageLoop has been called.
  virtual void RunMessageLoop() = 0;
  virtual void QuitMessageLoop() = 0;
  // Dispatches the messages that are pending, without waiting for more.
  virtual void ProcessMessages() = 0;
  // The error dialog: error icon, the message, OK. Timers and painting go on while it is open;
  // `onClosed` runs once it has been closed. It may return at once or only after the close.
  virtual void ShowErrorDialog(const std::string& message, std::function<void()> onClosed) = 0;
  // The last-chance report of an error that ends the program.
  virtual void ReportFatalError(const std::string& message) = 0;

  virtual std::filesystem::path ExecutableFolder() = 0;
  // The per-user application-data folder that the start-up copy fills, or why there is none.
  virtual rtl::FolderLookup ApplicationDataFolder() = 0;
  // The file calls of the snapshot files and the start-up copy.
  virtual rtl::FileSystem& Files() = 0;

  // Decodes an image file's bytes (BMP at least); throws rtl::Exception on failure.
  virtual Image DecodeImage(std::span<const std::uint8_t> bytes) = 0;
  virtual std::vector<std::uint8_t> EncodePng(const Image& image) = 0;

  // The desktop services: the platform's own, made on first use.
  desktop::DesktopSource& DesktopSource() {
    if (!desktopSource_) desktopSource_ = CreateDesktopSource();
    return *desktopSource_;
  }

 protected:
  virtual std::unique_ptr<desktop::DesktopSource> CreateDesktopSource() = 0;

 private:
  std::unique_ptr<desktop::DesktopSource> desktopSource_;
};

// The platform of this build, for the program's entry: each back end defines it.
std::unique_ptr<Platform> CreatePlatform();

}  // namespace framework::backend
