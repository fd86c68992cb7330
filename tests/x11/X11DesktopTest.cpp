// The X11 desktop against a real X server (run-under-xvfb.sh): block copies of a known pattern on
// the root window, the pointer after a warp, keys pressed through XTest under several keyboard
// layouts, and what happens when a request fails or the server goes away.

// GoogleTest first: Xlib's macros (None, Bool, Status) would break its templates.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "KeyboardLayouts.h"
#include "XClient.h"
#include "desktop/Desktop.h"
#include "rtl/Rtl.h"
#include "x11/X11DesktopSource.h"

namespace {

using desktop::Point;
using desktop::Size;

struct Rgb {
  int red, green, blue;
};

// Neighbouring pixels differ by far more than a 16-bit screen rounds away, in every channel, so
// a block shifted by one pixel or with swapped channels cannot pass.
Rgb Pattern(int x, int y) { return {(x * 67 + 13) & 0xff, (y * 43 + 7) & 0xff, ((x + y) * 29 + 50) & 0xff}; }

int Bits(unsigned long mask) { return std::popcount(mask); }

unsigned long Encode(int value, unsigned long mask) {
  const int bits = Bits(mask);
  const unsigned long scaled = bits >= 8 ? static_cast<unsigned long>(value) << (bits - 8)
                                         : static_cast<unsigned long>(value) >> (8 - bits);
  return (scaled << std::countr_zero(mask)) & mask;
}

// The test's own connection, which paints the pattern on the root window's background once and
// then moves the pointer and presses keys.
class TestScreen {
 public:
  static TestScreen& Get() {
    static TestScreen screen;
    return screen;
  }

  Display* display() const { return display_.get(); }
  Window root() const { return DefaultRootWindow(display_.get()); }
  int width = 0;
  int height = 0;
  // How far a channel may be from the pattern after the server stored it with fewer bits.
  int tolerance = 0;

 private:
  TestScreen() : display_(XOpenDisplay(nullptr)) {
    if (!display_) {
      std::fputs("no X display: run this test under tests/x11/run-under-xvfb.sh\n", stderr);
      std::exit(1);
    }
    Display* display = display_.get();
    const int screen = DefaultScreen(display);
    width = DisplayWidth(display, screen);
    height = DisplayHeight(display, screen);
    Visual* visual = DefaultVisual(display, screen);
    const int depth = DefaultDepth(display, screen);
    const int fewestBits =
        std::min({Bits(visual->red_mask), Bits(visual->green_mask), Bits(visual->blue_mask)});
    tolerance = fewestBits >= 8 ? 0 : 1 << (8 - fewestBits);

    const auto w = static_cast<unsigned>(width);
    const auto h = static_cast<unsigned>(height);
    XImage* image =
        XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr, w, h, 32, 0);
    image->data = static_cast<char*>(std::calloc(std::size_t(image->bytes_per_line), height));
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const Rgb c = Pattern(x, y);
        XPutPixel(image, x, y,
                  Encode(c.red, visual->red_mask) | Encode(c.green, visual->green_mask) |
                      Encode(c.blue, visual->blue_mask));
      }
    const Pixmap pixmap = XCreatePixmap(display, root(), w, h, static_cast<unsigned>(depth));
    const GC gc = XCreateGC(display, pixmap, 0, nullptr);
    XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, w, h);
    XFreeGC(display, gc);
    XDestroyImage(image);
    XSetWindowBackgroundPixmap(display, root(), pixmap);
    XFreePixmap(display, pixmap);
    XClearWindow(display, root());
    XSync(display, False);
  }

  xclient::UniqueDisplay display_;
};

// A white bitmap in the layout the magnifier copies into, with padded rows.
struct Canvas {
  Canvas(int w, int h) : width(w), height(h), stride((3 * w + 3) / 4 * 4) {
    bits.assign(std::size_t(stride) * height, 0xff);
  }
  desktop::PixelSurface Surface() { return {bits.data(), width, height, stride}; }

  int width, height, stride;
  std::vector<std::uint8_t> bits;
};

// Compares every pixel with the pattern where the block lies on the screen and with white
// elsewhere; names the first pixel that differs.
std::string CompareWithScreen(Canvas& canvas, Point source, Point at, Size size, int screenWidth,
                              int screenHeight) {
  const TestScreen& screen = TestScreen::Get();
  const desktop::PixelSurface surface = canvas.Surface();
  int wrong = 0;
  std::ostringstream first;
  for (int y = 0; y < canvas.height; ++y)
    for (int x = 0; x < canvas.width; ++x) {
      const int sx = source.X + x - at.X;
      const int sy = source.Y + y - at.Y;
      const bool inBlock = x >= at.X && x < at.X + size.Width && y >= at.Y && y < at.Y + size.Height;
      const bool onScreen = sx >= 0 && sx < screenWidth && sy >= 0 && sy < screenHeight;
      const Rgb want = inBlock && onScreen ? Pattern(sx, sy) : Rgb{255, 255, 255};
      const int tolerance = inBlock && onScreen ? screen.tolerance : 0;
      const std::uint8_t* got = surface.Pixel(x, y);
      if (std::abs(got[2] - want.red) > tolerance || std::abs(got[1] - want.green) > tolerance ||
          std::abs(got[0] - want.blue) > tolerance) {
        if (wrong++ == 0)
          first << "first at target (" << x << ", " << y << "): got rgb " << int(got[2]) << "," << int(got[1])
                << "," << int(got[0]) << ", want " << want.red << "," << want.green << "," << want.blue;
      }
    }
  if (!wrong) return {};
  return std::to_string(wrong) + " pixels differ; " + first.str();
}

enum class Copy { Shared, Plain };

std::string CopyName(Copy copy) { return copy == Copy::Shared ? "Shared" : "Plain"; }

// The X11 parts on a connection of their own, and the desktop that the framework sees over them.
struct TestDesktop : desktop::x11::X11Parts, desktop::x11::X11DesktopSource {
  explicit TestDesktop(desktop::x11::SharedMemory sharedMemory)
      : X11Parts(sharedMemory), X11DesktopSource(static_cast<X11Parts&>(*this)) {}
};

// Makes the desktop in the given copy mode and returns what it said on stderr meanwhile.
std::unique_ptr<TestDesktop> MakeDesktop(Copy copy, std::string* said = nullptr) {
  TestScreen::Get();
  testing::internal::CaptureStderr();
  auto source = std::make_unique<TestDesktop>(copy == Copy::Plain ? desktop::x11::SharedMemory::Off
                                                                  : desktop::x11::SharedMemory::On);
  const std::string text = testing::internal::GetCapturedStderr();
  if (said) *said = text;
  return source;
}

