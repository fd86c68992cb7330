// The soak's helper on the X display:
//
//   lupinara_soak_x resources --pid P
//       what the X server holds for every connection of process P (X-Resource extension): one
//       line "name=count" per resource kind (WINDOW, GC, PIXMAP, ShmSeg, ...), summed over the
//       process's connections, then "pixmap_bytes=" and "connections="
//   lupinara_soak_x wander --seconds S [--walk N] [--chords-from A] [--chords-until B]
//       moves the pointer 50 times a second over the whole screen, to random places, along the
//       edges and into the corners; between A and B seconds it presses Ctrl+Alt+B (hide) now and
//       then and Ctrl+Alt+Z (show) a little later, and always leaves the window shown

#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "XClient.h"

namespace {

using Clock = std::chrono::steady_clock;

using xclient::UniqueDisplay;
using xclient::XFreeDeleter;

[[noreturn]] void Usage() {
  std::fputs(
      "usage: lupinara_soak_x resources --pid P\n"
      "       lupinara_soak_x wander --seconds S [--walk N] [--chords-from A] [--chords-until B]\n",
      stderr);
  std::exit(2);
}

UniqueDisplay Open() { return xclient::OpenOrExit("lupinara_soak_x"); }

// --- resources ----------------------------------------------------------------------------------

int Resources(long pid) {
  const UniqueDisplay display = Open();
  Display* d = display.get();
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XResQueryExtension(d, &event, &error) || !XResQueryVersion(d, &major, &minor) ||
      major * 100 + minor < 102) {
    std::fputs("lupinara_soak_x: the X server has no X-Resource 1.2 extension\n", stderr);
    return 1;
  }
  // Every client's process id; the server knows it for local connections.
  XResClientIdSpec all{0, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* ids = nullptr;
  if (XResQueryClientIds(d, 1, &all, &count, &ids) != Success) return 1;
  std::vector<XID> clients;
  for (long i = 0; i < count; ++i) {
    const auto& [owner, length, value] = ids[i];  // which client, and its process id
    if (XResGetClientPid(&ids[i]) == pid) clients.push_back(owner.client);
  }
  XResClientIdsDestroy(count, ids);

  std::map<std::string, unsigned long> totals;
  unsigned long pixmapBytes = 0;
  for (const XID client : clients) {
    int types = 0;
    XResType* kinds = nullptr;
    // Status here is Xlib's: non-zero for success.
    if (XResQueryClientResources(d, client, &types, &kinds) && kinds) {
      const std::unique_ptr<XResType, XFreeDeleter> owned(kinds);
      for (int i = 0; i < types; ++i) {
        const std::unique_ptr<char, XFreeDeleter> name(XGetAtomName(d, kinds[i].resource_type));
        totals[name ? name.get() : "unknown"] += kinds[i].count;
      }
    }
    unsigned long bytes = 0;
    if (XResQueryClientPixmapBytes(d, client, &bytes)) pixmapBytes += bytes;
  }
  for (const auto& [name, total] : totals) std::printf("%s=%lu\n", name.c_str(), total);
  std::printf("pixmap_bytes=%lu\nconnections=%zu\n", pixmapBytes, clients.size());
  return 0;
}

// --- wander -------------------------------------------------------------------------------------

class Keyboard {
 public:
  explicit Keyboard(Display* d) : d_(d) {}
  // Holds Ctrl+Alt+key for 150 ms: the magnifier reads the key state once a tick (50 ms).
  void Chord(KeySym key) {
    const KeySym keys[] = {XK_Control_L, XK_Alt_L, key};
    for (const KeySym sym : keys) XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, sym), True, CurrentTime);
    XSync(d_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    for (auto sym = std::rbegin(keys); sym != std::rend(keys); ++sym)
      XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, *sym), False, CurrentTime);
    XSync(d_, False);
  }

 private:
  Display* d_;
};

