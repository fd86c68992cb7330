#pragma once

#include <string>
#include <utility>

namespace rtl {

// What a call to the system gives back (a copy of the screen, a file call): nothing when it
// worked, else what failed and why, in the system's words.
struct Outcome {
  std::string failure;

  static Outcome Failed(std::string why) { return {std::move(why)}; }
  bool Done() const { return failure.empty(); }
  explicit operator bool() const { return Done(); }
};

}  // namespace rtl
