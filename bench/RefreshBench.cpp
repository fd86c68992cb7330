// One refresh of the magnifier and its steps, timed on a real X display: the window is the real
// TForm1 built from its description on Qt's xcb platform, the desktop the real X11 one.
//
// The CPU column is the whole process (Qt's smooth scaling runs on worker threads too). When
// LUPINARA_BENCH_XSERVER_PID names the X server's process, the counter server_us gives the
// server's CPU per iteration as well, so that a step that moves work into the server shows.
//
// Run it under tests/x11/run-under-xvfb.sh or on any X display; bench/run-bench.sh does both.

// Xlib last: its macros (None, Bool, Status) break the headers of Qt, Google Benchmark and the
// framework.
#include <benchmark/benchmark.h>
#include <dirent.h>

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QWidget>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "LinuxPlatform.h"
#include "Unit1.h"
#include "backend/Backend.h"
#include "desktop/Desktop.h"
#include "device/DeviceBitmap.h"
#include "framework/Framework.h"
#include "rtl/Rtl.h"

#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include "x11/X11DesktopSource.h"

namespace {

using desktop::Point;
using desktop::Size;

constexpr Size kBlock{200, 50};

// --- The X server's CPU -------------------------------------------------------------------------

// CPU nanoseconds of all threads of `pid` (/proc/PID/task/*/schedstat), or nothing.
std::optional<long long> ProcessCpuNanoseconds(long pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return std::nullopt;
  long long total = 0;
  bool any = false;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream stat(tasks + "/" + entry->d_name + "/schedstat");
    long long onCpu = 0;
    if (stat >> onCpu) {
      total += onCpu;
      any = true;
    }
  }
  closedir(dir);
  return any ? std::optional(total) : std::nullopt;
}

long ServerPid() {
  const char* pid = std::getenv("LUPINARA_BENCH_XSERVER_PID");
  return pid ? std::atol(pid) : 0;
}

// Counts the viewer's repaints, to show that a hand-over really repainted: Qt's paint events of
// the viewer widget, and the frames that the desktop presented into its window.
class PaintCounter : public QObject {
 public:
  long paints = 0;
  QObject* viewer = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && watched == viewer) ++paints;
    return false;
  }
};
PaintCounter* paintCounter = nullptr;

// Counts the pictures that the presenter puts into the viewer's window as repaints.
class CountingPresenter : public desktop::WindowPresenter {
 public:
  explicit CountingPresenter(desktop::WindowPresenter& real) : real_(real) {}
  std::uintptr_t CreateFrame(Point at, Size size, const Identity& identity) override {
    return real_.CreateFrame(at, size, identity);
  }
  void DestroyFrame(std::uintptr_t frame) override { real_.DestroyFrame(frame); }
  void SetFrameTitle(std::uintptr_t frame, const std::string& title) override {
    real_.SetFrameTitle(frame, title);
  }
  void ResizeFrame(std::uintptr_t frame, Size size) override { real_.ResizeFrame(frame, size); }
  void ShowFrame(std::uintptr_t frame) override { real_.ShowFrame(frame); }
  void HideFrame(std::uintptr_t frame) override { real_.HideFrame(frame); }
  void FocusWhenShown(std::uintptr_t window) override { real_.FocusWhenShown(window); }
  void KeepFramesBelow(std::uintptr_t window) override { real_.KeepFramesBelow(window); }
  void FocusAfterClosed(std::uintptr_t dialog, std::uintptr_t window) override {
    real_.FocusAfterClosed(dialog, window);
  }
  void PlaceWindow(std::uintptr_t frame, Point at) override { real_.PlaceWindow(frame, at); }
  void BeginBatch() override { real_.BeginBatch(); }
  void EndBatch() override { real_.EndBatch(); }
  std::uint32_t* FrameBuffer(Size size) override { return real_.FrameBuffer(size); }
  bool PresentFrame(std::uintptr_t window, Size size) override {
    const bool presented = real_.PresentFrame(window, size);
    if (presented && paintCounter) ++paintCounter->paints;
    return presented;
  }

 private:
  desktop::WindowPresenter& real_;
};

// The program's X display, whose presenter counts.
class CountingDisplay : public framework::backend::X11WindowDisplay {
 public:
  desktop::WindowPresenter* Presenter() override {
    desktop::WindowPresenter* real = X11WindowDisplay::Presenter();
    if (real && !presenter_) presenter_.emplace(*real);
    return real ? &*presenter_ : nullptr;
  }

 private:
  std::optional<CountingPresenter> presenter_;
};

