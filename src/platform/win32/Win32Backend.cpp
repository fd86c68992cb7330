// The framework's Windows back end: the form is a top-level window, each control a native child
// window (BUTTON, EDIT, STATIC) or, for the image viewer, a child that paints its picture.
#include "platform/win32/Win32Platform.h"
#include "platform/Framework.h"
#include "platform/ScopeExit.h"
#include "platform/SmoothEnlarge.h"

// windows.h comes after the framework's headers: it defines SRCCOPY, VK_CONTROL and VK_MENU as
// macros, which would rewrite the desktop services' own constants of those names.
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/win32/Win32Support.h"

namespace framework::backend {

namespace {

using win32::GdiObject;
using win32::MemoryDC;
using win32::Selection;

constexpr wchar_t kFormClass[] = L"LupinaraForm";
constexpr wchar_t kViewerClass[] = L"LupinaraViewer";
constexpr wchar_t kTimerClass[] = L"LupinaraTimer";
constexpr wchar_t kTitle[] = L"Lupinara";

// Sizes in framework units of controls that the description leaves to the platform.
constexpr SIZE kDefaultButtonSize{80, 22};
constexpr SIZE kDefaultEditSize{100, 22};
constexpr SIZE kDefaultLabelSize{120, 17};
// The message font's size in points, as dialogs use it.
constexpr int kFontPoints = 9;
// Ctrl+Alt+Z, the chord that shows the hidden window, is also a hot key while the window is
// hidden: Windows lets only the program that received the last input take the foreground, and
// the hot key's message makes the magnifier that program.
constexpr UINT kShowHotKeyModifiers = MOD_CONTROL | MOD_ALT | MOD_NOREPEAT;
constexpr UINT kShowHotKey = 'Z';
constexpr int kShowHotKeyId = 1;
// Child window identifiers start above IDOK and IDCANCEL, which the dialog manager sends for
// Enter and Escape when no button has the focus.
constexpr int kFirstControlId = 100;

HINSTANCE Instance() { return ::GetModuleHandleW(nullptr); }

int ToPixels(double units, double scale) { return static_cast<int>(std::lround(units * scale)); }

// Errors that reach a window procedure go to the application's dialog; none crosses into the
// system's code, which cannot unwind C++ frames.
template <class Action>
LRESULT Guarded(Action action) {
  try {
    return action();
  } catch (...) {
    Application.HandleException(std::current_exception());
    return 0;
  }
}

LRESULT CALLBACK FormProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK ViewerProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK TimerProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

void RegisterClasses() {
  static bool registered = false;
  if (registered) return;
  WNDCLASSEXW form{};
  form.cbSize = sizeof form;
  form.lpfnWndProc = FormProcedure;
  form.hInstance = Instance();
  form.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  form.hIcon = ::LoadIconW(Instance(), L"MAINICON");
  form.lpszClassName = kFormClass;
  WNDCLASSEXW viewer{};
  viewer.cbSize = sizeof viewer;
  viewer.lpfnWndProc = ViewerProcedure;
  viewer.hInstance = Instance();
  viewer.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  viewer.lpszClassName = kViewerClass;
  WNDCLASSEXW timer{};
  timer.cbSize = sizeof timer;
  timer.lpfnWndProc = TimerProcedure;
  timer.hInstance = Instance();
  timer.lpszClassName = kTimerClass;
  for (const WNDCLASSEXW* windowClass : {&form, &viewer, &timer}) {
    if (!::RegisterClassExW(windowClass) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
      throw rtl::Exception(
          win32::LastErrorMessage("Registering the window class " + win32::Narrow(windowClass->lpszClassName)));
  }
  registered = true;
}

// The forms' windows, for the dialog keys of the message loop.
std::vector<HWND>& FormWindows() {
  static std::vector<HWND> windows;
  return windows;
}

class FormPeerImpl;

// ---- fill ---------------------------------------------------------------------------------

COLORREF ToColorRef(std::uint32_t argb) { return RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF); }

// The gradient's colour at `t` along its axis, padded beyond the first and last point. The
// colours are opaque in every description we have, so alpha is not blended.
std::uint32_t GradientColour(const std::vector<TGradientPoint>& points, double t) {
  if (points.empty()) return 0xFFFFFFFF;
  if (t <= points.front().Offset) return points.front().Color;
  for (std::size_t i = 1; i < points.size(); ++i) {
    const TGradientPoint& from = points[i - 1];
    const TGradientPoint& to = points[i];
    if (t <= to.Offset) {
      const double span = to.Offset - from.Offset;
      const double f = span > 0 ? (t - from.Offset) / span : 1;
      std::uint32_t colour = 0xFF000000;
      for (int shift = 0; shift < 24; shift += 8) {
        const double a = (from.Color >> shift) & 0xFF;
        const double b = (to.Color >> shift) & 0xFF;
        colour |= static_cast<std::uint32_t>(std::lround(a + (b - a) * f)) << shift;
      }
      return colour;
    }
  }
  return points.back().Color;
}

// Paints `fill` over `area` of `context`, whose point (0, 0) is `origin` in a client area of
// `clientSize`, the size to which the gradient's positions are relative. Throws rtl::Exception
// when GDI cannot make what the painting needs: the window procedure's guard shows it, and the
// painting's end still validates the area, so a failure is not repeated at once.
void PaintFill(HDC context, const TFill& fill, const RECT& area, POINT origin, SIZE clientSize) {
  const int width = area.right - area.left;
  const int height = area.bottom - area.top;
  if (width <= 0 || height <= 0) return;
  if (fill.Kind != TFillKind::Gradient || fill.Points.empty()) {
    const COLORREF colour = fill.Kind == TFillKind::Solid ? ToColorRef(fill.Color) : ::GetSysColor(COLOR_BTNFACE);
    const GdiObject brush(::CreateSolidBrush(colour));
    win32::Require(static_cast<bool>(brush), "Making the window's background brush");
    ::FillRect(context, &area, static_cast<HBRUSH>(brush.Get()));
    return;
  }
  std::vector<TGradientPoint> points = fill.Points;
  std::stable_sort(points.begin(), points.end(),
                   [](const TGradientPoint& a, const TGradientPoint& b) { return a.Offset < b.Offset; });
  const double startX = fill.StartPosition.X * clientSize.cx;
  const double startY = fill.StartPosition.Y * clientSize.cy;
  const double axisX = (fill.StopPosition.X - fill.StartPosition.X) * clientSize.cx;
  const double axisY = (fill.StopPosition.Y - fill.StartPosition.Y) * clientSize.cy;
  const double axisLength2 = axisX * axisX + axisY * axisY;

  BITMAPINFO info = win32::TopDownBitmapInfo(width, height);
  void* bits = nullptr;
  const GdiObject bitmap(::CreateDIBSection(context, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  win32::Require(bitmap && bits, "Making the gradient's bitmap");
  const MemoryDC memory(::CreateCompatibleDC(context));
  win32::Require(static_cast<bool>(memory), "Making a context for the gradient");
  auto* pixels = static_cast<std::uint32_t*>(bits);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double px = origin.x + area.left + x + 0.5 - startX;
      const double py = origin.y + area.top + y + 0.5 - startY;
      const double t = axisLength2 > 0 ? (px * axisX + py * axisY) / axisLength2 : 0;
      pixels[static_cast<std::size_t>(y) * width + x] = GradientColour(points, t) & 0xFFFFFF;
    }
  }
  ::GdiFlush();
  const Selection selected(memory.Get(), bitmap.Get());
  win32::Require(selected.Succeeded(), "Selecting the gradient's bitmap");
  ::BitBlt(context, area.left, area.top, width, height, memory.Get(), 0, 0, SRCCOPY);
}

// BeginPaint and EndPaint as one owner.
class Painting {
 public:
  explicit Painting(HWND window) : window_(window) { context_ = ::BeginPaint(window, &paint_); }
  Painting(const Painting&) = delete;
  Painting& operator=(const Painting&) = delete;
  ~Painting() { ::EndPaint(window_, &paint_); }
  HDC Context() const { return context_; }
  const RECT& Area() const { return paint_.rcPaint; }

