// The real magnifier for 2,000 ticks (100 s) in a KWin session, the pointer crossing the whole
// screen and the lens hidden and shown now and then: what the process holds must not grow once it
// has warmed up. Each side is sampled ten times; the start takes the highest sample, the end the
// lowest, so that a passing transient is not taken for growth.
#include <linux/input-event-codes.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <thread>

#include "PlasmaFixture.h"
#include "Scene.h"

namespace plasma_test {
namespace {

using namespace blackbox;

constexpr double kTicksASecond = 20;
constexpr double kWarmUpSeconds = 15, kSoakSeconds = 100;
// What each kind may grow by: the heap by what a passing peak leaves, the windows' buffers by two
// of the lens's. Qt keeps a few buffers a window and draws into one that KWin has let go; on a
// busy machine KWin holds them longer and Qt makes one more (measured: once, 572 KiB, in some
// runs with another session busy beside; none in a run alone), and with it one more buffer's
// descriptor (seen once on a fresh machine: 0 to 1 in the first 10 s, then 1 for the 90 s after,
// through nine hides and shows). Nothing else may grow.
constexpr long kLensBufferKib = long{kClientWidth} * kClientHeight * 4 / 1024;
const std::map<std::string, long> kTolerance{
    {"rss_anon_kib", 1024},
    {"rss_shmem_kib", 2 * kLensBufferKib},
    {"memfd_fds", 2},
};

using Holdings = std::map<std::string, long>;

// What the process holds: its heap and the like (RssAnon), the shared memory of its windows'
// buffers (RssShmem: Qt draws into memfd buffers that KWin reads), its descriptors apart from
// those buffers', the buffers, and its threads.
Holdings Sample(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  Holdings held;
  std::ifstream status(proc + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("RssAnon:", 0) == 0) held["rss_anon_kib"] = std::stol(line.substr(8));
    if (line.rfind("RssShmem:", 0) == 0) held["rss_shmem_kib"] = std::stol(line.substr(9));
    if (line.rfind("Threads:", 0) == 0) held["threads"] = std::stol(line.substr(8));
  }
  long fds = 0, buffers = 0;
  for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd")) {
    std::error_code gone;
    const std::string target = std::filesystem::read_symlink(fd.path(), gone).string();
    ++(target.rfind("/memfd:", 0) == 0 ? buffers : fds);
  }
  held["fds"] = fds;
  held["memfd_fds"] = buffers;
  return held;
}

// Ten samples, 300 ms apart, each kind reduced to its highest or lowest: a copy of the screen in
// flight holds a pipe for a moment, two descriptors or more on a busy machine.
Holdings Samples(pid_t pid, bool highest) {
  Holdings reduced;
  for (int i = 0; i < 10; ++i) {
    if (i) std::this_thread::sleep_for(300ms);
    for (const auto& [name, value] : Sample(pid)) {
      auto [at, added] = reduced.emplace(name, value);
      if (!added) at->second = highest ? std::max(at->second, value) : std::min(at->second, value);
    }
  }
  return reduced;
}

class Soak : public PlasmaTest {
 protected:
  // The pointer along the benchmark's path over the whole screen for `seconds`, one move a tick;
  // every 10 s Ctrl+Alt+B, and a second later Ctrl+Alt+Z.
  void Wander(double seconds, bool report) {
    long step = 0;
    bench::FollowPath(kTicksASecond, seconds, {0, 0, screen().width() - 1, screen().height() - 1},
                      [&](int x, int y) {
                        input().MovePointer(x, y);
                        const long inCycle = step++ % 200;
                        // Progress every 10 s, so that a slow growth shows its slope.
                        if (inCycle == 0 && report) {
                          const Holdings now = Sample(magnifier().pid());
                          std::printf("%5.0f s:", step / kTicksASecond);
                          for (const auto& [name, value] : now) std::printf(" %s %ld", name.c_str(), value);
                          std::printf("\n");
                          std::fflush(stdout);
                        }
                        if (inCycle == 120) input().Chord({KEY_LEFTCTRL, KEY_LEFTALT, KEY_B});
                        if (inCycle == 140) input().Chord({KEY_LEFTCTRL, KEY_LEFTALT, KEY_Z});
                      });
  }
};

TEST_F(Soak, WhatTheProcessHoldsStaysFlatOver2000Ticks) {
  const Point middle{screen().width() / 2, screen().height() / 3};
  Start(middle);
  ASSERT_TRUE(WaitForMagnifierAt(middle));
  Wander(kWarmUpSeconds, false);
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(magnifier().Running()) << Describe();
  const Holdings start = Samples(magnifier().pid(), true);
  Wander(kSoakSeconds, true);
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(magnifier().Running()) << Describe();
  const Holdings end = Samples(magnifier().pid(), false);

  std::printf("| %-12s | %10s | %10s | %8s |\n", "held", "start", "end", "change");
  for (const auto& [name, before] : start) {
    const long after = end.at(name);
    std::printf("| %-12s | %10ld | %10ld | %+8ld |\n", name.c_str(), before, after, after - before);
    const auto tolerance = kTolerance.find(name);
    EXPECT_LE(after - before, tolerance == kTolerance.end() ? 0 : tolerance->second)
        << name << " grew from " << before << " to " << after;
  }
  // Still following the pointer afterwards.
  const Point last{screen().width() / 3, screen().height() / 2};
  input().MovePointer(last.x, last.y);
  EXPECT_TRUE(WaitForMagnifierAt(last));
}

}  // namespace
}  // namespace plasma_test
