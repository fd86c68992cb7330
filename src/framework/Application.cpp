// The framework's application: the platform it runs on, its forms, the error policy (the guard
// around every platform callback, the error dialog) and the program's frame.
#include "backend/Backend.h"
#include "framework/Framework.h"
#include "rtl/Rtl.h"

#include <stdexcept>

namespace framework {

TApplication Application;

std::string MessageOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

void Dispatch(const TNotifyEvent& handler, TObject* sender) {
  if (handler) Guard([&] { handler(sender); });
}

TApplication::TApplication() : TComponent(nullptr) {}
TApplication::~TApplication() = default;

void TApplication::UsePlatform(std::unique_ptr<backend::Platform> platform) {
  platform_ = std::move(platform);
  backend::Platform* system = platform_.get();
  if (!system) {
    desktop::UseSystem(nullptr, nullptr);
    return;
  }
  desktop::UseSystem([system]() -> desktop::DesktopSource& { return system->DesktopSource(); },
                     &system->Files());
}

void TApplication::Initialize() { Platform().Initialize(); }

void TApplication::Run() {
  for (const auto& request : requests_) request();
  requests_.clear();
  if (mainForm_ && !terminated_) {
    mainForm_->Show();
    if (!terminated_) Platform().RunMessageLoop();
  }
  DestroyForms();
}

void TApplication::DestroyForms() {
  mainForm_ = nullptr;
  DestroyComponents();
  requests_.clear();
  terminated_ = false;
}

void TApplication::Terminate() {
  if (terminated_) return;
  terminated_ = true;
  Platform().QuitMessageLoop();
}

void TApplication::HandleException(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const rtl::EAbort&) {
    return;
  } catch (...) {
  }
  if (showingError_) return;
  showingError_ = true;
  const std::string message = MessageOf(error);
  const auto closed = [this] { showingError_ = false; };
  try {
    Platform().ShowErrorDialog(message, closed);
  } catch (...) {
    // A dialog that cannot be shown must not take the loop down with it.
    closed();
  }
}

backend::Platform& TApplication::Platform() const {
  if (!platform_) throw std::logic_error("the application has no platform");
  return *platform_;
}

int RunProgram(std::unique_ptr<backend::Platform> platform, const std::function<void()>& body) {
  Application.UsePlatform(std::move(platform));
  backend::Platform& system = Application.Platform();
  try {
    try {
      rtl::CopyStartupFiles(system.Files(), system.ExecutableFolder() / "StartUp",
                            system.ApplicationDataFolder());
    } catch (const std::exception& error) {
      // The copy is a convenience: whatever stops it must not stop the program.
      rtl::Say(std::string("start-up copy stopped: ") + error.what());
    }
    body();
    return 0;
  } catch (...) {
    system.ReportFatalError(MessageOf(std::current_exception()));
    return 1;
  }
}

}  // namespace framework