 private:
  HWND window_;
  PAINTSTRUCT paint_{};
  HDC context_;
};

// ---- controls -----------------------------------------------------------------------------

class Win32Control {
 public:
  Win32Control(FormPeerImpl& form, win32::Window window, SIZE defaultSize, bool canFocus);
  virtual ~Win32Control();
  Win32Control(const Win32Control&) = delete;
  Win32Control& operator=(const Win32Control&) = delete;

  HWND Window() const { return window_.Get(); }
  bool CanFocus() const { return canFocus_; }
  // Places the window at the stored bounds in the form's current scale.
  void Layout(double scale) const;
  void StoreBounds(int x, int y, int width, int height);
  void StoreText(const std::string& text) const { ::SetWindowTextW(Window(), win32::Widen(text).c_str()); }
  std::string ReadText() const;
  virtual void OnCommand(WORD) {}
  // The form's window is going away: this child goes first, so that no control outlives its
  // parent's window.
  void Detach() {
    form_ = nullptr;
    window_.Reset();
  }

 protected:
  FormPeerImpl* form_;

 private:
  win32::Window window_;
  SIZE defaultSize_;
  bool canFocus_;
  int x_ = 0, y_ = 0, width_ = -1, height_ = -1;
};

class FormPeerImpl : public FormPeer {
 public:
  explicit FormPeerImpl(std::function<void()> onCloseRequest) : onCloseRequest_(std::move(onCloseRequest)) {
    RegisterClasses();
    window_.Reset(::CreateWindowExW(0, kFormClass, L"", Style(), CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, nullptr, nullptr,
                                    Instance(), this));
    if (!window_) throw rtl::Exception(win32::LastErrorMessage("Creating the form's window"));
    FormWindows().push_back(window_.Get());
    UpdateFont();
  }