// Every benchmark reports the same two counters (the CSV output wants one set of columns):
// server_us, the X server's CPU per iteration, when LUPINARA_BENCH_XSERVER_PID names it; paints,
// the viewer's repaints per iteration.
class Counters {
 public:
  explicit Counters(benchmark::State& state)
      : state_(state), server_(Server()), paints_(paintCounter->paints) {}
  Counters(const Counters&) = delete;
  ~Counters() {
    if (state_.iterations() == 0) return;
    const auto server = Server();
    if (ServerPid() > 0)
      state_.counters["server_us"] =
          benchmark::Counter(server && server_ ? static_cast<double>(*server - *server_) / 1e3 : 0,
                             benchmark::Counter::kAvgIterations);
    state_.counters["paints"] = benchmark::Counter(static_cast<double>(paintCounter->paints - paints_),
                                                   benchmark::Counter::kAvgIterations);
  }

 private:
  static std::optional<long long> Server() {
    const long pid = ServerPid();
    return pid > 0 ? ProcessCpuNanoseconds(pid) : std::nullopt;
  }
  benchmark::State& state_;
  std::optional<long long> server_;
  long paints_;
};

// --- The display ----------------------------------------------------------------------------------

// Waits until the server has handled everything Qt sent, so that the server's share of a step
// falls inside the step.
void SyncQt() {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11) return;
  xcb_connection_t* connection = x11->connection();
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

// The driver's own connection, which moves the pointer between ticks as a user would.
struct Driver {
  Display* display = nullptr;
  int width = 0, height = 0;
  void Warp(int x, int y) const {
    XWarpPointer(display, 0, DefaultRootWindow(display), 0, 0, 0, 0, x, y);
    XSync(display, False);
  }
} driver;

// A point near the middle of the screen where the block lies wholly on it; `step` varies it.
Point Somewhere(long step) {
  const int x = driver.width / 2 - 300 + static_cast<int>(step % 37) * 7;
  const int y = driver.height / 2 - 150 + static_cast<int>(step % 23) * 5;
  return {x, y};
}

desktop::PixelSurface Surface(std::vector<std::uint8_t>& bits) {
  const int stride = (kBlock.Width * 3 + 3) & ~3;
  bits.assign(std::size_t(stride) * kBlock.Height, 0);
  return {bits.data(), kBlock.Width, kBlock.Height, stride};
}

// --- The screen copy ------------------------------------------------------------------------------

// The X11 parts on a connection of their own, and the desktop that the framework sees over them.
struct OwnDesktop : desktop::x11::X11Parts, desktop::x11::X11DesktopSource {
  explicit OwnDesktop(desktop::x11::SharedMemory sharedMemory)
      : X11Parts(sharedMemory), X11DesktopSource(static_cast<X11Parts&>(*this)) {}
};

std::unique_ptr<desktop::DesktopSource> MakeDesktop(bool shared) {
  using desktop::x11::SharedMemory;
  return std::make_unique<OwnDesktop>(shared ? SharedMemory::On : SharedMemory::Off);
}

void CopyBlock(benchmark::State& state, bool shared) {
  // Made once: Google Benchmark calls a benchmark several times while it settles the count.
  static const auto sharedSource = MakeDesktop(true);
  static const auto plainSource = MakeDesktop(false);
  desktop::DesktopSource* source = shared ? sharedSource.get() : plainSource.get();
  std::vector<std::uint8_t> bits;
  const desktop::PixelSurface target = Surface(bits);
  long step = 0;
  const Counters counters(state);
  for (auto _ : state) {
    if (!source->CopyBlock(Somewhere(step++), target, {0, 0}, kBlock).Done()) {
      state.SkipWithError("the copy failed");
      break;
    }
    benchmark::DoNotOptimize(bits.data());
  }
}
void BM_CopyShared(benchmark::State& state) { CopyBlock(state, true); }
void BM_CopyPlain(benchmark::State& state) { CopyBlock(state, false); }

// As the refresh copies: BitBlt from the desktop's context into the capture bitmap's canvas.
void BM_CopyBitBlt(benchmark::State& state) {
  device::TBitmap bitmap;
  bitmap.PixelFormat = device::TPixelFormat::pf24bit;
  bitmap.Width = kBlock.Width;
  bitmap.Height = kBlock.Height;
  const desktop::HWND window = desktop::GetDesktopWindow();
  long step = 0;
  const Counters counters(state);
  for (auto _ : state) {
    const desktop::HDC screen = desktop::GetWindowDC(window);
    const Point from = Somewhere(step++);
    desktop::BitBlt(bitmap.Canvas->Handle(), 0, 0, framework::Screen.Width(), framework::Screen.Height(),
                    screen, from.X, from.Y, desktop::SRCCOPY);
    desktop::ReleaseDC(window, screen);
  }
}

// --- BMP write and decode -------------------------------------------------------------------------