TEST(X11DesktopStart, SaysOneLineOnlyWhenCopyingWithoutSharedMemory) {
  std::string said;
  MakeDesktop(Copy::Shared, &said);
  EXPECT_EQ(said, "");
  MakeDesktop(Copy::Plain, &said);
  EXPECT_EQ(said, "lupinara: copying the screen without shared memory (switched off for this connection)\n");
}

// --- Frames presented into a window --------------------------------------------------------------

// A mapped window of the test's own, with the default depth or, where the server has one, a
// 32-bit visual that the desktop's frames do not fit.
class TestWindow {
 public:
  TestWindow(int width, int height, bool thirtyTwoBits = false, Point at = {20, 30}) {
    Display* display = TestScreen::Get().display();
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0;
    attributes.border_pixel = 0;
    unsigned long mask = CWOverrideRedirect | CWBackPixel | CWBorderPixel;
    Visual* visual = DefaultVisual(display, screen);
    int depth = DefaultDepth(display, screen);
    if (thirtyTwoBits) {
      XVisualInfo info{};
      if (!XMatchVisualInfo(display, screen, 32, TrueColor, &info)) return;
      visual = info.visual;
      depth = 32;
      attributes.colormap = XCreateColormap(display, RootWindow(display, screen), visual, AllocNone);
      mask |= CWColormap;
    }
    window_ = XCreateWindow(display, RootWindow(display, screen), at.X, at.Y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), 0, depth, InputOutput, visual, mask, &attributes);
    XMapRaised(display, window_);
    XSync(display, False);
  }
  ~TestWindow() { Destroy(); }
  void Destroy() {
    if (!window_) return;
    XDestroyWindow(TestScreen::Get().display(), window_);
    XSync(TestScreen::Get().display(), False);
    window_ = 0;
  }
  Window id() const { return window_; }
  // Fills the whole window with one colour, 0xRRGGBB on a 24-bit screen, and waits until it is drawn.
  void Fill(unsigned long colour) {
    Display* display = TestScreen::Get().display();
    const GC gc = XCreateGC(display, window_, 0, nullptr);
    XSetForeground(display, gc, colour);
    XFillRectangle(display, window_, gc, 0, 0, 10000, 10000);
    XFreeGC(display, gc);
    XSync(display, False);
  }

 private:
  Window window_ = 0;
};

std::uint32_t FramePixel(int x, int y) {
  const Rgb c = Pattern(x + 5, y + 9);
  return std::uint32_t(c.red) << 16 | std::uint32_t(c.green) << 8 | std::uint32_t(c.blue);
}

// Compares the window's pixels with the frame pattern over the part the frame covers.
std::string CompareWindowWithFrame(Window window, Size frame, Size shown) {
  Display* display = TestScreen::Get().display();
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(shown.Width),
                            static_cast<unsigned>(shown.Height), AllPlanes, ZPixmap);
  if (!image) return "could not read the window";
  std::string wrong;
  for (int y = 0; y < std::min(frame.Height, shown.Height) && wrong.empty(); ++y)
    for (int x = 0; x < std::min(frame.Width, shown.Width) && wrong.empty(); ++x)
      if ((XGetPixel(image, x, y) & 0xffffff) != FramePixel(x, y))
        wrong = "first wrong pixel at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
  XDestroyImage(image);
  return wrong;
}

TEST(X11DesktopFrames, PresentsFramesOfEverySizeIntoAWindowOfTheScreensDepth) {
  if (TestScreen::Get().tolerance) GTEST_SKIP() << "the server stores fewer than 8 bits a channel";
  auto desktop = MakeDesktop(Copy::Shared);
  desktop::WindowPresenter* source = &desktop->presenter;
  TestWindow window(300, 120);
  // Grows, shrinks, and presents wider and taller than the window (clipped by the server).
  for (const Size size : {Size{200, 50}, Size{400, 160}, Size{64, 32}, Size{300, 120}}) {
    SCOPED_TRACE(std::to_string(size.Width) + " x " + std::to_string(size.Height));
    std::uint32_t* frame = source->FrameBuffer(size);
    ASSERT_NE(frame, nullptr);
    for (int y = 0; y < size.Height; ++y)
      for (int x = 0; x < size.Width; ++x) frame[std::size_t(y) * size.Width + x] = FramePixel(x, y);
    ASSERT_TRUE(source->PresentFrame(window.id(), size));
    desktop->CursorPos();  // a reply on the desktop's connection: the put is done
    EXPECT_EQ(CompareWindowWithFrame(window.id(), size, {300, 120}), "");
  }
}

TEST(X11DesktopFrames, RefusesWhatItCannotPresentAndKeepsGoing) {
  auto desktop = MakeDesktop(Copy::Shared);
  desktop::WindowPresenter* source = &desktop->presenter;
  const Size size{64, 32};
  ASSERT_NE(source->FrameBuffer(size), nullptr);
  EXPECT_FALSE(source->PresentFrame(0, size)) << "no window";
  EXPECT_FALSE(source->PresentFrame(TestScreen::Get().root() + 0x123456, size)) << "no such window";
  TestWindow deep(64, 32, true);
  if (deep.id()) {
    EXPECT_FALSE(source->PresentFrame(deep.id(), size)) << "a 32-bit window";
  }

  // A window that goes away after its first frame: the next put fails in the server, quietly.
  TestWindow window(64, 32);
  EXPECT_TRUE(source->PresentFrame(window.id(), size));
  window.Destroy();
  EXPECT_NE(source->FrameBuffer(size), nullptr);
  source->PresentFrame(window.id(), size);
  EXPECT_NE(source->FrameBuffer(size), nullptr);
  EXPECT_FALSE(source->PresentFrame(window.id(), {65, 32})) << "a size other than the buffer's";

  // Without shared memory there are no frames; the caller paints its own way.
  EXPECT_EQ(MakeDesktop(Copy::Plain)->presenter.FrameBuffer(size), nullptr);
}

// --- The frame window --------------------------------------------------------------------------

// The frame that hosts Qt's window: what programs looking for it find, one request for a batch
// of moves with the raise, a move that goes out before the next read of the screen, and the
// keyboard for the window inside once its toolkit has mapped it.
class X11Frame : public testing::Test {
 protected:
  void SetUp() override {
    desktop_ = MakeDesktop(Copy::Shared);
    presenter_ = &desktop_->presenter;
    frame_ =
        static_cast<Window>(presenter_->CreateFrame({40, 50}, {120, 60}, {"Form1", "lupinara", "Lupinara"}));
    ASSERT_NE(frame_, 0u);
  }
  void TearDown() override {
    if (presenter_ && frame_) presenter_->DestroyFrame(frame_);
  }

  // Where the frame stands, as the server has it.
  Point Place() {
    Display* display = TestScreen::Get().display();
    XWindowAttributes attributes;
    XGetWindowAttributes(display, frame_, &attributes);
    return {attributes.x, attributes.y};
  }