  ~FormPeerImpl() override {
    StopTakingShowHotKey();
    for (Win32Control* control : controls_) control->Detach();
    auto& windows = FormWindows();
    windows.erase(std::remove(windows.begin(), windows.end(), window_.Get()), windows.end());
    if (Window()) {
      ::SetWindowLongPtrW(window_.Get(), GWLP_USERDATA, 0);
      window_.Reset();
    }
  }

  void SetCaption(const std::string& caption) override { ::SetWindowTextW(Window(), win32::Widen(caption).c_str()); }

  void SetBorderless(bool borderless) override {
    borderless_ = borderless;
    const LONG_PTR visible = ::GetWindowLongPtrW(Window(), GWL_STYLE) & WS_VISIBLE;
    ::SetWindowLongPtrW(Window(), GWL_STYLE, static_cast<LONG_PTR>(Style()) | visible);
    ::SetWindowPos(Window(), nullptr, 0, 0, 0, 0,
                   SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ApplyClientSize();
  }

  void SetStayOnTop(bool stayOnTop) override {
    ::SetWindowPos(Window(), stayOnTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }

  void SetFill(const TFill& fill) override {
    fill_ = fill;
    ::InvalidateRect(Window(), nullptr, TRUE);
  }

  void SetClientSize(int width, int height) override {
    clientWidth_ = width;
    clientHeight_ = height;
    ApplyClientSize();
  }

  void MoveTo(int left, int top) override {
    // Positions use the primary monitor's scale, the one that turns the pointer into framework
    // units, so that a place computed from the pointer lands next to it on every monitor.
    const double scale = win32::PrimaryScale();
    ::SetWindowPos(Window(), nullptr, ToPixels(left, scale), ToPixels(top, scale), 0, 0,
                   SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOSIZE);
  }

  void CentreOnScreen() override {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (!::GetMonitorInfoW(::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
      // Not worth stopping the start for: the window is usable where the system put it.
      std::fprintf(stderr, "Lupinara: %s; the window stays where the system put it\n",
                   win32::LastErrorMessage("Reading the primary monitor's area").c_str());
      return;
    }
    RECT frame{};
    ::GetWindowRect(Window(), &frame);
    const RECT& area = monitor.rcMonitor;
    ::SetWindowPos(Window(), nullptr, area.left + ((area.right - area.left) - (frame.right - frame.left)) / 2,
                   area.top + ((area.bottom - area.top) - (frame.bottom - frame.top)) / 2, 0, 0,
                   SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOSIZE);
  }

  void Show() override {
    // Visible, the window leaves the chord to the other programs.
    StopTakingShowHotKey();
    if (::IsWindowVisible(Window())) return;
    // Shown, the window becomes the active one, ready for the keyboard: right after start, and
    // after Ctrl+Alt+B and Ctrl+Alt+Z, which is how the snapshot keys reach it again (as on X11,
    // where nothing else can activate it). Windows allows it right after start and on the hot
    // key; where another program owns the hot key, the polled chord shows the window without
    // the keyboard.
    ::ShowWindow(Window(), SW_SHOW);
    ::SetForegroundWindow(Window());
  }

  void Hide() override {
    ::ShowWindow(Window(), SW_HIDE);
    TakeShowHotKey();
  }

  void SetOnShowRequest(std::function<void()> onShowRequest) override { onShowRequest_ = std::move(onShowRequest); }

  void SetTabOrder(const std::vector<ControlPeer*>& controls) override {
    // The dialog manager visits the children with WS_TABSTOP in their z-order.
    HWND previous = HWND_TOP;
    for (ControlPeer* peer : controls) {
      Win32Control* control = ControlOf(peer);
      if (!control || !control->Window()) continue;
      const LONG_PTR style = ::GetWindowLongPtrW(control->Window(), GWL_STYLE);
      ::SetWindowLongPtrW(control->Window(), GWL_STYLE,
                          control->CanFocus() ? style | WS_TABSTOP : style & ~static_cast<LONG_PTR>(WS_TABSTOP));
      ::SetWindowPos(control->Window(), previous, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      previous = control->Window();
    }
  }

  std::unique_ptr<ControlPeer> CreateButton(std::function<void()> onClick) override;
  std::unique_ptr<ControlPeer> CreateEdit() override;
  std::unique_ptr<ControlPeer> CreateLabel() override;
  std::unique_ptr<ImageViewerPeer> CreateImageViewer() override;

  HWND Window() const { return window_.Get(); }
  double Scale() const { return win32::ScaleOf(window_.Get()); }
  HFONT Font() const { return static_cast<HFONT>(font_.Get()); }

  win32::Window CreateChild(const wchar_t* windowClass, DWORD style, DWORD exStyle) {
    win32::Window child(::CreateWindowExW(exStyle, windowClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | style,
                                          0, 0, 0, 0, Window(), reinterpret_cast<HMENU>(static_cast<INT_PTR>(nextId_)),
                                          Instance(), nullptr));
    if (!child) throw rtl::Exception(win32::LastErrorMessage("Creating a control"));
    ++nextId_;
    ::SendMessageW(child.Get(), WM_SETFONT, reinterpret_cast<WPARAM>(Font()), FALSE);
    return child;
  }

  void Adopt(Win32Control* control) { controls_.push_back(control); }
  void Forget(Win32Control* control) {
    controls_.erase(std::remove(controls_.begin(), controls_.end(), control), controls_.end());
  }

  // Paints the form's fill over `area` of a child whose top-left is `origin` in the form.
  void PaintBackground(HDC context, const RECT& area, POINT origin) const {
    RECT client{};
    ::GetClientRect(Window(), &client);
    PaintFill(context, fill_, area, origin, SIZE{client.right, client.bottom});
  }

  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam) {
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
      case WM_HOTKEY:
        // AltGr reads as left Ctrl with the right Alt key, and AltGr+Z is not the chord.
        if (wParam == kShowHotKeyId && !(::GetAsyncKeyState(VK_RMENU) & 0x8000) && onShowRequest_)
          onShowRequest_();
        return 0;
      case WM_CLOSE:
        // The form decides: it asks its close query and ends the application if granted.
        onCloseRequest_();
        return 0;
      case WM_DPICHANGED: {
        const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
        const double scale = HIWORD(wParam) / 96.0;
        UpdateFont();
        const RECT frame =
            win32::WindowRectForClient(Window(), ToPixels(clientWidth_, scale), ToPixels(clientHeight_, scale));
        ::SetWindowPos(Window(), nullptr, suggested->left, suggested->top, frame.right - frame.left,
                       frame.bottom - frame.top, SWP_NOZORDER | SWP_NOACTIVATE);
        for (Win32Control* control : controls_) control->Layout(scale);
        return 0;
      }
      default:
        return ::DefWindowProcW(Window(), message, wParam, lParam);
    }
  }

 private:
  void TakeShowHotKey() {
    if (showHotKeyTaken_) return;
    showHotKeyTaken_ = ::RegisterHotKey(Window(), kShowHotKeyId, kShowHotKeyModifiers, kShowHotKey) != FALSE;
    if (!showHotKeyTaken_ && !showHotKeyRefusalTold_) {
      // Not an error: the polled chord still shows the window, only without the keyboard.
      std::fprintf(stderr, "Lupinara: %s; Ctrl+Alt+Z shows the window without giving it the keyboard\n",
                   win32::LastErrorMessage("Registering Ctrl+Alt+Z as a hot key").c_str());
      showHotKeyRefusalTold_ = true;
    }
  }

  void StopTakingShowHotKey() {
    if (showHotKeyTaken_) ::UnregisterHotKey(Window(), kShowHotKeyId);
    showHotKeyTaken_ = false;
  }

  DWORD Style() const { return (borderless_ ? WS_POPUP : WS_OVERLAPPEDWINDOW) | WS_CLIPCHILDREN; }

  void ApplyClientSize() {
    const double scale = Scale();
    const RECT frame =
        win32::WindowRectForClient(Window(), ToPixels(clientWidth_, scale), ToPixels(clientHeight_, scale));
    ::SetWindowPos(Window(), nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  // The controls' font at the window's scale, remade when the scale changes.
  void UpdateFont() {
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
      if (!fontRefusalTold_)
        std::fprintf(stderr, "Lupinara: %s; the controls keep their font\n",
                     win32::LastErrorMessage("Making the controls' font").c_str());
      fontRefusalTold_ = true;
      return;
    }
    for (Win32Control* control : controls_) {
      if (control->Window()) ::SendMessageW(control->Window(), WM_SETFONT, reinterpret_cast<WPARAM>(made.Get()), TRUE);
    }
    font_ = std::move(made);
  }

  Win32Control* ControlOf(ControlPeer* peer) const;

  std::function<void()> onCloseRequest_;
  std::function<void()> onShowRequest_;
  win32::Window window_;
  bool showHotKeyTaken_ = false;
  bool showHotKeyRefusalTold_ = false;
  bool fontRefusalTold_ = false;
  TFill fill_;
  GdiObject font_;
  std::vector<Win32Control*> controls_;
  int clientWidth_ = 0, clientHeight_ = 0;
  bool borderless_ = false;
  int nextId_ = kFirstControlId;
};

Win32Control::Win32Control(FormPeerImpl& form, win32::Window window, SIZE defaultSize, bool canFocus)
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
  text.resize(static_cast<std::size_t>(::GetWindowTextW(Window(), text.data(), static_cast<int>(text.size()))));
  return win32::Narrow(text);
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
  ButtonControl(FormPeerImpl& form, std::function<void()> onClick)
      : NativeControl(form, form.CreateChild(L"BUTTON", BS_PUSHBUTTON, 0), kDefaultButtonSize, true),
        onClick_(std::move(onClick)) {}
  void OnCommand(WORD code) override {
    if (code == BN_CLICKED && onClick_) onClick_();
  }

 private:
  std::function<void()> onClick_;
};

class ViewerControl : public ImageViewerPeer, public Win32Control {
 public:
  explicit ViewerControl(FormPeerImpl& form)
      : Win32Control(form, form.CreateChild(kViewerClass, 0, 0), SIZE{0, 0}, true) {
    ::SetWindowLongPtrW(Window(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~ViewerControl() override {
    if (Window()) ::SetWindowLongPtrW(Window(), GWLP_USERDATA, 0);
  }

  void SetBounds(int x, int y, int width, int height) override {
    StoreBounds(x, y, std::max(width, 0), std::max(height, 0));
  }
  void SetText(const std::string&) override {}
  std::string Text() const override { return {}; }

  void ShowPicture(const Image& picture, double scale) override {
    picture_ = picture;
    scale_ = scale;
    enlargedFactor_ = 0;  // enlarged again when painted
    if (Window()) ::InvalidateRect(Window(), nullptr, FALSE);
  }

  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
      case WM_ERASEBKGND:
        return 1;  // WM_PAINT paints every pixel
      case WM_PAINT:
        Paint();
        return 0;
      case WM_LBUTTONDOWN:
        ::SetFocus(Window());
        return 0;
      default:
        return ::DefWindowProcW(Window(), message, wParam, lParam);
    }
  }

 private:
  void Paint() {
    const Painting painting(Window());
    RECT client{};
    ::GetClientRect(Window(), &client);
    // The picture at its scale in device pixels, at the top-left, centred only along an axis
    // on which it is smaller than the viewer.
    const double pixelsPerPicturePixel = scale_ * (form_ ? form_->Scale() : 1.0);
    const int shownWidth = ToPixels(picture_.width, pixelsPerPicturePixel);
    const int shownHeight = ToPixels(picture_.height, pixelsPerPicturePixel);
    const int left = shownWidth < client.right ? (client.right - shownWidth) / 2 : 0;
    const int top = shownHeight < client.bottom ? (client.bottom - shownHeight) / 2 : 0;
    const bool hasPicture = picture_.width > 0 && picture_.height > 0;
    if (!hasPicture || left > 0 || top > 0 || shownWidth < client.right || shownHeight < client.bottom) {
      POINT origin{0, 0};
      ::MapWindowPoints(Window(), form_ ? form_->Window() : nullptr, &origin, 1);
      if (form_) form_->PaintBackground(painting.Context(), painting.Area(), origin);
    }
    if (!hasPicture) return;
    const RECT shown{left, top, left + shownWidth, top + shownHeight};
    RECT area{};
    if (!::IntersectRect(&area, &shown, &client)) return;
    // The same smoothing as on Linux, pixel for pixel, where the enlargement in device pixels is
    // a whole factor it supports (4 at 100 %, 6 at 150 %); GDI's HALFTONE stretch, whose
    // filtering for enlargements is not documented, only stretches the rest of the way at
    // other display scales.
    const int wholeFactor = static_cast<int>(pixelsPerPicturePixel);
    const int factor = SmoothEnlarger::Supports(wholeFactor) ? wholeFactor
                       : SmoothEnlarger::Supports(scale_) ? static_cast<int>(scale_)
                                                          : 1;
    Enlarge(factor);
    // A failure throws, like the enlargement's own bitmap: the guard shows it, once while its
    // dialog is open, as it shows a tick's.
    const MemoryDC enlarged(::CreateCompatibleDC(painting.Context()));
    win32::Require(static_cast<bool>(enlarged), "Making a context for the viewer's picture");
    const Selection enlargedSelected(enlarged.Get(), enlarged_.Get());
    win32::Require(enlargedSelected.Succeeded(), "Selecting the viewer's picture");
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    if (picture_.width * factor == shownWidth && picture_.height * factor == shownHeight) {
      ::BitBlt(painting.Context(), area.left, area.top, width, height, enlarged.Get(), area.left - left,
               area.top - top, SRCCOPY);
      return;
    }
    // Stretched into a bitmap of its own and copied one to one: Wine's smoothing stretch goes
    // wrong where the window is clipped by the edge of the screen.
    const MemoryDC target(::CreateCompatibleDC(painting.Context()));
    win32::Require(static_cast<bool>(target), "Making a context for the stretched picture");
    const GdiObject stretched(::CreateCompatibleBitmap(painting.Context(), width, height));
    win32::Require(static_cast<bool>(stretched), "Making the stretched picture's bitmap");
    const Selection targetSelected(target.Get(), stretched.Get());
    win32::Require(targetSelected.Succeeded(), "Selecting the stretched picture's bitmap");
    // HALFTONE needs the brush origin set after the mode.
    ::SetStretchBltMode(target.Get(), HALFTONE);
    ::SetBrushOrgEx(target.Get(), 0, 0, nullptr);
    ::StretchBlt(target.Get(), left - area.left, top - area.top, shownWidth, shownHeight, enlarged.Get(), 0, 0,
                 picture_.width * factor, picture_.height * factor, SRCCOPY);
    ::BitBlt(painting.Context(), area.left, area.top, width, height, target.Get(), 0, 0, SRCCOPY);
  }

  // Makes `enlarged_` the picture enlarged `factor` times, once for each picture and factor.
  void Enlarge(int factor) {
    if (enlargedFactor_ == factor && enlarged_) return;
    const int width = picture_.width * factor;
    const int height = picture_.height * factor;
    if (!enlarged_ || enlargedWidth_ != width || enlargedHeight_ != height) {
      enlarged_.Reset();
      enlargedPixels_ = nullptr;
      BITMAPINFO info = win32::TopDownBitmapInfo(width, height);
      void* bits = nullptr;
      GdiObject made(::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
      if (!made || !bits) throw rtl::Exception(win32::LastErrorMessage("Making the viewer's bitmap"));
      enlarged_ = std::move(made);
      enlargedPixels_ = static_cast<std::uint32_t*>(bits);
      enlargedWidth_ = width;
      enlargedHeight_ = height;
    }
    ::GdiFlush();
    enlarger_.Enlarge(picture_.pixels.data(), picture_.width, picture_.height, factor, enlargedPixels_);
    enlargedFactor_ = factor;
  }

  // The picture last given, as given.
  Image picture_;
  double scale_ = 1;
  SmoothEnlarger enlarger_;
  GdiObject enlarged_;
  std::uint32_t* enlargedPixels_ = nullptr;
  int enlargedWidth_ = 0;
  int enlargedHeight_ = 0;
  int enlargedFactor_ = 0;  // 0: not yet enlarged for the picture last given
};

Win32Control* FormPeerImpl::ControlOf(ControlPeer* peer) const {
  for (Win32Control* control : controls_) {
    if (dynamic_cast<ControlPeer*>(control) == peer) return control;
  }
  return nullptr;
}

std::unique_ptr<ControlPeer> FormPeerImpl::CreateButton(std::function<void()> onClick) {
  return std::make_unique<ButtonControl>(*this, std::move(onClick));
}

std::unique_ptr<ControlPeer> FormPeerImpl::CreateEdit() {
  return std::make_unique<NativeControl>(*this, CreateChild(L"EDIT", ES_AUTOHSCROLL | ES_LEFT, WS_EX_CLIENTEDGE),
                                         kDefaultEditSize, true);
}

std::unique_ptr<ControlPeer> FormPeerImpl::CreateLabel() {
  // A label never takes the focus, whatever its tab order says.
  return std::make_unique<NativeControl>(*this, CreateChild(L"STATIC", SS_LEFT | SS_NOPREFIX, 0), kDefaultLabelSize,
                                         false);
}

std::unique_ptr<ImageViewerPeer> FormPeerImpl::CreateImageViewer() { return std::make_unique<ViewerControl>(*this); }

LRESULT CALLBACK FormProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* form = reinterpret_cast<FormPeerImpl*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!form || form->Window() != window) return ::DefWindowProcW(window, message, wParam, lParam);
  return Guarded([&] { return form->Handle(message, wParam, lParam); });
}

LRESULT CALLBACK ViewerProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* viewer = reinterpret_cast<ViewerControl*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!viewer || viewer->Window() != window) return ::DefWindowProcW(window, message, wParam, lParam);
  return Guarded([&] { return viewer->Handle(message, wParam, lParam); });
}

// ---- timer --------------------------------------------------------------------------------

// Windows rounds SetTimer's interval up to the system timer's period (15.6 ms unless a program
// asks for less, which since Windows 10 2004 no longer speeds up other programs' timers): 50 ms
// becomes 62.5. A high-resolution waitable timer keeps the interval; the message loop waits for
// it together with the messages. SetTimer stays as well, at the same interval, for the loops
// that are not ours (the error dialog's): its message fires the tick only when the waitable
// timer has come due and our loop has not seen it, and alone where the system refuses the
// high-resolution flag (before Windows 10 1803).
class TimerPeerImpl;
std::vector<TimerPeerImpl*>& WaitableTimers() {
  static std::vector<TimerPeerImpl*> timers;
  return timers;
}

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

class TimerPeerImpl : public TimerPeer {
 public:
  explicit TimerPeerImpl(std::function<void()> onTimer) : onTimer_(std::move(onTimer)) {
    RegisterClasses();
    // A message-only window of its own, so that the timer lives as long as this peer does.
    window_.Reset(::CreateWindowExW(0, kTimerClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, Instance(), nullptr));
    if (!window_) throw rtl::Exception(win32::LastErrorMessage("Creating the timer's window"));
    ::SetWindowLongPtrW(window_.Get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    waitable_.Reset(::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS));
    if (!waitable_) {
      static bool told = false;
      if (!told) {
        std::fprintf(stderr, "Lupinara: %s; the ticks follow the system timer's period\n",
                     win32::LastErrorMessage("Making a high-resolution timer").c_str());
        told = true;
      }
    }
  }
  ~TimerPeerImpl() override {
    Stop();
    ::SetWindowLongPtrW(window_.Get(), GWLP_USERDATA, 0);
  }

