// follow: the window trails the pointer and shows the pattern under it, enlarged, at a given
// display DPI.

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Checks.h"
#include "Support.h"
#include "backend/SmoothEnlarge.h"

namespace driver {
namespace {

// The block the magnifier copies for the pointer at (pointerX, pointerY), as the screen shows it
// now, white where it leaves the screen, enlarged `factor` times by the program's own smoothing;
// compared pixel for pixel with the window's client area (its top-left at `origin`, read into
// `shown`) from `at` in it, where that lies on the screen.
PictureCheck CheckSmoothing(const Pixels& shown, POINT origin, RECT client, int pointerX, int pointerY,
                            double factor, POINT at) {
  const RECT block{pointerX - 40, pointerY - 20, pointerX - 40 + kBlockWidth, pointerY - 20 + kBlockHeight};
  const Pixels screen = ReadScreen(block);
  std::vector<std::uint32_t> source(kBlockWidth * kBlockHeight);
  for (int y = 0; y < kBlockHeight; ++y) {
    for (int x = 0; x < kBlockWidth; ++x) {
      const int screenX = block.left + x, screenY = block.top + y;
      source[static_cast<std::size_t>(y) * kBlockWidth + x] =
          0xFF000000 | (screen.Contains(screenX, screenY) ? screen.At(screenX, screenY) : kWhite);
    }
  }
  const int enlargedWidth = Enlarged(factor).cx;
  const int enlargedHeight = Enlarged(factor).cy;
  std::vector<std::uint32_t> enlarged(static_cast<std::size_t>(enlargedWidth) * enlargedHeight);
  framework::backend::SmoothEnlarger().Enlarge(source.data(), kBlockWidth, kBlockHeight, enlarged.data(),
                                               enlargedWidth, enlargedHeight);
  PictureCheck check;
  const int width = std::min<int>(client.right - at.x, enlargedWidth);
  const int height = std::min<int>(client.bottom - at.y, enlargedHeight);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int shownX = origin.x + at.x + x, shownY = origin.y + at.y + y;
      if (!shown.Contains(shownX, shownY)) continue;
      ++check.compared;
      const std::uint32_t expected = enlarged[static_cast<std::size_t>(y) * enlargedWidth + x] & 0xFFFFFF;
      const std::uint32_t actual = shown.At(shownX, shownY);
      if (actual != expected) {
        if (!check.wrong) {
          char text[160];
          std::snprintf(text, sizeof text, "; first at (%d, %d): #%06X, expected #%06X", x, y,
                        static_cast<unsigned>(actual), static_cast<unsigned>(expected));
          check.firstWrong = text;
        }
        ++check.wrong;
      }
    }
  }
  return check;
}

// Whether `rgb` lies between the two colours of the form's gradient, channel by channel.
bool InTheFormsFill(std::uint32_t rgb) {
  constexpr std::uint32_t kFrom = 0xC4CAFA, kTo = 0xF3F3FC;
  for (const int shift : {0, 8, 16}) {
    const std::uint32_t channel = rgb >> shift & 0xFF;
    if (channel < (kFrom >> shift & 0xFF) || channel > (kTo >> shift & 0xFF)) return false;
  }
  return true;
}

// The client area's pixels outside the picture at `at` of `size`: the form's fill shows there.
PictureCheck CheckAround(const Pixels& shown, POINT origin, RECT client, POINT at, SIZE size) {
  PictureCheck check;
  for (int y = 0; y < client.bottom; ++y) {
    for (int x = 0; x < client.right; ++x) {
      const bool inPicture = x >= at.x && y >= at.y && x < at.x + size.cx && y < at.y + size.cy;
      if (inPicture || !shown.Contains(origin.x + x, origin.y + y)) continue;
      ++check.compared;
      const std::uint32_t actual = shown.At(origin.x + x, origin.y + y);
      if (!InTheFormsFill(actual)) {
        if (!check.wrong) {
          char text[120];
          std::snprintf(text, sizeof text, "; first at (%d, %d): #%06X", x, y, static_cast<unsigned>(actual));
          check.firstWrong = text;
        }
        ++check.wrong;
      }
    }
  }
  return check;
}

struct FollowCase {
  const char* name;
  int x, y;  // where the cursor goes, device pixels; negative counts from the right or bottom edge
};

}  // namespace