  std::unique_ptr<TestDesktop> desktop_;
  desktop::WindowPresenter* presenter_ = nullptr;
  Window frame_ = 0;
};

TEST_F(X11Frame, CarriesTheNamesOfTheProgramsWindow) {
  Display* display = TestScreen::Get().display();
  XClassHint names{};
  ASSERT_TRUE(XGetClassHint(display, frame_, &names));
  EXPECT_STREQ(names.res_name, "lupinara");
  EXPECT_STREQ(names.res_class, "Lupinara");
  XFree(names.res_name);
  XFree(names.res_class);
  char* title = nullptr;
  ASSERT_TRUE(XFetchName(display, frame_, &title));
  EXPECT_STREQ(title, "Form1");
  XFree(title);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(display, frame_, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                     &type, &format, &count, &after, &data);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(static_cast<pid_t>(*reinterpret_cast<long*>(data)), getpid());
  XFree(data);
}

TEST_F(X11Frame, ABatchOfMovesIsOneRequestThatAlsoRaisesTheFrame) {
  Display* display = TestScreen::Get().display();
  presenter_->ShowFrame(frame_);
  TestWindow above(200, 100);  // mapped after the frame: on top of it
  XSelectInput(display, frame_, StructureNotifyMask);
  XSync(display, True);  // from here on, only the notices of the batch

  presenter_->BeginBatch();
  presenter_->PlaceWindow(frame_, {70, 80});
  presenter_->PlaceWindow(frame_, {90, 100});
  presenter_->EndBatch();
  desktop_->CursorPos();  // a reply: the server has carried out what was sent before
  XSync(display, False);

  int configures = 0;
  while (XPending(display)) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == ConfigureNotify && event.xconfigure.window == frame_) ++configures;
  }
  EXPECT_EQ(configures, 1);
  EXPECT_EQ(Place(), (Point{90, 100}));
  Window root = None, parent = None, *children = nullptr;
  unsigned int count = 0;
  XQueryTree(display, TestScreen::Get().root(), &root, &parent, &children, &count);
  ASSERT_GT(count, 0u);
  EXPECT_EQ(children[count - 1], frame_) << "the frame is not on top";
  XFree(children);
  XSelectInput(display, frame_, NoEventMask);
}

// With the pointer at rest the frame stays where it is, tick after tick: its raise waits for the
// next tick's pointer reading instead of waking the server on its own.
TEST_F(X11Frame, AnUnmovedFrameIsRaisedAgainWithTheNextReadingOfThePointer) {
  Display* display = TestScreen::Get().display();
  presenter_->ShowFrame(frame_);
  const auto topmost = [&] {
    XSync(display, False);
    Window root = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    XQueryTree(display, TestScreen::Get().root(), &root, &parent, &children, &count);
    const Window top = count ? children[count - 1] : None;
    XFree(children);
    return top;
  };
  presenter_->BeginBatch();
  presenter_->PlaceWindow(frame_, {70, 80});
  presenter_->EndBatch();
  EXPECT_EQ(topmost(), frame_);
  TestWindow above(200, 100);  // mapped after the frame: on top of it

  presenter_->BeginBatch();
  presenter_->PlaceWindow(frame_, {70, 80});
  presenter_->EndBatch();
  EXPECT_EQ(topmost(), above.id()) << "an unmoved frame sent a request of its own";
  desktop_->CursorPos();
  EXPECT_EQ(topmost(), frame_);
  EXPECT_EQ(Place(), (Point{70, 80}));
}

TEST_F(X11Frame, AMoveInABatchGoesOutBeforeTheNextReadOfTheScreen) {
  Display* display = TestScreen::Get().display();
  presenter_->ShowFrame(frame_);
  // A black window inside, as Qt's would be: the frame itself draws nothing.
  const Window inside = XCreateSimpleWindow(display, frame_, 0, 0, 120, 60, 0, 0, BlackPixel(display, 0));
  XMapWindow(display, inside);
  XSync(display, False);
  desktop_->CursorPos();
  presenter_->BeginBatch();
  presenter_->PlaceWindow(frame_, {200, 150});
  // No flush, no end of the batch: the read of the screen itself sends the move first.
  Canvas canvas(10, 10);
  ASSERT_TRUE(desktop_->CopyBlock({45, 55}, canvas.Surface(), {0, 0}, {10, 10}).Done());
  EXPECT_EQ(CompareWithScreen(canvas, {45, 55}, {0, 0}, {10, 10}, TestScreen::Get().width,
                              TestScreen::Get().height),
            "")
      << "the copy shows the frame where it stood";
  presenter_->EndBatch();
  EXPECT_EQ(Place(), (Point{200, 150}));
  XDestroyWindow(display, inside);
  XSync(display, False);
}

// The contract that the move above rests on, between any part and the screen reader: the steps
// handed to the connection run before every read of the screen, with the block about to be read,
// and what they send reaches the server before the read. Here the step takes away a black window
// over the block, queued only; the copy must show the screen beneath it.
class BeforeScreenRead : public testing::TestWithParam<Copy> {};

TEST_P(BeforeScreenRead, WhatTheStepsSendReachesTheServerBeforeTheRead) {
  const TestScreen& screen = TestScreen::Get();
  auto desktop = MakeDesktop(GetParam());
  TestWindow cover(60, 40, false, {100, 100});
  cover.Fill(0);
  std::vector<std::pair<Point, Size>> steps;
  Window toUnmap = cover.id();
  desktop->connection.BeforeScreenRead([&](Point source, Size size) {
    steps.emplace_back(source, size);
    if (toUnmap) XUnmapWindow(desktop->connection.display(), toUnmap);
    toUnmap = None;
  });
  desktop->CursorPos();

  const Point block{110, 105};
  const Size size{20, 10};
  for (int copy = 0; copy < 2; ++copy) {
    SCOPED_TRACE(copy == 0 ? "read from the screen" : "answered from the block held");
    Canvas canvas(size.Width, size.Height);
    ASSERT_TRUE(desktop->CopyBlock(block, canvas.Surface(), {0, 0}, size).Done());
    EXPECT_EQ(CompareWithScreen(canvas, block, {0, 0}, size, screen.width, screen.height), "")
        << "the copy shows the window that the step took away";
  }
  ASSERT_EQ(steps.size(), 2u) << "the steps run before every copy";
  EXPECT_EQ(steps[1].first, block);
  EXPECT_EQ(steps[1].second, size);
}

INSTANTIATE_TEST_SUITE_P(Copies, BeforeScreenRead, testing::Values(Copy::Shared, Copy::Plain),
                         [](const auto& info) { return CopyName(info.param); });