  void Start(int intervalMilliseconds) override {
    const int interval = std::max(intervalMilliseconds, 1);
    if (!::SetTimer(window_.Get(), kTimerId, static_cast<UINT>(interval), nullptr))
      throw rtl::Exception(win32::LastErrorMessage("Starting a timer"));
    if (!waitable_) return;
    // Negative: relative to now, in units of 100 ns.
    LARGE_INTEGER due{};
    due.QuadPart = -static_cast<LONGLONG>(interval) * 10000;
    if (!::SetWaitableTimerEx(waitable_.Get(), &due, interval, nullptr, nullptr, nullptr, 0))
      throw rtl::Exception(win32::LastErrorMessage("Starting a high-resolution timer"));
    auto& timers = WaitableTimers();
    if (std::find(timers.begin(), timers.end(), this) == timers.end()) timers.push_back(this);
  }

  void Stop() override {
    ::KillTimer(window_.Get(), kTimerId);
    if (waitable_) ::CancelWaitableTimer(waitable_.Get());
    auto& timers = WaitableTimers();
    timers.erase(std::remove(timers.begin(), timers.end(), this), timers.end());
  }

  HANDLE Waitable() const { return waitable_.Get(); }

  // The waitable timer came due (the loop's wait has already reset it), or the plain timer's
  // message arrived.
  void Fire() {
    // A tick that opens a dialog runs a loop of its own, which may dispatch the next tick's
    // message: the handler never runs inside itself.
    if (firing_) return;
    firing_ = true;
    const rtl::AtScopeExit done([this] { firing_ = false; });
    Guarded([this] {
      onTimer_();
      return LRESULT{0};
    });
  }

