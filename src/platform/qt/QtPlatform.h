#pragma once

#include "platform/Backend.h"

namespace framework::backend {

// The Linux platform: the windows on Qt 6 Widgets, the desktop from the X11 back end.
class QtPlatform final : public Platform {
 public:
  // Offscreen: the widgets are real but drawn off the screen, for tests that drive the forms with
  // an in-memory desktop. The program itself always runs on the X display, whatever Qt's
  // environment says.
  enum class Display { X11, Offscreen };
  explicit QtPlatform(Display display = Display::X11) : display_(display) {}

  void Initialize() override;
  std::unique_ptr<FormPeer> CreateFormPeer(std::function<void()> onCloseRequest) override;
  std::unique_ptr<TimerPeer> CreateTimerPeer(std::function<void()> onTimer) override;
  ScreenMetrics GetScreenMetrics() override;
  void RunMessageLoop() override;
  void QuitMessageLoop() override;
  void ProcessMessages() override;
  void ShowErrorDialog(const std::string& message, std::function<void()> onClosed) override;
  void ReportFatalError(const std::string& message) override;
  std::filesystem::path ExecutableFolder() override;
  std::filesystem::path ApplicationDataFolder() override;
  std::error_code WriteAccess(const std::filesystem::path& path) override;
  bool IsLink(const std::filesystem::path& path) override;
  Image DecodeImage(std::span<const std::uint8_t> bytes) override;
  std::vector<std::uint8_t> EncodePng(const Image& image) override;

 protected:
  std::unique_ptr<desktop::DesktopSource> CreateDesktop() override;

 private:
  Display display_;
};

}  // namespace framework::backend
