// The form and its native controls: a top-level window with BUTTON, EDIT and STATIC children.
#include "win32/Win32Form.h"

#include <commctrl.h>

#include <algorithm>
#include <optional>

#include "rtl/Rtl.h"
#include "win32/Win32Chords.h"
#include "win32/Win32Fill.h"
#include "win32/Win32Moves.h"
#include "win32/Win32Timer.h"
#include "win32/Win32Viewer.h"

namespace framework::backend::win32 {

namespace {

using win32::GdiObject;
using win32::Instance;
using win32::Painting;
using win32::ToPixels;

constexpr wchar_t kFormClass[] = L"LupinaraForm";

// Sizes in framework units of controls that the description leaves to the platform.
constexpr SIZE kDefaultButtonSize{80, 22};
constexpr SIZE kDefaultEditSize{100, 22};
constexpr SIZE kDefaultLabelSize{120, 17};
// The message font's size in points, as dialogs use it.
constexpr int kFontPoints = 9;
// The chords as hot keys. The one that shows the hidden window is one while the window is
// hidden: Windows lets only the program that received the last input take the foreground, and
// the hot key's message makes the magnifier that program. Those that close and hide it are hot
// keys while a more privileged program has the foreground, whose keys the magnifier cannot read.
constexpr UINT kChordModifiers = MOD_CONTROL | MOD_ALT | MOD_NOREPEAT;
constexpr int kShowHotKeyId = 1;
constexpr int kQuitHotKeyId = 2;
constexpr int kHideHotKeyId = 3;
// How long the hot keys stay away after AltGr+letter is typed again: the system's input thread
// hands the letter on after SendInput returns, and a hot key taken back too soon would catch it.
constexpr UINT_PTR kRetypeTimerId = 1;
constexpr UINT kRetypeMilliseconds = 100;

LRESULT CALLBACK FormProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// How the user types a chord: Ctrl+Alt with a letter key, whose virtual-key code is its capital.
std::string ChordName(UINT key) { return std::string("Ctrl+Alt+") + static_cast<char>(key); }

// The mandatory integrity level of a process (a RID such as SECURITY_MANDATORY_HIGH_RID), or
// nothing where its token cannot be read.
std::optional<DWORD> IntegrityLevel(HANDLE process) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return std::nullopt;
  const win32::KernelHandle owned(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenIntegrityLevel, nullptr, 0, &size);
  std::vector<BYTE> label(size);
  if (!size || !::GetTokenInformation(token, TokenIntegrityLevel, label.data(), size, &size))
    return std::nullopt;
  const PSID sid = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(label.data())->Label.Sid;
  return *::GetSidSubAuthority(sid, *::GetSidSubAuthorityCount(sid) - 1u);
}

// Whether `window` belongs to a program above the magnifier's integrity level (an elevated one),
// or one whose level cannot be read, which is as good as above: while such a window has the
// foreground, UIPI hides the keyboard's state from the magnifier.
bool MorePrivileged(HWND window) {
  DWORD processId = 0;
  if (!window || !::GetWindowThreadProcessId(window, &processId) || processId == ::GetCurrentProcessId())
    return false;
  const win32::KernelHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
  if (!process) return true;
  static const std::optional<DWORD> ours = IntegrityLevel(::GetCurrentProcess());
  const std::optional<DWORD> theirs = IntegrityLevel(process.Get());
  return !ours || !theirs || *theirs > *ours;
}

// The session's notifications, from wtsapi32.dll in System32.
using WTSRegisterSessionNotificationFunction = BOOL(WINAPI*)(HWND, DWORD);
using WTSUnRegisterSessionNotificationFunction = BOOL(WINAPI*)(HWND);
constexpr DWORD kNotifyForThisSession = 0;

void RegisterFormClass() {
  WNDCLASSEXW form{};
  form.cbSize = sizeof form;
  form.lpfnWndProc = FormProcedure;
  form.hInstance = Instance();
  form.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  form.hIcon = ::LoadIconW(Instance(), L"MAINICON");
  form.lpszClassName = kFormClass;
  win32::RegisterWindowClass(form);
}

// A native child control: its peer is the control itself.
class NativeControl : public ControlPeer, public Win32Control {
 public:
  using Win32Control::Win32Control;
  void SetBounds(int x, int y, int width, int height) override { StoreBounds(x, y, width, height); }
  void SetText(const std::string& text) override { StoreText(text); }
  std::string Text() const override { return ReadText(); }
};

class ButtonControl : public NativeControl {
 public:
  ButtonControl(Win32FormPeer& form, std::function<void()> onClick)
      : NativeControl(form, form.CreateChild(L"BUTTON", BS_PUSHBUTTON, 0), kDefaultButtonSize, true),
        onClick_(std::move(onClick)) {}
  void OnCommand(WORD code) override {
    if (code == BN_CLICKED && onClick_) onClick_();
  }

