// The real magnifier for 2,000 ticks (100 s) in a KWin session, the pointer crossing the whole
// screen and the lens hidden and shown now and then: what the process holds must not grow once it
// has warmed up. Each side is sampled three times a second apart; the start takes the highest
// sample, the end the lowest, so that a passing transient is not taken for growth.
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
constexpr long kRssToleranceKib = 1024;

using Holdings = std::map<std::string, long>;

Holdings Sample(pid_t pid) {
  Holdings held;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) held["rss_kib"] = std::stol(line.substr(6));
    if (line.rfind("Threads:", 0) == 0) held["threads"] = std::stol(line.substr(8));
  }
  long fds = 0;
  for ([[maybe_unused]] const auto& fd :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    ++fds;
  held["fds"] = fds;
  return held;
}

// Three samples a second apart, each kind reduced to its highest or lowest.
Holdings Samples(pid_t pid, bool highest) {
  Holdings reduced;
  for (int i = 0; i < 3; ++i) {
    if (i) std::this_thread::sleep_for(1s);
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
                          std::printf("%5.0f s: rss %ld KiB, %ld fds, %ld threads\n", step / kTicksASecond,
                                      now.at("rss_kib"), now.at("fds"), now.at("threads"));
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
    if (name == "rss_kib")
      EXPECT_LE(after - before, kRssToleranceKib) << "RSS grew by " << after - before << " KiB";
    else
      EXPECT_LE(after, before) << name << " grew";
  }
  // Still following the pointer afterwards.
  const Point last{screen().width() / 3, screen().height() / 2};
  input().MovePointer(last.x, last.y);
  EXPECT_TRUE(WaitForMagnifierAt(last));
}

}  // namespace
}  // namespace plasma_test