TEST_F(X11Frame, TheWindowInsideGetsTheKeyboardOnceItsToolkitHasMappedIt) {
  Display* display = TestScreen::Get().display();
  presenter_->ShowFrame(frame_);
  // Qt's part, on its own connection: a window inside the frame, mapped after the request.
  desktop_->CursorPos();
  const Window inside = XCreateSimpleWindow(display, frame_, 0, 0, 120, 60, 0, 0, 0);
  XSync(display, False);
  presenter_->FocusWhenShown(inside);
  XMapWindow(display, inside);
  XSync(display, False);
  // The desktop learns of the map with its next reply and hands the keyboard over then.
  desktop_->CursorPos();
  desktop_->IsKeyDown(desktop::VK_CONTROL + 100);
  Canvas canvas(1, 1);
  desktop_->CopyBlock({0, 0}, canvas.Surface(), {0, 0}, {1, 1});
  XSync(display, False);
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  EXPECT_EQ(focus, inside);
  XDestroyWindow(display, inside);
  XSync(display, False);
}

// The program's own dialog, as a toolkit makes it: a window on the root, or, under a window
// manager, inside the manager's frame of it. The frame stays just below the dialog's top-level
// while it is open, however often it is placed, and rises above all again afterwards, also when
// the dialog went away while still kept above it.
struct DialogCase {
  const char* name;
  bool managed;  // inside a window manager's frame
};

void PrintTo(const DialogCase& c, std::ostream* out) { *out << c.name; }

class X11FrameBelowDialog : public X11Frame, public testing::WithParamInterface<DialogCase> {
 protected:
  void SetUp() override {
    X11Frame::SetUp();
    Display* display = TestScreen::Get().display();
    const Window root = TestScreen::Get().root();
    if (GetParam().managed) {
      managerFrame_ = XCreateSimpleWindow(display, root, 100, 100, 220, 120, 0, 0, 0);
      dialog_ = XCreateSimpleWindow(display, managerFrame_, 10, 20, 200, 90, 0, 0, 0);
      XMapWindow(display, dialog_);
      XMapRaised(display, managerFrame_);
    } else {
      dialog_ = XCreateSimpleWindow(display, root, 100, 100, 200, 90, 0, 0, 0);
      XMapRaised(display, dialog_);
    }
    XSync(display, False);
  }
  void TearDown() override {
    Display* display = TestScreen::Get().display();
    if (dialog_) XDestroyWindow(display, dialog_);
    if (managerFrame_) XDestroyWindow(display, managerFrame_);
    XSync(display, False);
    X11Frame::TearDown();
  }

  Window TopLevelOfDialog() const { return managerFrame_ ? managerFrame_ : dialog_; }

  // Places the frame in a batch and waits for the server to carry it out.
  void Tick(Point at) {
    presenter_->BeginBatch();
    presenter_->PlaceWindow(frame_, at);
    presenter_->EndBatch();
    desktop_->CursorPos();
  }

  std::vector<Window> Stack() {
    Display* display = TestScreen::Get().display();
    XSync(display, False);
    Window root = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    XQueryTree(display, TestScreen::Get().root(), &root, &parent, &children, &count);
    std::vector<Window> order(children, children + count);
    XFree(children);
    return order;
  }

  Window managerFrame_ = None;
  Window dialog_ = None;
};

TEST_P(X11FrameBelowDialog, StaysJustBelowTheDialogWhileItIsOpen) {
  presenter_->ShowFrame(frame_);
  presenter_->KeepFramesBelow(dialog_);
  Tick({70, 80});
  TestWindow other(50, 50);  // mapped since, on top: the frame may stay below it
  Tick({90, 100});
  Tick({90, 100});
  std::vector<Window> order = Stack();
  auto frameAt = std::find(order.begin(), order.end(), frame_);
  auto dialogAt = std::find(order.begin(), order.end(), TopLevelOfDialog());
  ASSERT_NE(frameAt, order.end());
  ASSERT_NE(dialogAt, order.end());
  EXPECT_EQ(frameAt + 1, dialogAt) << "the frame is not just below the dialog";
  EXPECT_EQ(Place(), (Point{90, 100})) << "the frame does not move while the dialog is open";

  // Hidden and shown again while the dialog is open: still below it.
  presenter_->HideFrame(frame_);
  presenter_->ShowFrame(frame_);
  order = Stack();
  frameAt = std::find(order.begin(), order.end(), frame_);
  dialogAt = std::find(order.begin(), order.end(), TopLevelOfDialog());
  EXPECT_LT(frameAt, dialogAt) << "shown again, the frame rose above the dialog";

  presenter_->KeepFramesBelow(0);
  Tick({90, 100});
  EXPECT_EQ(Stack().back(), frame_) << "with the dialog closed the frame does not rise above all again";
}

TEST_P(X11FrameBelowDialog, RisesAboveAllWhenTheDialogHasGoneWhileKeptBelowIt) {
  presenter_->ShowFrame(frame_);
  presenter_->KeepFramesBelow(dialog_);
  Tick({70, 80});
  Display* display = TestScreen::Get().display();
  XDestroyWindow(display, dialog_);
  dialog_ = None;
  if (managerFrame_) XDestroyWindow(display, managerFrame_);
  managerFrame_ = None;
  XSync(display, False);
  Tick({75, 85});
  EXPECT_EQ(Stack().back(), frame_);
  EXPECT_EQ(Place(), (Point{75, 85}));
}

// Closed, the dialog gives the keyboard back only once it is off the screen and out of the window
// manager's frame: a manager gives the keyboard to a window of its choosing when it lets a
// dialog go, which would come after a focus set earlier.
TEST_P(X11FrameBelowDialog, GivesTheKeyboardBackOnceTheDialogIsLetGo) {
  Display* display = TestScreen::Get().display();
  presenter_->ShowFrame(frame_);
  const Window inside = XCreateSimpleWindow(display, frame_, 0, 0, 120, 60, 0, 0, 0);
  XMapWindow(display, inside);
  XSync(display, False);
  presenter_->KeepFramesBelow(dialog_);
  XSetInputFocus(display, dialog_, RevertToParent, CurrentTime);
  XSync(display, False);
  const auto focused = [&] {
    desktop_->CursorPos();
    Canvas canvas(1, 1);
    desktop_->CopyBlock({0, 0}, canvas.Surface(), {0, 0}, {1, 1});  // reads the queued notices
    desktop_->CursorPos();  // a reply: the server has carried out a focus request sent on them
    XSync(display, False);
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return focus;
  };

  presenter_->KeepFramesBelow(0);
  presenter_->FocusAfterClosed(dialog_, inside);
  XUnmapWindow(display, dialog_);
  XSync(display, False);
  if (GetParam().managed) {
    // The manager's own choice, before it lets the dialog go.
    XSetInputFocus(display, managerFrame_, RevertToParent, CurrentTime);
    XSync(display, False);
    EXPECT_EQ(focused(), managerFrame_) << "the keyboard went back before the manager let the dialog go";
    XReparentWindow(display, dialog_, TestScreen::Get().root(), 0, 0);
    XSync(display, False);
  }
  EXPECT_EQ(focused(), inside);
  XDestroyWindow(display, inside);
  XSync(display, False);
}

