#pragma once

#include "platform/Backend.h"
#include "platform/posix/PosixFiles.h"

namespace framework::backend {

// The Linux platform: the windows on Qt 6 Widgets, the desktop from the X11 back end.
class QtPlatform final : public Platform {
 public:
  // Offscreen: the widgets are real but drawn off the screen, for tests that drive the forms with
  // an in-memory desktop. The program itself always runs on the X display, whatever Qt's
  // environment says.
  enum class Display { X11, Offscreen };
  explicit QtPlatform(Display display = Display::X11) : display_(display), files_(posix::MakeFileSystem()) {}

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
  FolderLookup ApplicationDataFolder() override { return posix::ApplicationDataFolder(); }
  FileSystem& Files() override { return *files_; }
  Image DecodeImage(std::span<const std::uint8_t> bytes) override;
  std::vector<std::uint8_t> EncodePng(const Image& image) override;

 protected:
  std::unique_ptr<desktop::DesktopSource> CreateDesktop() override;

 private:
  Display display_;
  std::unique_ptr<FileSystem> files_;
};

}  // namespace framework::backend
