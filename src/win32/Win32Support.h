#pragma once

// Small owners of Win32 handles and the helpers that the Windows back end shares: text
// conversion, error messages and the display scale.
#include <windows.h>

#include <string>
#include <utility>

namespace framework::backend::win32 {

// Owns one handle and gives it back with `Release` when it goes, also when an error leaves
// the scope that made it.
template <class Handle, class Release>
class Owner {
 public:
  Owner() = default;
  explicit Owner(Handle handle) : handle_(handle) {}
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;
  Owner(Owner&& other) noexcept : handle_(std::exchange(other.handle_, Handle{})) {}
  Owner& operator=(Owner&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.handle_, Handle{}));
    return *this;
  }
  ~Owner() { Reset(); }

  Handle Get() const { return handle_; }
  explicit operator bool() const { return handle_ != Handle{}; }
  void Reset(Handle handle = Handle{}) {
    if (handle_ != Handle{}) Release{}(handle_);
    handle_ = handle;
  }

 private:
  Handle handle_{};
};

struct DeleteDCRelease {
  void operator()(HDC context) const { ::DeleteDC(context); }
};
struct DeleteObjectRelease {
  void operator()(HGDIOBJ object) const { ::DeleteObject(object); }
};
struct DestroyWindowRelease {
  void operator()(HWND window) const { ::DestroyWindow(window); }
};
struct CloseHandleRelease {
  void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
struct FindCloseRelease {
  void operator()(HANDLE search) const { ::FindClose(search); }
};

using MemoryDC = Owner<HDC, DeleteDCRelease>;
using GdiObject = Owner<HGDIOBJ, DeleteObjectRelease>;
using Window = Owner<HWND, DestroyWindowRelease>;
// A kernel object's handle (a waitable timer); null when there is none.
using KernelHandle = Owner<HANDLE, CloseHandleRelease>;
// A FindFirstFileW search. That call fails with INVALID_HANDLE_VALUE, not null: check before
// handing the result over.
using FileSearch = Owner<HANDLE, FindCloseRelease>;

// A window's context from GetDC, given back with ReleaseDC to the same window.
class WindowDC {
 public:
  explicit WindowDC(HWND window) : window_(window), context_(::GetDC(window)) {}
  WindowDC(const WindowDC&) = delete;
  WindowDC& operator=(const WindowDC&) = delete;
  ~WindowDC() {
    if (context_) ::ReleaseDC(window_, context_);
  }
  HDC Get() const { return context_; }

 private:
  HWND window_;
  HDC context_;
};

// Selects an object into a context and selects the previous one back when it goes, so that
// the object can be deleted afterwards.
class Selection {
 public:
  Selection(HDC context, HGDIOBJ object) : context_(context), previous_(::SelectObject(context, object)) {}
  Selection(const Selection&) = delete;
  Selection& operator=(const Selection&) = delete;
  ~Selection() {
    if (previous_ && previous_ != HGDI_ERROR) ::SelectObject(context_, previous_);
  }
  bool Succeeded() const { return previous_ && previous_ != HGDI_ERROR; }

 private:
  HDC context_;
  HGDIOBJ previous_;
};

// BeginPaint and EndPaint as one owner: the area is validated also when the painting throws,
// so that a failure does not come straight back as the next WM_PAINT.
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

// A COM interface pointer that calls Release when it goes.
template <class Interface>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() {
    if (pointer_) pointer_->Release();
  }
  Interface* operator->() const { return pointer_; }
  Interface* Get() const { return pointer_; }
  // For the out-parameter of a call that makes the object.
  Interface** Put() {
    if (pointer_) pointer_->Release();
    pointer_ = nullptr;
    return &pointer_;
  }

 private:
  Interface* pointer_ = nullptr;
};

// A 32-bit device-independent bitmap of `width` x `height`, rows top first, as the framework's
// pictures are laid out.
BITMAPINFO TopDownBitmapInfo(int width, int height);

std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& utf16);

// The system's own words for a Win32 error code, in UTF-8, with the code: "Access is denied.
// (error 0x00000005)".
std::string SystemMessage(DWORD code);
// "<what> failed: <the system's message for GetLastError()>".
std::string LastErrorMessage(const std::string& what);
// The same for an HRESULT.
std::string ResultMessage(const std::string& what, HRESULT result);
// Throws rtl::Exception with ResultMessage when `result` reports a failure.
void Check(HRESULT result, const char* what);
// Throws rtl::Exception with LastErrorMessage unless `succeeded`: for the calls that report
// failure by their result, as GDI's do.
void Require(bool succeeded, const char* what);

// An entry point of a system DLL, or null where this Windows lacks it. The DLL is loaded from
// System32 only, never from the program's folder, where a planted copy could wait (dwmapi,
// shcore and wtsapi32 are not among the KnownDLLs that the loader protects), and stays loaded for
// the process's life.
template <class Function>
Function SystemFunction(const wchar_t* library, const char* name) {
  HMODULE handle = ::GetModuleHandleW(library);
  if (!handle) handle = ::LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!handle) return nullptr;
  // Through void(*)(): the one function pointer type that any other may be cast from cleanly.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(handle, name)));
}

HINSTANCE Instance();
// Registers a window class of this program; one that is registered already is left as it is.
void RegisterWindowClass(const WNDCLASSEXW& windowClass);

// `units` framework units in device pixels at `scale`, rounded to the nearest.
int ToPixels(double units, double scale);
// Device pixels per framework unit: the scale of the monitor that `window` is on, or of the
// primary monitor for a null window.
double ScaleOf(HWND window);
double PrimaryScale();
// The window rectangle for a client area of `width` x `height` device pixels at `window`'s scale.
RECT WindowRectForClient(HWND window, int width, int height);

}  // namespace framework::backend::win32