const DialogCase kDialogCases[] = {{"OnTheRoot", false}, {"InAWindowManagersFrame", true}};
INSTANTIATE_TEST_SUITE_P(, X11FrameBelowDialog, testing::ValuesIn(kDialogCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Block copies -------------------------------------------------------------------------------

struct BlockCase {
  const char* name;
  int x, y;  // from the left or top edge, or from the right or bottom edge when flagged
  bool fromRight, fromBottom;
  Size size;
  Point at;
};

const BlockCase kBlockCases[] = {
    {"Inside", 100, 80, false, false, {200, 50}, {1, 2}},
    {"LeavesLeft", -30, 100, false, false, {200, 50}, {0, 0}},
    {"LeavesTop", 50, -20, false, false, {200, 50}, {3, 5}},
    {"LeavesRight", -150, 100, true, false, {200, 50}, {0, 0}},
    {"LeavesBottom", 300, -10, false, true, {200, 50}, {0, 11}},
    {"LeavesTopLeftCorner", -40, -20, false, false, {200, 50}, {0, 0}},
    {"LeavesBottomRightCorner", -40, -20, true, true, {200, 50}, {2, 1}},
    {"WhollyRightOfScreen", 10, 5, true, false, {200, 50}, {0, 0}},
    {"WhollyAboveLeftOfScreen", -300, -100, false, false, {200, 50}, {0, 0}},
    {"LastPixelIntoLastTargetPixel", -1, -1, true, true, {1, 1}, {202, 60}},
};

class BlockCopy : public testing::TestWithParam<std::tuple<Copy, BlockCase>> {};

TEST_P(BlockCopy, ShowsThePatternOnScreenAndLeavesWhiteOffIt) {
  const auto& [copy, block] = GetParam();
  const TestScreen& screen = TestScreen::Get();
  auto source = MakeDesktop(copy);
  const Point from{block.fromRight ? screen.width + block.x : block.x,
                   block.fromBottom ? screen.height + block.y : block.y};
  Canvas canvas(203, 61);
  EXPECT_TRUE(source->CopyBlock(from, canvas.Surface(), block.at, block.size).Done());
  EXPECT_EQ(CompareWithScreen(canvas, from, block.at, block.size, screen.width, screen.height), "");
}

INSTANTIATE_TEST_SUITE_P(Blocks, BlockCopy,
                         testing::Combine(testing::Values(Copy::Shared, Copy::Plain),
                                          testing::ValuesIn(kBlockCases)),
                         [](const auto& info) {
                           return CopyName(std::get<0>(info.param)) + std::get<1>(info.param).name;
                         });

// The shared segment is sized for the largest block so far; a larger one must replace it and a
// smaller one must still fit the header laid over it.
TEST(X11DesktopShared, GrowsForALargerBlockAndStillCopiesSmallOnes) {
  const TestScreen& screen = TestScreen::Get();
  auto source = MakeDesktop(Copy::Shared);
  const Size screenSize{screen.width, screen.height};
  const struct {
    Point from;
    Size size;
  } steps[] = {{{5, 7}, {16, 9}}, {{0, 0}, screenSize}, {{33, 21}, {200, 50}}};
  for (const auto& step : steps) {
    Canvas canvas(step.size.Width, step.size.Height);
    EXPECT_TRUE(source->CopyBlock(step.from, canvas.Surface(), {0, 0}, step.size).Done());
    EXPECT_EQ(CompareWithScreen(canvas, step.from, {0, 0}, step.size, screen.width, screen.height), "")
        << step.size.Width << "x" << step.size.Height;
  }
}

// --- Copies of an unchanged block ----------------------------------------------------------------

// The reads of the root window on one connection, seen through the read calls themselves: this
// program defines XGetImage and XShmGetImage (the desktop, linked in, calls these), notes the size
// of each read of the root on the watched connection, and passes every call on to the library's.
Display* watchedConnection = nullptr;
std::vector<Size> rootReads;

void NoteRead(Display* display, Drawable drawable, int width, int height) {
  if (display && display == watchedConnection && drawable == DefaultRootWindow(display))
    rootReads.push_back({width, height});
}

template <typename Call>
Call* LibraryCall(const char* name) {
  auto* call = reinterpret_cast<Call*>(dlsym(RTLD_NEXT, name));
  if (!call) {
    std::fprintf(stderr, "the X libraries' %s is not loaded\n", name);
    std::abort();
  }
  return call;
}

}  // namespace

extern "C" XImage* XGetImage(Display* display, Drawable drawable, int x, int y, unsigned width,
                             unsigned height, unsigned long planes, int format) {
  static auto* const library = LibraryCall<decltype(XGetImage)>("XGetImage");
  NoteRead(display, drawable, static_cast<int>(width), static_cast<int>(height));
  return library(display, drawable, x, y, width, height, planes, format);
}

extern "C" Bool XShmGetImage(Display* display, Drawable drawable, XImage* image, int x, int y,
                             unsigned long planes) {
  static auto* const library = LibraryCall<decltype(XShmGetImage)>("XShmGetImage");
  if (image) NoteRead(display, drawable, image->width, image->height);
  return library(display, drawable, image, x, y, planes);
}

namespace {

// A pointer at rest asks for the same block every tick: the desktop reads the screen again only
// when something was drawn over that block since its last read.
class HeldBlock : public testing::TestWithParam<Copy> {
 protected:
  static constexpr Point kBlock{300, 200};
  static constexpr Size kSize{200, 50};

  void SetUp() override {
    if (TestScreen::Get().tolerance) GTEST_SKIP() << "the server stores fewer than 8 bits a channel";
    source_ = MakeDesktop(GetParam());
    watchedConnection = source_->connection.display();
    rootReads.clear();
  }
  void TearDown() override { watchedConnection = nullptr; }

  // The desktop's reads of a block of the copies' size from the screen; the one-pixel trial read
  // of a newly attached shared segment is not one.
  static long BlockReads() { return std::count(rootReads.begin(), rootReads.end(), kSize); }

  // One tick's reading: the pointer (a round trip, as every tick makes), then the block. Gives
  // the copy's pixel at (x, y) of the block as 0xRRGGBB.
  std::uint32_t TickAndRead(int x, int y, Point block = kBlock) {
    source_->CursorPos();
    Canvas canvas(kSize.Width, kSize.Height);
    EXPECT_TRUE(source_->CopyBlock(block, canvas.Surface(), {0, 0}, kSize).Done());
    const std::uint8_t* pixel = canvas.Surface().Pixel(x, y);
    return std::uint32_t(pixel[2]) << 16 | std::uint32_t(pixel[1]) << 8 | pixel[0];
  }
  static std::uint32_t PatternAt(int x, int y) {
    const Rgb c = Pattern(x, y);
    return std::uint32_t(c.red) << 16 | std::uint32_t(c.green) << 8 | std::uint32_t(c.blue);
  }

  std::unique_ptr<TestDesktop> source_;
};

TEST_P(HeldBlock, AnUnchangedBlockIsReadOnceAndAChangeElsewhereCostsNoRead) {
  EXPECT_EQ(TickAndRead(10, 10), PatternAt(310, 210));
  EXPECT_EQ(TickAndRead(10, 10), PatternAt(310, 210));
  TestWindow elsewhere(50, 50, false, {700, 500});
  elsewhere.Fill(0x00ff00);
  EXPECT_EQ(TickAndRead(199, 49), PatternAt(499, 249));
  EXPECT_EQ(BlockReads(), 1);
}

TEST_P(HeldBlock, AChangeUnderTheBlockShowsInTheNextCopyEveryTime) {
  TickAndRead(0, 0);
  // Over the block's bottom-right corner, partly outside it.
  TestWindow over(40, 30, false, {480, 240});
  EXPECT_EQ(TickAndRead(199, 49), 0x000000u) << "the window's black background";
  // The same part drawn again and again, also twice between two copies: each drawing counts.
  for (const unsigned long colour : {0xff0000ul, 0x0000fful, 0x123456ul}) {
    over.Fill(0xabcdeful);
    over.Fill(colour);
    EXPECT_EQ(TickAndRead(199, 49), colour);
    EXPECT_EQ(TickAndRead(150, 10), PatternAt(450, 210)) << "outside the window";
  }
  over.Destroy();
  EXPECT_EQ(TickAndRead(199, 49), PatternAt(499, 249));
  EXPECT_EQ(BlockReads(), 6) << "one read after each change, none for the copies between";
}

TEST_P(HeldBlock, AnotherBlockIsRead) {
  TickAndRead(0, 0);
  EXPECT_EQ(TickAndRead(0, 0, {301, 200}), PatternAt(301, 200));
  EXPECT_EQ(TickAndRead(0, 0, {301, 201}), PatternAt(301, 201));
  EXPECT_EQ(TickAndRead(0, 0, {300, 200}), PatternAt(300, 200));
  EXPECT_EQ(BlockReads(), 4);
}

INSTANTIATE_TEST_SUITE_P(Copies, HeldBlock, testing::Values(Copy::Shared, Copy::Plain),
                         [](const auto& info) { return CopyName(info.param); });

// --- The root window's size ---------------------------------------------------------------------

// Xvfb will not shrink its screen through RandR, so a ConfigureNotify sent to the root stands in
// for a resize: the desktop clips to the size the last notice gave, and a request that leaves the
// real root fails without ending the process.
void AnnounceRootSize(int width, int height) {
  const TestScreen& screen = TestScreen::Get();
  XEvent event{};
  event.xconfigure.type = ConfigureNotify;
  event.xconfigure.event = screen.root();
  event.xconfigure.window = screen.root();
  event.xconfigure.width = width;
  event.xconfigure.height = height;
  XSendEvent(screen.display(), screen.root(), False, StructureNotifyMask, &event);
  XSync(screen.display(), False);
}

class RootResize : public testing::TestWithParam<Copy> {
 protected:
  void TearDown() override {
    const TestScreen& screen = TestScreen::Get();
    AnnounceRootSize(screen.width, screen.height);
  }
};

TEST_P(RootResize, ClipsToTheAnnouncedSizeAndFailsCleanlyBeyondTheRealOne) {
  const TestScreen& screen = TestScreen::Get();
  auto source = MakeDesktop(GetParam());
  const Size block{200, 50};
  // Events are taken from the queue at the start of a copy; CursorPos makes a round trip, so the
  // notice has arrived by then.
  const auto announce = [&](int width, int height) {
    AnnounceRootSize(width, height);
    source->CursorPos();
  };

  announce(screen.width / 2, screen.height / 2);
  const Point straddling{screen.width / 2 - 100, 10};
  Canvas smaller(200, 50);
  EXPECT_TRUE(source->CopyBlock(straddling, smaller.Surface(), {0, 0}, block).Done());
  EXPECT_EQ(CompareWithScreen(smaller, straddling, {0, 0}, block, screen.width / 2, screen.height), "");

  announce(screen.width + 100, screen.height);
  const Point pastTheEdge{screen.width - 100, 10};
  Canvas failed(200, 50);
  EXPECT_FALSE(source->CopyBlock(pastTheEdge, failed.Surface(), {0, 0}, block).Done());
  EXPECT_EQ(failed.bits, std::vector<std::uint8_t>(failed.bits.size(), 0xff));

  announce(screen.width, screen.height);
  Canvas again(200, 50);
  EXPECT_TRUE(source->CopyBlock(pastTheEdge, again.Surface(), {0, 0}, block).Done());
  EXPECT_EQ(CompareWithScreen(again, pastTheEdge, {0, 0}, block, screen.width, screen.height), "");
}

INSTANTIATE_TEST_SUITE_P(Copies, RootResize, testing::Values(Copy::Shared, Copy::Plain),
                         [](const auto& info) { return CopyName(info.param); });

// --- Pointer ------------------------------------------------------------------------------------

TEST(X11DesktopPointer, ReportsWhereThePointerWasWarped) {
  const TestScreen& screen = TestScreen::Get();
  auto source = MakeDesktop(Copy::Shared);
  const Point points[] = {{0, 0}, {screen.width - 1, screen.height - 1}, {123, 45}, {7, 300}};
  for (const Point p : points) {
    XWarpPointer(screen.display(), None, screen.root(), 0, 0, 0, 0, p.X, p.Y);
    XSync(screen.display(), False);
    EXPECT_EQ(source->CursorPos(), p) << p.X << "," << p.Y;
  }
}

// --- Keys ---------------------------------------------------------------------------------------

// Longer than the few milliseconds for which the desktop reuses one key map.
void LetTheKeyMapSettle() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

void FakeKey(KeyCode code, bool down) {
  Display* display = TestScreen::Get().display();
  XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
  XSync(display, False);
  LetTheKeyMapSettle();
}

KeyCode CodeOf(KeySym sym) { return XKeysymToKeycode(TestScreen::Get().display(), sym); }

class Keys : public testing::Test {
 protected:
  void TearDown() override {
    for (KeyCode code : held_) FakeKey(code, false);
  }
  void Press(KeyCode code) {
    held_.push_back(code);
    FakeKey(code, true);
  }
  void ReleaseAll() {
    for (KeyCode code : held_) FakeKey(code, false);
    held_.clear();
  }

  std::vector<KeyCode> held_;
};

TEST_F(Keys, EachKeyIsDownWhileHeldAndOnlyThen) {
  auto source = MakeDesktop(Copy::Shared);
  const struct {
    KeySym sym;
    int virtualKey;
  } keys[] = {{XK_Control_L, desktop::VK_CONTROL},
              {XK_Control_R, desktop::VK_CONTROL},
              {XK_Alt_L, desktop::VK_MENU},
              {XK_Alt_R, desktop::VK_MENU},
              {XK_x, 'X'},
              {XK_b, 'B'},
              {XK_z, 'Z'},
              {XK_5, '5'}};
  for (const auto& key : keys) {
    const KeyCode code = CodeOf(key.sym);
    ASSERT_NE(code, 0) << XKeysymToString(key.sym) << " is not on the test keyboard";
    EXPECT_FALSE(source->IsKeyDown(key.virtualKey)) << XKeysymToString(key.sym) << " before";
    Press(code);
    EXPECT_TRUE(source->IsKeyDown(key.virtualKey)) << XKeysymToString(key.sym) << " held";
    const int other = key.virtualKey == 'A' ? 'Q' : 'A';
    EXPECT_FALSE(source->IsKeyDown(other)) << XKeysymToString(key.sym) << " held, asked for " << char(other);
    ReleaseAll();
    EXPECT_FALSE(source->IsKeyDown(key.virtualKey)) << XKeysymToString(key.sym) << " released";
  }
}

TEST_F(Keys, SeesTheQuitChordAsThreeKeysAtOnce) {
  auto source = MakeDesktop(Copy::Shared);
  Press(CodeOf(XK_Control_L));
  Press(CodeOf(XK_Alt_L));
  Press(CodeOf(XK_x));
  EXPECT_TRUE(source->IsKeyDown(desktop::VK_CONTROL));
  EXPECT_TRUE(source->IsKeyDown(desktop::VK_MENU));
  EXPECT_TRUE(source->IsKeyDown('X'));
  EXPECT_FALSE(source->IsKeyDown('B'));
  EXPECT_FALSE(source->IsKeyDown('Z'));
}

TEST_F(Keys, KeysWithoutAKeysymAreNeverDown) {
  auto source = MakeDesktop(Copy::Shared);
  Press(CodeOf(XK_Shift_L));
  Press(CodeOf(XK_F1));
  for (const int virtualKey : {0x10, 0x70, -1, 0, 256, 100000})
    EXPECT_FALSE(source->IsKeyDown(virtualKey)) << virtualKey;
}

// A layout switch (setxkbmap) changes which keycodes yield a letter while the program runs.
TEST_F(Keys, FollowsAChangedKeyboardMapping) {
  Display* display = TestScreen::Get().display();
  auto source = MakeDesktop(Copy::Shared);
  int minCode = 0;
  int maxCode = 0;
  XDisplayKeycodes(display, &minCode, &maxCode);
  int perCode = 0;
  KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode);
  std::optional<KeyCode> unused;
  for (int code = maxCode; code >= minCode && !unused; --code) {
    bool empty = true;
    for (int column = 0; column < perCode; ++column)
      empty = empty && syms[(code - minCode) * perCode + column] == NoSymbol;
    if (empty) unused = static_cast<KeyCode>(code);
  }
  XFree(syms);
  ASSERT_TRUE(unused) << "every keycode has a keysym";

  KeySym q = XK_q;
  XChangeKeyboardMapping(display, *unused, 1, &q, 1);
  XSync(display, False);
  Press(*unused);
  EXPECT_TRUE(source->IsKeyDown('Q'));
  ReleaseAll();

  KeySym none = NoSymbol;
  XChangeKeyboardMapping(display, *unused, 1, &none, 1);
  XSync(display, False);
  Press(*unused);
  EXPECT_FALSE(source->IsKeyDown('Q'));
}

// --- Keyboard layouts ---------------------------------------------------------------------------

using xclient::kUsLayout;
using xclient::SetKeyboardLayouts;

void LockGroup(int group) { xclient::LockKeyboardGroup(TestScreen::Get().display(), group); }

// What Ctrl+Alt with a key does in the magnifier, by the letter the desktop must see.
enum class Effect { Nothing = 0, Quits = 'X', Hides = 'B', Shows = 'Z' };

// A key named by what it gives in the us layout, that is by its label on a US keyboard.
struct KeyEffect {
  KeySym label;
  Effect effect;
};

struct LayoutCase {
  const char* name;
  const char* layouts;  // setxkbmap's arguments
  int group;            // the active layout, from 0
  std::vector<KeyEffect> keys;
};

void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name; }