int Follow(const std::wstring& executable, int dpi, int lens) {
  const PatternWindow pattern;
  const double scale = dpi / 96.0;
  {
    const ScreenContext screen;
    if (!screen) Fatal("asking for the display's DPI: the screen's device context");
    const int systemDpi = ::GetDeviceCaps(screen.get(), LOGPIXELSX);
    Report(systemDpi == dpi, "the display runs at %d DPI (wanted %d)", systemDpi, dpi);
  }
  Magnifier magnifier = Start(executable);
  const LONG_PTR exStyle = ::GetWindowLongPtrW(magnifier.window, GWL_EXSTYLE);
  const LONG_PTR style = ::GetWindowLongPtrW(magnifier.window, GWL_STYLE);
  Report((exStyle & WS_EX_TOPMOST) != 0, "the window is topmost");
  Report((style & (WS_CAPTION | WS_THICKFRAME)) == 0, "the window has no title bar and no frame");
  ::SetForegroundWindow(pattern.get());

  const RECT screen = VirtualScreen();
  const FollowCase cases[] = {
      {"top-left corner", screen.left, screen.top},
      {"capture origin at the screen's corner", screen.left + 40, screen.top + 20},
      {"left half", screen.left + 100, screen.top + 500},
      {"centre", (screen.left + screen.right) / 2, (screen.top + screen.bottom) / 2},
      {"right edge", screen.right - 1, screen.top + 300},
      {"bottom edge", screen.left + 300, screen.bottom - 1},
      {"bottom-right corner", screen.right - 1, screen.bottom - 1},
      {"back inside", screen.left + 200, screen.top + 150},
  };
  const int clientWidth = static_cast<int>(std::lround(790 * scale));
  const int clientHeight = static_cast<int>(std::lround(185 * scale));
  for (const FollowCase& test : cases) {
    ::SetCursorPos(test.x, test.y);
    // Framework units are whole numbers, so the place is exact only up to the rounding of the
    // pointer into units and of the place back into pixels.
    const int expectedLeft = static_cast<int>(std::lround((std::lround(test.x / scale) + 85) * scale));
    const int expectedTop = static_cast<int>(std::lround((std::lround(test.y / scale) + 45) * scale));
    RECT frame{};
    const bool placed = WaitFor(
        [&] {
          ::GetWindowRect(magnifier.window, &frame);
          return std::abs(frame.left - expectedLeft) <= 1 && std::abs(frame.top - expectedTop) <= 1;
        },
        3000);
    Report(placed, "%s (%d, %d): window at (%ld, %ld), expected (%d, %d)", test.name, test.x, test.y,
           frame.left, frame.top, expectedLeft, expectedTop);
    RECT client{};
    ::GetClientRect(magnifier.window, &client);
    const bool sized =
        std::abs(client.right - clientWidth) <= 1 && std::abs(client.bottom - clientHeight) <= 1;
    Report(sized, "%s: client %ld x %ld, expected %d x %d", test.name, client.right, client.bottom,
           clientWidth, clientHeight);
    if (!placed) continue;

    // A few more ticks, so that the picture of this place has been painted.
    Pump(400);
    POINT origin{0, 0};
    ::ClientToScreen(magnifier.window, &origin);
    const Pixels shown =
        ReadScreen(RECT{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom});
    const PictureCheck cells = CheckPicture(shown, origin, client, test.x, test.y, scale, lens);
    if (cells.compared > 0) {
      Report(cells.wrong == 0,
             "%s: the picture is the screen under the pointer enlarged (%d cells compared, %d differ%s)",
             test.name, cells.compared, cells.wrong, cells.firstWrong.c_str());
    }
    // At every display scale and lens the picture is the program's own smoothing of the block,
    // exactly, at the viewer's top-left or centred along an axis on which it is smaller than the
    // viewer, with the form's fill around it; where the window reaches past the screen, the part
    // on it.
    const double factor = lens * scale;
    const SIZE size = Enlarged(factor);
    const POINT at = PictureAt(factor, scale);
    const PictureCheck exact = CheckSmoothing(shown, origin, client, test.x, test.y, factor, at);
    const PictureCheck around = CheckAround(shown, origin, client, at, size);
    if (exact.compared > 0) {
      Report(exact.wrong == 0,
             "%s: the picture is the block smoothed %g times at (%ld, %ld), pixel for pixel "
             "(%d compared, %d differ%s)",
             test.name, factor, at.x, at.y, exact.compared, exact.wrong, exact.firstWrong.c_str());
      Report(around.wrong == 0, "%s: the form's fill around the picture (%d compared, %d differ%s)",
             test.name, around.compared, around.wrong, around.firstWrong.c_str());
    } else {
      std::printf("note %s: the window lies off the screen, so its picture cannot be read\n", test.name);
    }
  }
  Report(Running(magnifier), "Lupinara.exe is still running");
  Stop(magnifier);
  return ExitCode();
}

}  // namespace driver
