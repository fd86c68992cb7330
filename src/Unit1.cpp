#include "Unit1.h"

#include <memory>

#include "device/DeviceBitmap.h"
#include "rtl/Rtl.h"

using namespace framework;
using namespace desktop;

TForm1* Form1 = nullptr;

namespace {

// The block that the refresh copies: 200 × 50 device pixels whose top-left lies 40 left of and
// 20 above the pointer, so that the pointer's hot spot is capture pixel (40, 20).
constexpr Size CaptureSize{200, 50};
constexpr Point CaptureOffset{40, 20};
// The window sits 85 right of and 45 below the pointer: below the block it magnifies.
constexpr Point WindowOffset{85, 45};
constexpr int ClientWidthAtRun = 790;
constexpr int ClientHeightAtRun = 185;

constexpr Point SnapshotSource{400, 300};
constexpr Size SnapshotSize{200, 100};
constexpr const char* SnapshotFramework = "pf24bitFMXBITMAP.png";
constexpr const char* SnapshotDevice = "pf24bitVCLBITMAP.png";

// The refresh's working objects: made by syokika, freed by endSyori.
std::unique_ptr<device::TBitmap> CaptureBitmap;
std::unique_ptr<framework::TBitmap> DisplayBitmap;
std::unique_ptr<rtl::TMemoryStream> TransferStream;
Point CopyDestination;
// Written by the tick, read by the refresh in the same tick.
Point CaptureOrigin;

// Copies the desktop block at `source` into `into` at `destination`; `into` has the block's size.
void CopyScreen(device::TBitmap& into, Point destination, Point source) {
  const HWND desktopWindow = GetDesktopWindow();
  const HDC screenContext = GetWindowDC(desktopWindow);
  const rtl::AtScopeExit release([&] { ReleaseDC(desktopWindow, screenContext); });
  const HDC D = into.Canvas->Handle();
  // The extent is the whole screen; the copy is clipped to the capture bitmap.
  BitBlt(D, destination.X, destination.Y, Screen.Width(), Screen.Height(), screenContext, source.X, source.Y,
         SRCCOPY);
}

}  // namespace

TForm1::TForm1(TComponent* Owner) : TForm(Owner, "TForm1", Unit1Description) {
  PublishField("Button1", Button1);
  PublishField("ImageViewer1", ImageViewer1);
  PublishField("Edit1", Edit1);
  PublishField("Edit2", Edit2);
  PublishField("Timer1", Timer1);
  PublishField("Label1", Label1);
  PublishMethod("Button1Click", &TForm1::Button1Click);
  PublishMethod("Timer1Timer", &TForm1::Timer1Timer);
  PublishMethod("zoom", &TForm1::zoom);
  PublishMethod("syokika", &TForm1::syokika);
  PublishMethod("endSyori", &TForm1::endSyori);
  PublishMethod("FormCreate", &TForm1::FormCreate);
  PublishMethod("FormCloseQuery", &TForm1::FormCloseQuery);
}

void TForm1::FormCreate(TObject*) {
  Form1->ClientWidth = ClientWidthAtRun;
  Form1->ClientHeight = ClientHeightAtRun;
}

void TForm1::FormCloseQuery(TObject*, bool&) {}

void TForm1::Timer1Timer(TObject*) {
  // One reading of the pointer gives its position in framework units (for the window and the
  // boxes) and in device pixels: the block is taken at the device pixels, so that the pointer's
  // hot spot is capture pixel (40, 20) at every display scale.
  const Point pointerPixel = Screen.MousePixelPos();
  const TPointF P = Screen.UnitsOf(pointerPixel);
  const int PX = static_cast<int>(P.X);
  const int PY = static_cast<int>(P.Y);
  CaptureOrigin = {pointerPixel.X - CaptureOffset.X, pointerPixel.Y - CaptureOffset.Y};
  Edit1->Text = rtl::FloatToStr(P.X);
  Edit2->Text = rtl::FloatToStr(P.Y);
  Form1->Left = PX + WindowOffset.X;
  Form1->Top = PY + WindowOffset.Y;
  zoom(Form1);
  if (GetKeyState(VK_CONTROL) < 0 && GetKeyState(VK_MENU) < 0) {
    if (GetKeyState(ChordKeys.close) < 0) Form1->Close();
    if (GetKeyState(ChordKeys.hide) < 0) Form1->Hide();
    if (GetKeyState(ChordKeys.show) < 0) Form1->Show();
  }
}

void TForm1::syokika(TObject*) {
  CaptureBitmap = std::make_unique<device::TBitmap>();
  CaptureBitmap->PixelFormat = device::TPixelFormat::pf24bit;
  DisplayBitmap = std::make_unique<framework::TBitmap>();
  TransferStream = std::make_unique<rtl::TMemoryStream>();
  CaptureBitmap->Width = CaptureSize.Width;
  CaptureBitmap->Height = CaptureSize.Height;
  CopyDestination = {0, 0};
}

void TForm1::zoom(TObject*) {
  syokika(this);
  const rtl::AtScopeExit tearDown([this] { endSyori(this); });
  CopyScreen(*CaptureBitmap, CopyDestination, CaptureOrigin);
  CaptureBitmap->SaveToStream(*TransferStream);
  TransferStream->Position = 0;
  DisplayBitmap->LoadFromStream(*TransferStream);
  ImageViewer1->Bitmap->Assign(*DisplayBitmap);
}

void TForm1::endSyori(TObject*) {
  CaptureBitmap.reset();
  DisplayBitmap.reset();
  TransferStream.reset();
}

void TForm1::Button1Click(TObject*) {
  // Objects of its own, apart from the refresh's.
  auto captureBitmap = std::make_unique<device::TBitmap>();
  captureBitmap->PixelFormat = device::TPixelFormat::pf24bit;
  auto displayBitmap = std::make_unique<framework::TBitmap>();
  auto transferStream = std::make_unique<rtl::TMemoryStream>();
  captureBitmap->Width = SnapshotSize.Width;
  captureBitmap->Height = SnapshotSize.Height;
  CopyScreen(*captureBitmap, {0, 0}, SnapshotSource);
  captureBitmap->SaveToStream(*transferStream);
  transferStream->Position = 0;
  displayBitmap->LoadFromStream(*transferStream);
  displayBitmap->SaveToFile(SnapshotFramework);
  captureBitmap->SaveToFile(SnapshotDevice);
  ImageViewer1->Bitmap->Assign(*displayBitmap);
  captureBitmap.reset();
  displayBitmap.reset();
  transferStream.reset();
}