class LayoutKeys : public Keys {
 protected:
  void SetUp() override { ASSERT_TRUE(SetKeyboardLayouts(kUsLayout)); }
  void TearDown() override {
    Keys::TearDown();
    LockGroup(0);
    SetKeyboardLayouts(kUsLayout);
  }

  // Asked while the us layout is loaded, on a connection of its own that has cached no other.
  static KeyCode Labelled(KeySym label) {
    const xclient::UniqueDisplay display(XOpenDisplay(nullptr));
    return display ? XKeysymToKeycode(display.get(), label) : 0;
  }

  void ExpectModifiers(desktop::DesktopSource& source, bool down) {
    EXPECT_EQ(source.IsKeyDown(desktop::VK_CONTROL), down);
    EXPECT_EQ(source.IsKeyDown(desktop::VK_MENU), down);
  }

  // As a tick asks, right after the pointer, whose reply carries Ctrl and Alt; then from the key
  // map alone, as any later question does.
  template <typename Check>
  void AskBothWays(desktop::DesktopSource& source, Check check) {
    {
      SCOPED_TRACE("after the pointer");
      source.CursorPos();
      check();
    }
    LetTheKeyMapSettle();
    SCOPED_TRACE("from the key map");
    check();
  }
};

class Layouts : public LayoutKeys, public testing::WithParamInterface<LayoutCase> {};

