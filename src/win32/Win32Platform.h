#pragma once

// Before windows.h, which defines some of the desktop calls' names as macros.
#include "backend/Backend.h"

namespace framework::backend::win32 {

class HeldMoves;
class HotKeyChords;

// The desktop services on user32 and gdi32; the forms' held moves leave before each copy, and
// the chords that arrived as hot keys read as held keys.
std::unique_ptr<desktop::DesktopSource> MakeWin32DesktopSource(std::shared_ptr<HeldMoves> moves,
                                                               std::shared_ptr<HotKeyChords> chords);

// The file calls on Win32, on long-path-safe names.
std::unique_ptr<rtl::FileSystem> MakeWin32FileSystem();

// The Windows platform: native windows and controls, GDI for the desktop, WIC for the codecs.
class FormWindowList;
class ForegroundWatch;
class TimerList;

class Win32Platform final : public Platform {
 public:
  Win32Platform();
  ~Win32Platform() override;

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
  rtl::FolderLookup ApplicationDataFolder() override;
  rtl::FileSystem& Files() override { return *files_; }
  Image DecodeImage(std::span<const std::uint8_t> bytes) override;
  std::vector<std::uint8_t> EncodePng(const Image& image) override;

 protected:
  std::unique_ptr<desktop::DesktopSource> CreateDesktopSource() override {
    return MakeWin32DesktopSource(moves_, chords_);
  }

 private:
  // What the message loop needs from the peers made here. Shared with them, not lent: when the
  // program ends on an error before its forms are destroyed, they outlive the platform.
  std::shared_ptr<FormWindowList> forms_;
  std::shared_ptr<TimerList> runningTimers_;
  std::shared_ptr<HeldMoves> moves_;
  std::shared_ptr<HotKeyChords> chords_;
  std::unique_ptr<ForegroundWatch> foregroundWatch_;
  std::unique_ptr<rtl::FileSystem> files_;
};

}  // namespace framework::backend::win32