 private:
  std::function<void()> onClick_;
};

LRESULT CALLBACK FormProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* form = reinterpret_cast<Win32FormPeer*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!form || form->Window() != window) return ::DefWindowProcW(window, message, wParam, lParam);
  // The form's own work on the message (sizing, painting, its controls) is guarded here; the
  // handlers it calls back (a click, a close, the show key) run through the framework's guard, as
  // on every platform, and never throw this far.
  return Guard([&] { return form->Handle(message, wParam, lParam); });
}

}  // namespace

void FormWindowList::Remove(HWND window) {
  windows_.erase(std::remove(windows_.begin(), windows_.end(), window), windows_.end());
}

bool FormWindowList::Contains(HWND window) const {
  return std::find(windows_.begin(), windows_.end(), window) != windows_.end();
}

Win32Control::Win32Control(Win32FormPeer& form, win32::Window window, SIZE defaultSize, bool canFocus)
    : form_(&form), window_(std::move(window)), defaultSize_(defaultSize), canFocus_(canFocus) {
  form.Adopt(this);
}

Win32Control::~Win32Control() {
  if (form_) form_->Forget(this);
}

void Win32Control::StoreBounds(int x, int y, int width, int height) {
  x_ = x;
  y_ = y;
  width_ = width;
  height_ = height;
  if (form_) Layout(form_->Scale());
}

void Win32Control::Layout(double scale) const {
  if (!window_) return;
  const int width = width_ < 0 ? defaultSize_.cx : width_;
  const int height = height_ < 0 ? defaultSize_.cy : height_;
  ::SetWindowPos(window_.Get(), nullptr, ToPixels(x_, scale), ToPixels(y_, scale), ToPixels(width, scale),
                 ToPixels(height, scale), SWP_NOZORDER | SWP_NOACTIVATE);
}

std::string Win32Control::ReadText() const {
  if (!window_) return {};
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(Window())) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(::GetWindowTextW(Window(), text.data(), static_cast<int>(text.size()))));
  return win32::Narrow(text);
}

Win32FormPeer::Win32FormPeer(std::shared_ptr<FormWindowList> windows, std::shared_ptr<TimerList> timers,
                             std::shared_ptr<HeldMoves> moves, const desktop::WindowChordKeys& chordKeys,
                             std::shared_ptr<HotKeyChords> chords, std::function<void()> onCloseRequest)
    : windows_(std::move(windows)),
      timers_(std::move(timers)),
      moves_(std::move(moves)),
      chords_(std::move(chords)),
      onCloseRequest_(std::move(onCloseRequest)),
      showHotKey_{kShowHotKeyId, static_cast<UINT>(chordKeys.show)},
      quitHotKey_{kQuitHotKeyId, static_cast<UINT>(chordKeys.close)},
      hideHotKey_{kHideHotKeyId, static_cast<UINT>(chordKeys.hide)} {
  RegisterFormClass();
  window_.Reset(::CreateWindowExW(0, kFormClass, L"", Style(), CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, nullptr,
                                  nullptr, Instance(), this));
  if (!window_) throw rtl::Exception(win32::LastErrorMessage("Creating the form's window"));
  windows_->Add(window_.Get());
  UpdateFont();
  static const auto watchSession = win32::SystemFunction<WTSRegisterSessionNotificationFunction>(
      L"wtsapi32.dll", "WTSRegisterSessionNotification");
  sessionWatched_ = watchSession && watchSession(Window(), kNotifyForThisSession);
  if (!sessionWatched_)
    rtl::Say(win32::LastErrorMessage("Asking for the session's lock and disconnection") +
             "; the ticks go on while the session is locked");
}