// Switched while the desktop runs; a key counts as X, B or Z only in the active layout, and a
// layout without Latin letters keeps the keys of the first one that has them.
TEST_P(Layouts, CtrlAltWithAKeyActsOnTheLetterOfTheActiveLayout) {
  const LayoutCase& layout = GetParam();
  const KeyCode control = Labelled(XK_Control_L);
  const KeyCode alt = Labelled(XK_Alt_L);
  std::vector<KeyCode> codes;
  for (const KeyEffect& key : layout.keys) {
    codes.push_back(Labelled(key.label));
    ASSERT_NE(codes.back(), 0) << XKeysymToString(key.label) << " is not on the test keyboard";
  }
  auto source = MakeDesktop(Copy::Shared);
  ASSERT_TRUE(SetKeyboardLayouts(layout.layouts)) << layout.layouts;
  // The desktop takes the new keymap in first, so that the group changes on its own, as when
  // the user switches layouts.
  source->IsKeyDown('X');
  LockGroup(layout.group);

  for (std::size_t i = 0; i < codes.size(); ++i) {
    SCOPED_TRACE(std::string("the key labelled ") + XKeysymToString(layout.keys[i].label));
    Press(control);
    Press(alt);
    Press(codes[i]);
    AskBothWays(*source, [&] {
      ExpectModifiers(*source, true);
      for (const Effect letter : {Effect::Quits, Effect::Hides, Effect::Shows})
        EXPECT_EQ(source->IsKeyDown(static_cast<int>(letter)), layout.keys[i].effect == letter)
            << "asked for " << char(letter);
    });
    ReleaseAll();
  }
}

