// The image viewer: a child window that paints its picture enlarged, with the same smoothing as
// on Linux at every display scale.
#include "win32/Win32Viewer.h"

#include <algorithm>
#include <cstdint>

#include "backend/Backend.h"

namespace framework::backend::win32 {

namespace {

using win32::GdiObject;
using win32::MemoryDC;
using win32::Painting;
using win32::Selection;

constexpr wchar_t kViewerClass[] = L"LupinaraViewer";

LRESULT CALLBACK ViewerProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The viewer's window class, registered as each viewer is made (again is harmless).
const wchar_t* RegisteredViewerClass() {
  WNDCLASSEXW viewer{};
  viewer.cbSize = sizeof viewer;
  viewer.lpfnWndProc = ViewerProcedure;
  viewer.hInstance = win32::Instance();
  viewer.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  viewer.lpszClassName = kViewerClass;
  win32::RegisterWindowClass(viewer);
  return kViewerClass;
}

class ViewerControl : public ImageViewerPeer, public Win32Control {
 public:
  explicit ViewerControl(Win32FormPeer& form)
      : Win32Control(form, form.CreateChild(RegisteredViewerClass(), 0, 0), SIZE{0, 0}, true) {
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
    enlargedCurrent_ = false;  // enlarged again when painted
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
    const ViewerPlan plan({picture_.width, picture_.height}, scale_, {client.right, client.bottom},
                          form_ ? form_->Scale() : 1.0);
    if (!plan.coversView) {
      POINT origin{0, 0};
      ::MapWindowPoints(Window(), form_ ? form_->Window() : nullptr, &origin, 1);
      if (form_) form_->PaintBackground(painting.Context(), painting.Area(), origin);
    }
    if (plan.visibleSize.Width <= 0 || plan.visibleSize.Height <= 0) return;
    // The same smoothing as on Linux, pixel for pixel, straight to the size shown in device
    // pixels at any display scale (4.42 times at 110 %, 9 at 225 %), and copied one to one: GDI's
    // smoothing stretch filters differently, on Windows and Wine alike, and costs more.
    Enlarge(plan.target.Width, plan.target.Height);
    // A failure throws, like the enlargement's own bitmap: the guard shows it, once while its
    // dialog is open, as it shows a tick's.
    const MemoryDC enlarged(::CreateCompatibleDC(painting.Context()));
    win32::Require(static_cast<bool>(enlarged), "Making a context for the viewer's picture");
    const Selection enlargedSelected(enlarged.Get(), enlarged_.Get());
    win32::Require(enlargedSelected.Succeeded(), "Selecting the viewer's picture");
    const desktop::Point from{plan.visibleAt.X - plan.at.X, plan.visibleAt.Y - plan.at.Y};
    ::BitBlt(painting.Context(), plan.visibleAt.X, plan.visibleAt.Y, plan.visibleSize.Width,
             plan.visibleSize.Height, enlarged.Get(), from.X, from.Y, SRCCOPY);
  }

  // Makes `enlarged_` the picture enlarged to `width` x `height` pixels, once for each picture
  // and size.
  void Enlarge(int width, int height) {
    const bool sameSize = enlarged_ && enlargedWidth_ == width && enlargedHeight_ == height;
    if (sameSize && enlargedCurrent_) return;
    if (!sameSize) {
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
    enlarger_.Enlarge(picture_.pixels.data(), picture_.width, picture_.height, enlargedPixels_, width,
                      height);
    enlargedCurrent_ = true;
  }

  // The picture last given, as given.
  Image picture_;
  double scale_ = 1;
  SmoothEnlarger enlarger_;
  GdiObject enlarged_;
  std::uint32_t* enlargedPixels_ = nullptr;
  int enlargedWidth_ = 0;
  int enlargedHeight_ = 0;
  bool enlargedCurrent_ = false;  // whether `enlarged_` holds the picture last given
};

LRESULT CALLBACK ViewerProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* viewer = reinterpret_cast<ViewerControl*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!viewer || viewer->Window() != window) return ::DefWindowProcW(window, message, wParam, lParam);
  return Guard([&] { return viewer->Handle(message, wParam, lParam); });
}

}  // namespace

std::unique_ptr<ImageViewerPeer> MakeViewerControl(Win32FormPeer& form) {
  return std::make_unique<ViewerControl>(form);
}

}  // namespace framework::backend::win32
