#pragma once

// The pointer on X11: where it is, and the modifier state that comes with the same reply.
#include <chrono>
#include <optional>

#include "x11/X11Connection.h"

namespace desktop::x11 {

class PointerReader {
 public:
  explicit PointerReader(X11Connection& connection) : connection_(connection) {}

  // A round trip, which every tick makes first.
  std::optional<Point> Read();
  // The modifier state that came with the last reading, if that was no longer than `maxAge`
  // before `now`: Ctrl and Alt without a round trip of their own.
  std::optional<unsigned int> RecentModifiers(std::chrono::steady_clock::time_point now,
                                              std::chrono::steady_clock::duration maxAge) const {
    if (!read_ || now - readAt_ > maxAge) return std::nullopt;
    return modifiers_;
  }

 private:
  X11Connection& connection_;
  Point pointer_;
  unsigned int modifiers_ = 0;
  std::chrono::steady_clock::time_point readAt_;
  bool read_ = false;
};

}  // namespace desktop::x11