using enum Effect;
const LayoutCase kLayoutCases[] = {
    {"UsAndDvorakFirst",
     "-layout us,us -variant ,dvorak",
     0,
     {{XK_x, Quits}, {XK_b, Hides}, {XK_z, Shows}, {XK_n, Nothing}, {XK_slash, Nothing}}},
    {"UsAndDvorakSecond",
     "-layout us,us -variant ,dvorak",
     1,
     {{XK_b, Quits}, {XK_n, Hides}, {XK_slash, Shows}, {XK_x, Nothing}, {XK_z, Nothing}}},
    {"GermanAndUsFirst", "-layout de,us", 0, {{XK_x, Quits}, {XK_b, Hides}, {XK_y, Shows}, {XK_z, Nothing}}},
    {"GermanAndUsSecond", "-layout de,us", 1, {{XK_x, Quits}, {XK_b, Hides}, {XK_z, Shows}, {XK_y, Nothing}}},
    // One layout: the server folds a second group back into the first.
    {"FrenchFirst", "-layout fr", 0, {{XK_x, Quits}, {XK_b, Hides}, {XK_w, Shows}, {XK_z, Nothing}}},
    {"FrenchSecond", "-layout fr", 1, {{XK_x, Quits}, {XK_b, Hides}, {XK_w, Shows}, {XK_z, Nothing}}},
    {"UsAndRussianFirst", "-layout us,ru", 0, {{XK_x, Quits}, {XK_b, Hides}, {XK_z, Shows}, {XK_n, Nothing}}},
    {"UsAndRussianSecond",
     "-layout us,ru",
     1,
     {{XK_x, Quits}, {XK_b, Hides}, {XK_z, Shows}, {XK_n, Nothing}}},
    {"RussianAndUsFirst", "-layout ru,us", 0, {{XK_x, Quits}, {XK_b, Hides}, {XK_z, Shows}, {XK_n, Nothing}}},
};

INSTANTIATE_TEST_SUITE_P(, Layouts, testing::ValuesIn(kLayoutCases),
                         [](const auto& info) { return std::string(info.param.name); });

// On Linux AltGr shifts to the third level of a key; it is neither Ctrl nor Alt, so AltGr+X
// (Polish ź) must not end the magnifier. Behind us,de the same key is Alt in the first layout
// and AltGr in the second.
TEST_F(LayoutKeys, AltGrIsNeitherCtrlNorAlt) {
  const KeyCode altGr = Labelled(XK_Alt_R);
  const KeyCode x = Labelled(XK_x);
  auto source = MakeDesktop(Copy::Shared);
  const struct {
    const char* layouts;
    int group;
  } cases[] = {{"-layout pl", 0}, {"-layout us,de", 1}};
  for (const auto& layout : cases) {
    SCOPED_TRACE(layout.layouts);
    ASSERT_TRUE(SetKeyboardLayouts(layout.layouts));
    LockGroup(layout.group);
    Press(altGr);
    Press(x);
    AskBothWays(*source, [&] {
      ExpectModifiers(*source, false);
      EXPECT_TRUE(source->IsKeyDown('X'));
    });
    ReleaseAll();
  }
}

// --- Errors -------------------------------------------------------------------------------------

// Restores an environment variable on scope exit.
class EnvironmentGuard {
 public:
  explicit EnvironmentGuard(const char* name) : name_(name) {
    if (const char* value = std::getenv(name)) saved_ = value;
  }
  ~EnvironmentGuard() {
    if (saved_)
      setenv(name_, saved_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(X11DesktopErrors, NamesDisplayWhenTheDisplayCannotBeOpened) {
  const EnvironmentGuard guard("DISPLAY");
  const struct {
    const char* display;
    const char* said;
  } cases[] = {{":4093", "\":4093\" named by $DISPLAY"}, {nullptr, "$DISPLAY is not set"}};
  for (const auto& c : cases) {
    if (c.display)
      setenv("DISPLAY", c.display, 1);
    else
      unsetenv("DISPLAY");
    try {
      desktop::x11::X11Parts parts;
      ADD_FAILURE() << "opened " << (c.display ? c.display : "(unset)");
    } catch (const rtl::Exception& error) {
      EXPECT_NE(std::string(error.what()).find(c.said), std::string::npos) << error.what();
    }
  }
}

// The handler is process-wide: a failed request on any Xlib connection in the program (Qt may
// hold one) must not end it.
TEST(X11DesktopErrors, AFailedRequestOnAnotherConnectionDoesNotEndTheProcess) {
  auto source = MakeDesktop(Copy::Shared);
  const xclient::UniqueDisplay other(XOpenDisplay(nullptr));
  ASSERT_TRUE(other);
  XMapWindow(other.get(), 0x1fffff);  // no such window: BadWindow
  XSync(other.get(), False);
  Canvas canvas(200, 50);
  EXPECT_TRUE(source->CopyBlock({0, 0}, canvas.Surface(), {0, 0}, {200, 50}).Done());
}

// A private Xvfb that dies with the process that started it.
pid_t StartXvfb(std::string& display) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    close(fds[0]);
    // Its start-up chatter would land in the stderr that the death test reads.
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "320x200x24",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  // The number and its newline may come in more than one read.
  std::string number;
  char c = 0;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) return -1;
  display = ":" + number;
  return pid;
}

TEST(X11DesktopErrorsDeathTest, LosingTheServerEndsWithOneLineAndStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::string display;
        const pid_t server = StartXvfb(display);
        if (server < 0) _exit(100);
        setenv("DISPLAY", display.c_str(), 1);
        TestDesktop source(desktop::x11::SharedMemory::On);
        kill(server, SIGKILL);
        waitpid(server, nullptr, 0);
        source.CursorPos();
        _exit(101);
      },
      testing::ExitedWithCode(1), "^lupinara: lost the connection to the X display\n$");
}

}  // namespace
