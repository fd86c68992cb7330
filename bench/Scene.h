// What the benchmark's scenes show and how their pointer moves, the same on every desktop, so that
// the figures of the X11 scenes and of the Plasma scene stand side by side.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <thread>

namespace bench {

// The busy picture as 0xRRGGBB: stripes, rings and fine checks, so that every 4x4 cell of a
// magnified block differs from its neighbour and the magnifiers copy and scale real detail.
inline std::uint32_t BusyPixel(int x, int y, int width, int height) {
  const double ring = std::sin(std::hypot(x - width / 2.0, y - height / 2.0) / 9.0);
  const auto red = static_cast<std::uint32_t>((x * 3 + y) & 0xff);
  const auto green = static_cast<std::uint32_t>(127 + 120 * ring);
  const auto blue = ((x / 4 + y / 4) & 1) ? 0xe0u : static_cast<std::uint32_t>(y & 0xff);
  return red << 16 | green << 8 | blue;
}

struct Box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Reads a driver's options from argv[first] on: `take(option, next)` takes one, calling next()
// for each of its values, and says whether it knew it. An unknown option or a missing value ends
// in `usage`.
template <typename Take>
void ReadOptions(int argc, char** argv, int first, void (*usage)(), Take take) {
  for (int i = first; i < argc; ++i) {
    const std::string option = argv[i];
    auto next = [&]() -> const char* {
      if (i + 1 >= argc) usage();
      return argv[++i];
    };
    if (!take(option, next)) usage();
  }
}

// The pointer path's options, the same in every scene's driver: --hz H, --seconds S (0: for ever)
// and --box X0 Y0 X1 Y1 (none given: x0 is -1).
struct PathOptions {
  double hz = 50, seconds = 0;
  Box box{-1, -1, -1, -1};

  template <typename Next>
  bool Take(const std::string& option, Next next) {
    if (option == "--hz")
      hz = std::atof(next());
    else if (option == "--seconds")
      seconds = std::atof(next());
    else if (option == "--box")
      for (int* corner : {&box.x0, &box.y0, &box.x1, &box.y1}) *corner = std::atoi(next());
    else
      return false;
    return true;
  }
};

// Calls `move(x, y)` `hz` times a second on a fixed clock, until `seconds` have passed (0: for
// ever), along a Lissajous figure: the pointer crosses the whole box in both directions, never
// stopping, and every step moves it by some pixels in x and in y.
template <typename Move>
void FollowPath(double hz, double seconds, Box box, Move move) {
  using Clock = std::chrono::steady_clock;
  const double cx = (box.x0 + box.x1) / 2.0, cy = (box.y0 + box.y1) / 2.0;
  const double rx = (box.x1 - box.x0) / 2.0, ry = (box.y1 - box.y0) / 2.0;
  const auto period = std::chrono::duration<double>(1.0 / hz);
  const auto start = Clock::now();
  for (long step = 0;; ++step) {
    const double t = step / hz;
    if (seconds > 0 && t >= seconds) break;
    move(static_cast<int>(std::lround(cx + rx * std::sin(t * 0.9))),
         static_cast<int>(std::lround(cy + ry * std::sin(t * 1.3 + 0.5))));
    std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(period * (step + 1)));
  }
}

}  // namespace bench