int Wander(double seconds, unsigned walk, double chordsFrom, double chordsUntil) {
  const UniqueDisplay display = Open();
  Display* d = display.get();
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &event, &error, &major, &minor)) {
    std::fputs("lupinara_soak_x: the X server has no XTEST extension\n", stderr);
    return 1;
  }
  const int screen = DefaultScreen(d);
  const int width = DisplayWidth(d, screen), height = DisplayHeight(d, screen);
  std::mt19937 random(walk);
  auto uniform = [&](double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(random);
  };
  // Where the pointer goes next: anywhere, along an edge, or into a corner, each about as often.
  auto target = [&]() -> std::pair<double, double> {
    const double x = uniform(0, width - 1), y = uniform(0, height - 1);
    switch (random() % 4) {
      case 0:
        return {x, y};
      case 1:
        return random() % 2 ? std::pair{x, random() % 2 ? 0.0 : height - 1.0}
                            : std::pair{random() % 2 ? 0.0 : width - 1.0, y};
      case 2:
        return {random() % 2 ? 0.0 : width - 1.0, random() % 2 ? 0.0 : height - 1.0};
      default:
        // Just off an edge: the server keeps the pointer on the screen, at the very edge.
        return {random() % 2 ? -50.0 : width + 50.0, y};
    }
  };

  Keyboard keyboard(d);
  constexpr double kHz = 50;
  const auto start = Clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  double x = width / 2.0, y = height / 2.0;
  double nextHide = chordsFrom + uniform(3, 10);
  double showAt = -1;
  long moves = 0, hides = 0, shows = 0;
  while (elapsed() < seconds) {
    const auto [toX, toY] = target();
    const int steps = std::max(1, static_cast<int>(uniform(0.3, 2.0) * kHz));
    const int dwell = static_cast<int>(uniform(0, 0.6) * kHz);
    for (int step = 1; step <= steps + dwell && elapsed() < seconds; ++step) {
      const double t = std::min(1.0, double(step) / steps);
      const int px = static_cast<int>(std::lround(x + (toX - x) * t));
      const int py = static_cast<int>(std::lround(y + (toY - y) * t));
      XTestFakeMotionEvent(d, screen, std::clamp(px, 0, width - 1), std::clamp(py, 0, height - 1),
                           CurrentTime);
      XFlush(d);
      ++moves;
      const double now = elapsed();
      if (showAt < 0 && now >= nextHide && now < chordsUntil) {
        keyboard.Chord(XK_b);
        ++hides;
        showAt = now + uniform(0.5, 2.5);
      } else if (showAt >= 0 && (now >= showAt || now >= chordsUntil)) {
        keyboard.Chord(XK_z);
        ++shows;
        showAt = -1;
        nextHide = now + uniform(4, 12);
      }
      std::this_thread::sleep_until(start +
                                    std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(std::ceil(now * kHz + 1e-9) / kHz)));
    }
    x = std::clamp(toX, 0.0, width - 1.0);
    y = std::clamp(toY, 0.0, height - 1.0);
  }
  if (showAt >= 0) {
    keyboard.Chord(XK_z);
    ++shows;
  }
  std::printf("moves=%ld hides=%ld shows=%ld\n", moves, hides, shows);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Usage();
  const std::string command = argv[1];
  long pid = 0;
  double seconds = 0, chordsFrom = 0, chordsUntil = 1e18;
  unsigned walk = 1;
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) Usage();
    const char* value = argv[++i];
    if (option == "--pid")
      pid = std::atol(value);
    else if (option == "--seconds")
      seconds = std::atof(value);
    else if (option == "--walk")
      walk = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
    else if (option == "--chords-from")
      chordsFrom = std::atof(value);
    else if (option == "--chords-until")
      chordsUntil = std::atof(value);
    else
      Usage();
  }
  if (command == "resources" && pid > 0) return Resources(pid);
  if (command == "wander" && seconds > 0) return Wander(seconds, walk, chordsFrom, chordsUntil);
  Usage();
}
