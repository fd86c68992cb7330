// The Windows platform's application: start-up, the message loop with its high-resolution
// timers, and the error dialog.
#include "win32/Win32Platform.h"

#include "rtl/Rtl.h"
#include "win32/Win32Chords.h"
#include "win32/Win32Form.h"
#include "win32/Win32Moves.h"
#include "win32/Win32Timer.h"

#include <commctrl.h>
#include <objbase.h>

#include <cmath>
#include <memory>
#include <vector>

namespace framework::backend::win32 {

namespace {

constexpr wchar_t kTitle[] = L"Lupinara";

void DispatchOne(MSG& message, FormWindowList& forms) {
  // Tab, Shift+Tab, Space and Enter work on a form's controls as they do in a dialog.
  const HWND root = message.hwnd ? ::GetAncestor(message.hwnd, GA_ROOT) : nullptr;
  switch (message.message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      // The user has the keyboard where he wants it from now on.
      forms.focusAfterDialog = nullptr;
      break;
    default:
      break;
  }
  if (root && forms.Contains(root) && ::IsDialogMessageW(root, &message)) return;
  ::TranslateMessage(&message);
  ::DispatchMessageW(&message);
}

// The forms that hear of foreground changes: a window event's callback carries no context of its
// own, and there is one platform in the process.
const FormWindowList* formsToTell = nullptr;

void CALLBACK OnForegroundChanged(HWINEVENTHOOK, DWORD, HWND foreground, LONG object, LONG, DWORD, DWORD) {
  if (object != OBJID_WINDOW || !formsToTell) return;
  // Copied: a form told may go away.
  const std::vector<HWND> forms = formsToTell->All();
  for (HWND form : forms)
    ::SendMessageW(form, kForegroundChangedMessage, 0, reinterpret_cast<LPARAM>(foreground));
}

}  // namespace

Win32Platform::Win32Platform()
    : forms_(std::make_shared<FormWindowList>()),
      runningTimers_(std::make_shared<TimerList>()),
      moves_(std::make_shared<HeldMoves>()),
      chords_(std::make_shared<HotKeyChords>()),
      files_(MakeWin32FileSystem()) {}

Win32Platform::~Win32Platform() = default;

ForegroundWatch::ForegroundWatch(std::shared_ptr<FormWindowList> forms) : forms_(std::move(forms)) {
  // Out of context: the callback runs in this thread's message loop, and no code of ours goes
  // into other processes.
  formsToTell = forms_.get();
  hook_ = ::SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND, nullptr, OnForegroundChanged, 0,
                            0, WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS);
  if (!hook_)
    rtl::Say(win32::LastErrorMessage("Watching the foreground window") +
             "; another always-on-top window may cover the magnifier until it is shown again");
}

ForegroundWatch::~ForegroundWatch() {
  if (hook_) ::UnhookWinEvent(hook_);
  formsToTell = nullptr;
}

std::unique_ptr<FormPeer> Win32Platform::CreateFormPeer(std::function<void()> onCloseRequest) {
  return std::make_unique<Win32FormPeer>(forms_, runningTimers_, moves_, desktop::ChordKeys, chords_,
                                         std::move(onCloseRequest));
}

std::unique_ptr<TimerPeer> Win32Platform::CreateTimerPeer(std::function<void()> onTimer) {
  return std::make_unique<Win32TimerPeer>(runningTimers_, moves_, std::move(onTimer));
}

ScreenMetrics Win32Platform::GetScreenMetrics() {
  const double scale = win32::PrimaryScale();
  const desktop::Size size = DesktopSource().DesktopSize();
  return {scale, static_cast<int>(std::lround(size.Width / scale)),
          static_cast<int>(std::lround(size.Height / scale))};
}

void Win32Platform::Initialize() {
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_STANDARD_CLASSES;
  ::InitCommonControlsEx(&controls);
  // The image codecs are COM objects; the one thread is a single-threaded apartment.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(com) && com != RPC_E_CHANGED_MODE) win32::Check(com, "Starting COM");
  foregroundWatch_ = std::make_unique<ForegroundWatch>(forms_);
}

void Win32Platform::RunMessageLoop() {
  for (;;) {
    // Copied: a tick may start or stop timers.
    const std::vector<Win32TimerPeer*> timers = runningTimers_->Running();
    std::vector<HANDLE> handles;
    for (const Win32TimerPeer* timer : timers) handles.push_back(timer->Waitable());
    const DWORD count = static_cast<DWORD>(handles.size());
    // Timers come first: the wait reports the lowest signalled index, and the handles before
    // the messages.
    const DWORD woken =
        ::MsgWaitForMultipleObjectsEx(count, handles.data(), INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (woken == WAIT_FAILED) throw rtl::Exception(win32::LastErrorMessage("Waiting for messages"));
    if (woken < WAIT_OBJECT_0 + count) {
      Win32TimerPeer* timer = timers[woken - WAIT_OBJECT_0];
      if (runningTimers_->Contains(timer)) timer->Fire();
    }
    // The messages that wait are dispatched after every tick, so that ticks longer than the
    // interval cannot keep the window from answering.
    MSG message{};
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) return;
      DispatchOne(message, *forms_);
    }
  }
}

void Win32Platform::QuitMessageLoop() { ::PostQuitMessage(0); }

void Win32Platform::ProcessMessages() {
  MSG message{};
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // Left for the loop that runs next.
      ::PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    DispatchOne(message, *forms_);
  }
}

void Win32Platform::ShowErrorDialog(const std::string& message, std::function<void()> onClosed) {
  // The control that had the keyboard (the snapshot button, pressed) gets it back afterwards:
  // activated again when the box closes, the form would give it to its own window instead.
  const HWND focus = ::GetFocus();
  // Modal to the form; its own message loop goes on dispatching the timer and painting.
  ::MessageBoxW(forms_->Main(), win32::Widen(message).c_str(), kTitle, MB_ICONERROR | MB_OK);
  const HWND form = focus ? ::GetAncestor(focus, GA_ROOT) : nullptr;
  if (form && forms_->Contains(form) && focus != form) {
    forms_->focusAfterDialog = focus;
    // Only while its form is the active window: the user may have gone to another program.
    if (::GetActiveWindow() == form) ::SetFocus(focus);
  }
  onClosed();
}

void Win32Platform::ReportFatalError(const std::string& message) {
  rtl::Say(message);
  ::MessageBoxW(nullptr, win32::Widen(message).c_str(), kTitle, MB_ICONERROR | MB_OK | MB_TASKMODAL);
}

}  // namespace framework::backend::win32

std::unique_ptr<framework::backend::Platform> framework::backend::CreatePlatform() {
  return std::make_unique<win32::Win32Platform>();
}
