#pragma once

// Before windows.h, which defines some of the desktop calls' names as macros.
#include "backend/Backend.h"
#include "desktop/Desktop.h"
#include "framework/Framework.h"

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rtl/Rtl.h"
#include "win32/Win32Support.h"

namespace framework::backend::win32 {

class Win32FormPeer;
class TimerList;
class HeldMoves;
class HotKeyChords;

// Sent by the platform to each form's window when a window takes the foreground; the lParam is
// that window.
constexpr UINT kForegroundChangedMessage = WM_APP + 1;

// The forms' windows, which the platform owns and each form peer joins while it lives: the
// message loop gives them the dialog keys, and the first is the main window, the error dialog's
// owner.
class FormWindowList {
 public:
  void Add(HWND window) { windows_.push_back(window); }
  void Remove(HWND window);
  bool Contains(HWND window) const;
  HWND Main() const { return windows_.empty() ? nullptr : windows_.front(); }
  const std::vector<HWND>& All() const { return windows_; }

  // The control that had the keyboard when the program's own dialog opened: it gets it back
  // whenever its form is activated, until the next key or click, another program's window in the
  // foreground or the form hidden. Under a window manager the form may be activated more than
  // once as the dialog goes away, each time with the keyboard given to the form's window itself.
  HWND focusAfterDialog = nullptr;

 private:
  std::vector<HWND> windows_;
};

// Tells the forms when a window takes the foreground (kForegroundChangedMessage), while it lives.
class ForegroundWatch {
 public:
  explicit ForegroundWatch(std::shared_ptr<FormWindowList> forms);
  ~ForegroundWatch();
  ForegroundWatch(const ForegroundWatch&) = delete;
  ForegroundWatch& operator=(const ForegroundWatch&) = delete;

 private:
  std::shared_ptr<FormWindowList> forms_;
  HWINEVENTHOOK hook_ = nullptr;
};

// A control's child window on a form: its bounds in framework units, placed at the form's scale.
class Win32Control {
 public:
  Win32Control(Win32FormPeer& form, win32::Window window, SIZE defaultSize, bool canFocus);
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
  Win32FormPeer* form_;

 private:
  win32::Window window_;
  SIZE defaultSize_;
  bool canFocus_;
  int x_ = 0, y_ = 0, width_ = -1, height_ = -1;
};

// The form: a top-level window whose controls are native child windows (BUTTON, EDIT, STATIC)
// or, for the image viewer, a child that paints its picture.
class Win32FormPeer : public FormPeer {
 public:
  // `timers` hear from the window when the session is locked or disconnected.
  // `moves` holds the window's moves during a tick; `chordKeys` are taken as hot keys with Ctrl+Alt,
  // and `chords` gets the chords that arrive so.
  Win32FormPeer(std::shared_ptr<FormWindowList> windows, std::shared_ptr<TimerList> timers,
                std::shared_ptr<HeldMoves> moves, const desktop::WindowChordKeys& chordKeys,
                std::shared_ptr<HotKeyChords> chords, std::function<void()> onCloseRequest);
  ~Win32FormPeer() override;

  void SetCaption(const std::string& caption) override;
  void SetBorderless(bool borderless) override;
  void SetStayOnTop(bool stayOnTop) override;
  void SetFill(const TFill& fill) override;
  void SetClientSize(int width, int height) override;
  void MoveTo(int left, int top) override;
  void CentreOnScreen() override;
  void Show() override;
  void Hide() override;
  void SetOnShowRequest(std::function<void()> onShowRequest) override {
    onShowRequest_ = std::move(onShowRequest);
  }
  void SetTabOrder(const std::vector<ControlPeer*>& controls) override;

  std::unique_ptr<ControlPeer> CreateButton(std::function<void()> onClick) override;
  std::unique_ptr<ControlPeer> CreateEdit() override;
  std::unique_ptr<ControlPeer> CreateLabel() override;
  std::unique_ptr<ImageViewerPeer> CreateImageViewer() override;

  HWND Window() const { return window_.Get(); }
  // The form's units in device pixels: the primary monitor's scale, wherever the window stands,
  // as for its position, which comes from the pointer in the primary monitor's units.
  double Scale() const { return win32::PrimaryScale(); }
  HFONT Font() const { return static_cast<HFONT>(font_.Get()); }

  // A child window for a control, in the form's font, with the next control identifier.
  win32::Window CreateChild(const wchar_t* windowClass, DWORD style, DWORD exStyle);
  void Adopt(Win32Control* control) { controls_.push_back(control); }
  void Forget(Win32Control* control);

  // Paints the form's fill over `area` of a child whose top-left is `origin` in the form.
  void PaintBackground(HDC context, const RECT& area, POINT origin) const;

  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);

 private:
  // The magnifier's hot keys, each taken while it is wanted: the show chord while the window is
  // hidden, the close and hide chords while a more privileged program has the foreground.
  struct HotKey {
    int id;
    UINT key;
    bool taken = false;
    rtl::SaidOnce refusal{};
  };
  void ApplyHotKeys();
  void OnHotKey(int id);
  void OnForegroundChanged(HWND foreground);
  // AltGr+letter, taken by a Ctrl+Alt hot key, typed again for the program that has the keyboard.
  void RetypeForTheLayout(const HotKey& hotKey);
  DWORD Style() const { return (borderless_ ? WS_POPUP : WS_OVERLAPPEDWINDOW) | WS_CLIPCHILDREN; }
  void ApplyClientSize();
  // The controls' font at the window's scale, remade when the scale changes.
  void UpdateFont();
  Win32Control* ControlOf(ControlPeer* peer) const;

  void OnSessionChange(WPARAM change);

  std::shared_ptr<FormWindowList> windows_;
  std::shared_ptr<TimerList> timers_;
  std::shared_ptr<HeldMoves> moves_;
  std::shared_ptr<HotKeyChords> chords_;
  std::function<void()> onCloseRequest_;
  std::function<void()> onShowRequest_;
  win32::Window window_;
  bool sessionWatched_ = false;
  HotKey showHotKey_;
  HotKey quitHotKey_;
  HotKey hideHotKey_;
  bool hidden_ = false;
  bool privilegedForeground_ = false;
  // Between a letter typed again and its passing through the system, no hot key is taken.
  bool retyping_ = false;
  bool handlingShowHotKey_ = false;
  bool stayOnTop_ = false;
  rtl::SaidOnce fontRefusal_;
  TFill fill_;
  win32::GdiObject font_;
  std::vector<Win32Control*> controls_;
  int clientWidth_ = 0, clientHeight_ = 0;
  bool borderless_ = false;
  // Child window identifiers start above IDOK and IDCANCEL, which the dialog manager sends for
  // Enter and Escape when no button has the focus.
  static constexpr int kFirstControlId = 100;
  int nextId_ = kFirstControlId;
};

}  // namespace framework::backend::win32