Win32FormPeer::~Win32FormPeer() {
  static const auto stopWatchingSession = win32::SystemFunction<WTSUnRegisterSessionNotificationFunction>(
      L"wtsapi32.dll", "WTSUnRegisterSessionNotification");
  if (sessionWatched_ && stopWatchingSession) stopWatchingSession(Window());
  hidden_ = privilegedForeground_ = false;
  ApplyHotKeys();
  for (Win32Control* control : controls_) control->Detach();
  windows_->Remove(window_.Get());
  if (Window()) {
    ::SetWindowLongPtrW(window_.Get(), GWLP_USERDATA, 0);
    window_.Reset();
  }
}

void Win32FormPeer::SetCaption(const std::string& caption) {
  ::SetWindowTextW(Window(), win32::Widen(caption).c_str());
}

void Win32FormPeer::SetBorderless(bool borderless) {
  borderless_ = borderless;
  const LONG_PTR visible = ::GetWindowLongPtrW(Window(), GWL_STYLE) & WS_VISIBLE;
  ::SetWindowLongPtrW(Window(), GWL_STYLE, static_cast<LONG_PTR>(Style()) | visible);
  ::SetWindowPos(Window(), nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  ApplyClientSize();
}

void Win32FormPeer::SetStayOnTop(bool stayOnTop) {
  stayOnTop_ = stayOnTop;
  ::SetWindowPos(Window(), stayOnTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void Win32FormPeer::SetFill(const TFill& fill) {
  fill_ = fill;
  ::InvalidateRect(Window(), nullptr, TRUE);
}

void Win32FormPeer::SetClientSize(int width, int height) {
  clientWidth_ = width;
  clientHeight_ = height;
  ApplyClientSize();
}

void Win32FormPeer::MoveTo(int left, int top) {
  // Positions use the primary monitor's scale, the one that turns the pointer into framework
  // units, so that a place computed from the pointer lands next to it on every monitor.
  const double scale = win32::PrimaryScale();
  moves_->Move(Window(), POINT{ToPixels(left, scale), ToPixels(top, scale)});
}

void Win32FormPeer::CentreOnScreen() {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (!::GetMonitorInfoW(::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
    // Not worth stopping the start for: the window is usable where the system put it.
    rtl::Say(win32::LastErrorMessage("Reading the primary monitor's area") +
             "; the window stays where the system put it");
    return;
  }
  RECT frame{};
  ::GetWindowRect(Window(), &frame);
  const RECT& area = monitor.rcMonitor;
  ::SetWindowPos(Window(), nullptr, area.left + ((area.right - area.left) - (frame.right - frame.left)) / 2,
                 area.top + ((area.bottom - area.top) - (frame.bottom - frame.top)) / 2, 0, 0,
                 SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOSIZE);
}

void Win32FormPeer::Show() {
  if (::IsWindowVisible(Window())) return;
  // While the hot key is the magnifier's, only its message shows the window: Windows gives the
  // foreground to the program that received the last input, which the hot key makes the
  // magnifier, and the polled chord, which may see the keys first, would show the window without
  // the keyboard. Where another program owns the hot key, the polled chord shows it.
  if (showHotKey_.taken && !handlingShowHotKey_) return;
  hidden_ = false;
  ApplyHotKeys();
  ::ShowWindow(Window(), SW_SHOW);
  if (stayOnTop_)
    ::SetWindowPos(Window(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // Shown, the window becomes the active one, ready for the keyboard: right after start, and
  // after the hide and show chords, which is how the snapshot keys reach it again (as on X11,
  // where nothing else can activate it).
  if (!::SetForegroundWindow(Window()))
    rtl::Say(
        "Windows did not give the shown window the keyboard; click it or Alt+Tab to it for the snapshot "
        "keys");
}

void Win32FormPeer::Hide() {
  // Shown again, the form starts with the keyboard on its own window, as at start.
  windows_->focusAfterDialog = nullptr;
  ::ShowWindow(Window(), SW_HIDE);
  hidden_ = true;
  ApplyHotKeys();
}

void Win32FormPeer::SetTabOrder(const std::vector<ControlPeer*>& controls) {
  // The dialog manager visits the children with WS_TABSTOP in their z-order.
  HWND previous = HWND_TOP;
  for (ControlPeer* peer : controls) {
    Win32Control* control = ControlOf(peer);
    if (!control || !control->Window()) continue;
    const LONG_PTR style = ::GetWindowLongPtrW(control->Window(), GWL_STYLE);
    ::SetWindowLongPtrW(
        control->Window(), GWL_STYLE,
        control->CanFocus() ? style | WS_TABSTOP : style & ~static_cast<LONG_PTR>(WS_TABSTOP));
    ::SetWindowPos(control->Window(), previous, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    previous = control->Window();
  }
}

win32::Window Win32FormPeer::CreateChild(const wchar_t* windowClass, DWORD style, DWORD exStyle) {
  win32::Window child(::CreateWindowExW(
      exStyle, windowClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | style, 0, 0, 0, 0, Window(),
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(nextId_)), Instance(), nullptr));
  if (!child) throw rtl::Exception(win32::LastErrorMessage("Creating a control"));
  ++nextId_;
  ::SendMessageW(child.Get(), WM_SETFONT, reinterpret_cast<WPARAM>(Font()), FALSE);
  return child;
}

void Win32FormPeer::Forget(Win32Control* control) {
  controls_.erase(std::remove(controls_.begin(), controls_.end(), control), controls_.end());
}

void Win32FormPeer::PaintBackground(HDC context, const RECT& area, POINT origin) const {
  RECT client{};
  ::GetClientRect(Window(), &client);
  PaintFill(context, fill_, area, origin, SIZE{client.right, client.bottom});
}

LRESULT Win32FormPeer::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND:
      return 1;  // WM_PAINT paints every pixel
    case WM_PAINT: {
      const Painting painting(Window());
      PaintBackground(painting.Context(), painting.Area(), POINT{0, 0});
      return 0;
    }
    case WM_SIZE:
      ::InvalidateRect(Window(), nullptr, FALSE);
      return 0;
    case WM_COMMAND: {
      const WORD id = LOWORD(wParam);
      for (Win32Control* control : controls_) {
        if (control->Window() && ::GetDlgCtrlID(control->Window()) == id) {
          control->OnCommand(HIWORD(wParam));
          break;
        }
      }
      return 0;
    }
    case WM_ACTIVATE: {
      const LRESULT result = ::DefWindowProcW(Window(), message, wParam, lParam);  // focuses the window
      const HWND control = windows_->focusAfterDialog;
      if (LOWORD(wParam) != WA_INACTIVE && control && ::IsWindow(control) && ::IsChild(Window(), control))
        ::SetFocus(control);
      return result;
    }
    case WM_HOTKEY:
      OnHotKey(static_cast<int>(wParam));
      return 0;
    case kForegroundChangedMessage:
      OnForegroundChanged(reinterpret_cast<HWND>(lParam));
      return 0;
    case WM_TIMER:
      if (wParam == kRetypeTimerId) {
        ::KillTimer(Window(), kRetypeTimerId);
        retyping_ = false;
        ApplyHotKeys();
      }
      return 0;
    case WM_WTSSESSION_CHANGE:
      OnSessionChange(wParam);
      return 0;
    case WM_CLOSE:
      // The form decides: it asks its close query and ends the application if granted.
      onCloseRequest_();
      return 0;
    case WM_GETDPISCALEDSIZE: {
      // One size wherever the window stands. Windows gives a window the scale of the monitor that
      // holds most of it; sized by that, a window moved partly across to a monitor of another
      // scale would change size, which could move most of it back, and flip at every tick.
      auto* size = reinterpret_cast<SIZE*>(lParam);
      const double scale = Scale();
      const RECT frame =
          win32::WindowRectForClient(Window(), ToPixels(clientWidth_, scale), ToPixels(clientHeight_, scale));
      *size = SIZE{frame.right - frame.left, frame.bottom - frame.top};
      return TRUE;
    }
    case WM_DPICHANGED:
      // The place stays where the tick put it, not where Windows suggests. The size and the font
      // follow the primary monitor's scale, which may be what changed.
      UpdateFont();
      ApplyClientSize();
      for (Win32Control* control : controls_) control->Layout(Scale());
      ::InvalidateRect(Window(), nullptr, FALSE);
      return 0;
    default:
      return ::DefWindowProcW(Window(), message, wParam, lParam);
  }
}

void Win32FormPeer::OnSessionChange(WPARAM change) {
  // Lock and disconnection may overlap (a locked session disconnected, connected again, then
  // unlocked): the ticks go on once neither holds.
  switch (change) {
    case WTS_SESSION_LOCK:
      timers_->sessionLocked = true;
      break;
    case WTS_SESSION_UNLOCK:
      timers_->sessionLocked = false;
      break;
    case WTS_CONSOLE_DISCONNECT:
    case WTS_REMOTE_DISCONNECT:
      timers_->sessionDisconnected = true;
      break;
    case WTS_CONSOLE_CONNECT:
    case WTS_REMOTE_CONNECT:
      timers_->sessionDisconnected = false;
      break;
    default:
      break;
  }
}

void Win32FormPeer::ApplyHotKeys() {
  const auto apply = [this](HotKey& hotKey, bool wanted, const char* withoutIt) {
    wanted = wanted && !retyping_ && Window();
    if (hotKey.taken == wanted) return;
    if (!wanted) {
      ::UnregisterHotKey(Window(), hotKey.id);
      hotKey.taken = false;
      return;
    }
    hotKey.taken = ::RegisterHotKey(Window(), hotKey.id, kChordModifiers, hotKey.key) != FALSE;
    // Not an error: another program owns the chord.
    if (!hotKey.taken) {
      hotKey.refusal.Say(win32::LastErrorMessage("Registering " + ChordName(hotKey.key) + " as a hot key") +
                         "; " + ChordName(hotKey.key) + withoutIt);
    }
  };
  apply(showHotKey_, hidden_, " shows the window without giving it the keyboard");
  apply(quitHotKey_, privilegedForeground_, " does nothing over elevated programs");
  apply(hideHotKey_, privilegedForeground_, " does nothing over elevated programs");
}

void Win32FormPeer::OnHotKey(int id) {
  HotKey* hotKey = id == showHotKey_.id   ? &showHotKey_
                   : id == quitHotKey_.id ? &quitHotKey_
                   : id == hideHotKey_.id ? &hideHotKey_
                                          : nullptr;
  if (!hotKey) return;
  // AltGr comes as left Ctrl with the right Alt key, and AltGr+letter (ż, ź, {) is no chord. Over
  // a more privileged program the right Alt key cannot be read, and the chord is taken as it is.
  if (::GetAsyncKeyState(VK_RMENU) & 0x8000) return RetypeForTheLayout(*hotKey);
  if (hotKey == &showHotKey_) {
    handlingShowHotKey_ = true;
    const rtl::AtScopeExit handled([this] { handlingShowHotKey_ = false; });
    if (onShowRequest_) onShowRequest_();
    return;
  }
  chords_->Press({VK_CONTROL, VK_MENU, static_cast<int>(hotKey->key)});
}

void Win32FormPeer::RetypeForTheLayout(const HotKey& hotKey) {
  // The hot key took the letter's press; its release still reaches the program. The modifiers are
  // still held, so the letter typed again gives what the layout makes of AltGr+letter.
  retyping_ = true;
  ApplyHotKeys();
  INPUT typed[2]{};
  for (INPUT& input : typed) {
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = static_cast<WORD>(hotKey.key);
    input.ki.wScan = static_cast<WORD>(::MapVirtualKeyW(hotKey.key, MAPVK_VK_TO_VSC));
  }
  typed[1].ki.dwFlags = KEYEVENTF_KEYUP;
  if (::SendInput(2, typed, sizeof(INPUT)) != 2)
    rtl::Say(
        win32::LastErrorMessage("Typing AltGr+" + std::string(1, static_cast<char>(hotKey.key)) + " again"));
  if (!::SetTimer(Window(), kRetypeTimerId, kRetypeMilliseconds, nullptr)) {
    retyping_ = false;
    ApplyHotKeys();
  }
}

void Win32FormPeer::OnForegroundChanged(HWND foreground) {
  // Another always-on-top window that takes the foreground (Task Manager, say) comes above this
  // one; once for each change, this one goes back on top. Windows of UIAccess programs (the
  // on-screen keyboard, the system's magnifier) stand in a band above all always-on-top windows,
  // which no SetWindowPos reaches: nothing is fought over.
  if (stayOnTop_ && ::IsWindowVisible(Window()))
    ::SetWindowPos(Window(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  privilegedForeground_ = MorePrivileged(foreground);
  ApplyHotKeys();
  // Another program's window took the foreground: the user has gone on (the desktop's is only
  // the window manager passing the foreground along as a dialog goes away).
  if (foreground && foreground != ::GetDesktopWindow()) windows_->focusAfterDialog = nullptr;
}

void Win32FormPeer::ApplyClientSize() {
  const double scale = Scale();
  const RECT frame =
      win32::WindowRectForClient(Window(), ToPixels(clientWidth_, scale), ToPixels(clientHeight_, scale));
  ::SetWindowPos(Window(), nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32FormPeer::UpdateFont() {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  LOGFONTW font{};
  if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
    font = metrics.lfMessageFont;
  else
    ::lstrcpynW(font.lfFaceName, L"MS Shell Dlg 2", LF_FACESIZE);
  font.lfHeight = -ToPixels(kFontPoints * 96.0 / 72.0, Scale());
  GdiObject made(::CreateFontIndirectW(&font));
  if (!made) {
    // Not an error to stop for, here or in the middle of a scale change: the controls keep the
    // font they have (the system's, at first).
    fontRefusal_.Say(win32::LastErrorMessage("Making the controls' font") + "; the controls keep their font");
    return;
  }
  for (Win32Control* control : controls_) {
    if (control->Window())
      ::SendMessageW(control->Window(), WM_SETFONT, reinterpret_cast<WPARAM>(made.Get()), TRUE);
  }
  font_ = std::move(made);
}

Win32Control* Win32FormPeer::ControlOf(ControlPeer* peer) const {
  for (Win32Control* control : controls_) {
    if (dynamic_cast<ControlPeer*>(control) == peer) return control;
  }
  return nullptr;
}

std::unique_ptr<ControlPeer> Win32FormPeer::CreateButton(std::function<void()> onClick) {
  return std::make_unique<ButtonControl>(*this, std::move(onClick));
}

std::unique_ptr<ControlPeer> Win32FormPeer::CreateEdit() {
  return std::make_unique<NativeControl>(
      *this, CreateChild(L"EDIT", ES_AUTOHSCROLL | ES_LEFT, WS_EX_CLIENTEDGE), kDefaultEditSize, true);
}

std::unique_ptr<ControlPeer> Win32FormPeer::CreateLabel() {
  // A label never takes the focus, whatever its tab order says.
  return std::make_unique<NativeControl>(*this, CreateChild(L"STATIC", SS_LEFT | SS_NOPREFIX, 0),
                                         kDefaultLabelSize, false);
}

std::unique_ptr<ImageViewerPeer> Win32FormPeer::CreateImageViewer() { return MakeViewerControl(*this); }

}  // namespace framework::backend::win32