  void OnPlainTimer() {
    if (!waitable_ || ::WaitForSingleObject(waitable_.Get(), 0) == WAIT_OBJECT_0) Fire();
  }

 private:
  static constexpr UINT_PTR kTimerId = 1;
  std::function<void()> onTimer_;
  win32::Window window_;
  win32::KernelHandle waitable_;
  bool firing_ = false;
};

LRESULT CALLBACK TimerProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_TIMER) {
    if (auto* timer = reinterpret_cast<TimerPeerImpl*>(::GetWindowLongPtrW(window, GWLP_USERDATA))) timer->OnPlainTimer();
    return 0;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

// ---- application --------------------------------------------------------------------------

void DispatchOne(MSG& message) {
  // Tab, Shift+Tab, Space and Enter work on a form's controls as they do in a dialog.
  const HWND root = message.hwnd ? ::GetAncestor(message.hwnd, GA_ROOT) : nullptr;
  if (root) {
    const auto& forms = FormWindows();
    if (std::find(forms.begin(), forms.end(), root) != forms.end() && ::IsDialogMessageW(root, &message)) return;
  }
  ::TranslateMessage(&message);
  ::DispatchMessageW(&message);
}

HWND MainWindow() {
  const auto& forms = FormWindows();
  return forms.empty() ? nullptr : forms.front();
}

// Frees the memory of a shell call's result.
struct CoTaskMemory {
  wchar_t* text = nullptr;
  CoTaskMemory() = default;
  CoTaskMemory(const CoTaskMemory&) = delete;
  CoTaskMemory& operator=(const CoTaskMemory&) = delete;
  ~CoTaskMemory() { ::CoTaskMemFree(text); }
};

}  // namespace

std::unique_ptr<Platform> CreatePlatform() { return std::make_unique<Win32Platform>(); }

std::unique_ptr<FormPeer> Win32Platform::CreateFormPeer(std::function<void()> onCloseRequest) {
  return std::make_unique<FormPeerImpl>(std::move(onCloseRequest));
}

std::unique_ptr<TimerPeer> Win32Platform::CreateTimerPeer(std::function<void()> onTimer) {
  return std::make_unique<TimerPeerImpl>(std::move(onTimer));
}

ScreenMetrics Win32Platform::GetScreenMetrics() {
  const double scale = win32::PrimaryScale();
  const desktop::Size size = Desktop().DesktopSize();
  return {scale, static_cast<int>(std::lround(size.Width / scale)), static_cast<int>(std::lround(size.Height / scale))};
}

void Win32Platform::Initialize() {
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_STANDARD_CLASSES;
  ::InitCommonControlsEx(&controls);
  // The image codecs are COM objects; the one thread is a single-threaded apartment.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(com) && com != RPC_E_CHANGED_MODE) win32::Check(com, "Starting COM");
  RegisterClasses();
}

void Win32Platform::RunMessageLoop() {
  for (;;) {
    // Copied: a tick may start or stop timers.
    const std::vector<TimerPeerImpl*> timers = WaitableTimers();
    std::vector<HANDLE> handles;
    for (const TimerPeerImpl* timer : timers) handles.push_back(timer->Waitable());
    const DWORD count = static_cast<DWORD>(handles.size());
    // Timers come first: the wait reports the lowest signalled index, and the handles before
    // the messages.
    const DWORD woken = ::MsgWaitForMultipleObjectsEx(count, handles.data(), INFINITE, QS_ALLINPUT,
                                                      MWMO_INPUTAVAILABLE);
    if (woken == WAIT_FAILED) throw rtl::Exception(win32::LastErrorMessage("Waiting for messages"));
    if (woken < WAIT_OBJECT_0 + count) {
      const auto& running = WaitableTimers();
      TimerPeerImpl* timer = timers[woken - WAIT_OBJECT_0];
      if (std::find(running.begin(), running.end(), timer) != running.end()) timer->Fire();
    }
    // The messages that wait are dispatched after every tick, so that ticks longer than the
    // interval cannot keep the window from answering.
    MSG message{};
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) return;
      DispatchOne(message);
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
    DispatchOne(message);
  }
}