// A capture bitmap holding a real block of the screen.
std::unique_ptr<device::TBitmap> CapturedBitmap(long where = 0) {
  auto bitmap = std::make_unique<device::TBitmap>();
  bitmap->PixelFormat = device::TPixelFormat::pf24bit;
  bitmap->Width = kBlock.Width;
  bitmap->Height = kBlock.Height;
  desktop::Source().CopyBlock(Somewhere(where), bitmap->Surface(), {0, 0}, kBlock);
  return bitmap;
}

void BM_SaveToStream(benchmark::State& state) {
  const auto bitmap = CapturedBitmap();
  const Counters counters(state);
  for (auto _ : state) {
    rtl::TMemoryStream stream;
    bitmap->SaveToStream(stream);
    benchmark::DoNotOptimize(stream.Memory().data());
  }
}

// The viewer's smoothing: the captured block, `factor` times as wide and high (four at 100 %,
// 4.4 at 110 %, eight at 200 % on Windows).
void BM_Enlarge(benchmark::State& state, double factor) {
  std::vector<std::uint32_t> block(static_cast<std::size_t>(kBlock.Width) * kBlock.Height);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint32_t>(i * 2654435761u);
  const Size enlargedSize{static_cast<int>(std::lround(kBlock.Width * factor)),
                          static_cast<int>(std::lround(kBlock.Height * factor))};
  std::vector<std::uint32_t> enlarged(static_cast<std::size_t>(enlargedSize.Width) * enlargedSize.Height);
  framework::backend::SmoothEnlarger enlarger;
  const Counters counters(state);
  for (auto _ : state) {
    enlarger.Enlarge(block.data(), kBlock.Width, kBlock.Height, enlarged.data(), enlargedSize.Width,
                     enlargedSize.Height);
    benchmark::DoNotOptimize(enlarged.data());
  }
}

void BM_LoadFromStream(benchmark::State& state) {
  rtl::TMemoryStream stream;
  CapturedBitmap()->SaveToStream(stream);
  const Counters counters(state);
  for (auto _ : state) {
    framework::TBitmap bitmap;
    stream.Position = 0;
    bitmap.LoadFromStream(stream);
    benchmark::DoNotOptimize(bitmap.Image().pixels.data());
  }
}

// --- The viewer and the whole tick ----------------------------------------------------------------

// The decoded picture handed to the viewer, and the repaint that it causes on the real window.
// Two pictures taken turn about, as with the pointer moving: the viewer leaves a repeated picture
// alone, which the second row measures.
void HandOver(benchmark::State& state, bool changing) {
  framework::TBitmap decoded[2];
  for (long i = 0; i < 2; ++i) {
    rtl::TMemoryStream stream;
    CapturedBitmap(i)->SaveToStream(stream);
    stream.Position = 0;
    decoded[i].LoadFromStream(stream);
  }
  const Counters counters(state);
  long step = 0;
  for (auto _ : state) {
    Form1->ImageViewer1->Bitmap->Assign(decoded[changing ? step++ % 2 : 0]);
    framework::Application.Platform().ProcessMessages();
    SyncQt();
  }
}
void BM_HandOver(benchmark::State& state) { HandOver(state, true); }
void BM_HandOverRepeated(benchmark::State& state) { HandOver(state, false); }

// zoom(): the three working objects made, the copy, the BMP write and decode, and the hand-over.
// The tick sets the block's place, so here the block stays where the last tick put it: the
// picture repeats and is not repainted (the Tick row has the repaint).
void BM_Refresh(benchmark::State& state) {
  const Counters counters(state);
  for (auto _ : state) {
    Form1->zoom(Form1);
    framework::Application.Platform().ProcessMessages();
    SyncQt();
  }
}

// What the timer runs twenty times a second: pointer, texts, the window's move, the refresh and
// the chords; with the repaint and the move carried out by the server. Between ticks the pointer
// moves and some milliseconds pass, as between real ticks (the key map is read afresh after 5 ms).
void BM_Tick(benchmark::State& state) {
  long step = 0;
  const Counters counters(state);
  for (auto _ : state) {
    state.PauseTiming();
    const Point at = Somewhere(step++);
    driver.Warp(at.X, at.Y);
    std::this_thread::sleep_for(std::chrono::milliseconds(6));
    state.ResumeTiming();
    Form1->Timer1Timer(Form1->Timer1);
    framework::Application.Platform().ProcessMessages();
    SyncQt();
  }
}

// The tick's parts apart from the refresh, to show where the rest of it goes.

// Screen.MousePos and Screen.MousePixelPos, as the tick asks for both.
void BM_TickPointer(benchmark::State& state) {
  const Counters counters(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(framework::Screen.MousePos());
    benchmark::DoNotOptimize(framework::Screen.MousePixelPos());
  }
}

