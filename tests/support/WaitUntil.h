// The tests' one way to wait for something another process does.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace blackbox {

using namespace std::chrono_literals;

// Polls `condition` every 20 ms until it holds or `limit` has passed; says whether it held.
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace blackbox