void Win32Platform::ShowErrorDialog(const std::string& message, std::function<void()> onClosed) {
  // Modal to the form; its own message loop goes on dispatching the timer and painting.
  ::MessageBoxW(MainWindow(), win32::Widen(message).c_str(), kTitle, MB_ICONERROR | MB_OK);
  onClosed();
}

void Win32Platform::ReportFatalError(const std::string& message) {
  std::fprintf(stderr, "Lupinara: %s\n", message.c_str());
  ::MessageBoxW(nullptr, win32::Widen(message).c_str(), kTitle, MB_ICONERROR | MB_OK | MB_TASKMODAL);
}

std::filesystem::path Win32Platform::ExecutableFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return std::filesystem::path(path).parent_path();
    }
    path.resize(path.size() * 2);
  }
}

std::filesystem::path Win32Platform::ApplicationDataFolder() {
  CoTaskMemory folder;
  if (FAILED(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder.text)) || !folder.text) return {};
  return std::filesystem::path(folder.text);
}

std::error_code Win32Platform::WriteAccess(const std::filesystem::path& path) {
  // Windows refuses to rename over a read-only file, but Wine does it: asked here, both keep it.
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    return std::make_error_code(std::errc::permission_denied);
  return {};
}

bool Win32Platform::IsLink(const std::filesystem::path& path) {
  // The standard library here sees through links. Symbolic links and junctions are reparse
  // points whose tag is a name surrogate; Wine shows a Unix link to a folder as a reparse point
  // without a tag. Other reparse points (cloud and deduplicated files) hold their own data.
  WIN32_FIND_DATAW found;
  const HANDLE first = ::FindFirstFileW(path.c_str(), &found);
  if (first == INVALID_HANDLE_VALUE) return false;
  const win32::FileSearch search(first);
  return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         (found.dwReserved0 == 0 || IsReparseTagNameSurrogate(found.dwReserved0));
}

}  // namespace framework::backend