// The two coordinate texts, changed every tick, and the repaint that they ask for.
void BM_TickTexts(benchmark::State& state) {
  long step = 0;
  const Counters counters(state);
  for (auto _ : state) {
    const Point at = Somewhere(step++);
    Form1->Edit1->Text = rtl::FloatToStr(at.X);
    Form1->Edit2->Text = rtl::FloatToStr(at.Y);
    framework::Application.Platform().ProcessMessages();
    SyncQt();
  }
}

// Left, then Top, as the tick sets them, with what the window system does about it.
void BM_TickMove(benchmark::State& state) {
  long step = 0;
  const Counters counters(state);
  for (auto _ : state) {
    const Point at = Somewhere(step++);
    Form1->Left = at.X + 85;
    Form1->Top = at.Y + 45;
    framework::Application.Platform().ProcessMessages();
    SyncQt();
  }
}

// The chord test's key state, read afresh as in every real tick.
void BM_TickKeys(benchmark::State& state) {
  const Counters counters(state);
  for (auto _ : state) {
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(6));
    state.ResumeTiming();
    benchmark::DoNotOptimize(desktop::GetKeyState(desktop::VK_CONTROL) < 0 &&
                             desktop::GetKeyState(desktop::VK_MENU) < 0);
  }
}

// The pointer move that BM_Refresh and BM_Tick make between iterations; their server_us includes it.
void BM_PointerWarp(benchmark::State& state) {
  long step = 0;
  const Counters counters(state);
  for (auto _ : state) {
    const Point at = Somewhere(step++);
    driver.Warp(at.X, at.Y);
  }
}

BENCHMARK(BM_CopyShared)->Name("Copy200x50/MIT-SHM")->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyPlain)->Name("Copy200x50/XGetImage")->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyBitBlt)->Name("Copy200x50/BitBlt")->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveToStream)
    ->Name("BmpWrite/SaveToStream")
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadFromStream)
    ->Name("BmpDecode/LoadFromStream")
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Enlarge, x4, 4.0)
    ->Name("Enlarge/200x50 x4")
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Enlarge, x4_4, 4.4)
    ->Name("Enlarge/200x50 x4.4")
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Enlarge, x8, 8.0)
    ->Name("Enlarge/200x50 x8")
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HandOver)
    ->Name("HandOver/Assign+repaint")
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HandOverRepeated)
    ->Name("HandOver/same picture again")
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Refresh)
    ->Name("Refresh/zoom of the same block")
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);
// A fixed count where iterations sleep: Google Benchmark would run them until 0.5 s of CPU.
BENCHMARK(BM_Tick)
    ->Name("Tick/Timer1Timer")
    ->Iterations(400)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickPointer)->Name("TickPart/MousePos")->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickTexts)->Name("TickPart/EditTexts")->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickMove)->Name("TickPart/WindowMove")->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickKeys)
    ->Name("TickPart/KeyState")
    ->Iterations(400)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PointerWarp)->Name("Driver/PointerWarp")->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  try {
    framework::Application.UsePlatform(
        std::make_unique<framework::backend::qt::QtPlatform>(std::make_unique<CountingDisplay>()));
    framework::Application.Initialize();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "lupinara_bench: %s\n", error.what());
    return 1;
  }
  driver.display = XOpenDisplay(nullptr);
  if (!driver.display) {
    std::fputs("lupinara_bench: cannot open the X display\n", stderr);
    return 1;
  }
  driver.width = DisplayWidth(driver.display, DefaultScreen(driver.display));
  driver.height = DisplayHeight(driver.display, DefaultScreen(driver.display));
  driver.Warp(driver.width / 2, driver.height / 2);

  framework::Application.BuildForm(Form1);
  // The benchmark calls the tick itself; the form's own timer would add ticks in between. A
  // description property switches it off as the form's description would.
  framework::HandlerTable none;
  Form1->Timer1->ApplyProperty({"Enabled", "False", 0}, none);
  Form1->Timer1->Loaded();

  PaintCounter counter;
  paintCounter = &counter;
  for (QWidget* widget : QApplication::allWidgets()) {
    // The viewer is the form's only child as large as the picture shown 4x.
    if (!widget->isWindow() && widget->width() == 800 && widget->height() == 200) counter.viewer = widget;
  }
  qApp->installEventFilter(&counter);

  Form1->Show();
  // Let the window be mapped and painted once before anything is timed.
  const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (std::chrono::steady_clock::now() < settle) {
    framework::Application.Platform().ProcessMessages();
    SyncQt();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!counter.viewer) std::fputs("lupinara_bench: the viewer widget was not found; paints stay 0\n", stderr);

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  qApp->removeEventFilter(&counter);
  framework::Application.DestroyForms();
  XCloseDisplay(driver.display);
  return 0;
}
