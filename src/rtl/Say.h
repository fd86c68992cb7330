#pragma once

#include <string_view>

namespace rtl {

// One line for whoever watches the program run, "lupinara: " before it: on stderr, and on
// Windows also to the debugger's output, since a program with windows has no console there and
// its stderr goes nowhere unless redirected (DebugView and a debugger show that output).
void Say(std::string_view line);

// A line for something that goes on failing (twenty times a second, or for every timer): said
// the first time, then not again until Reset, when what failed has worked again.
class SaidOnce {
 public:
  void Say(std::string_view line) {
    if (said_) return;
    said_ = true;
    rtl::Say(line);
  }
  void Reset() { said_ = false; }
  bool Said() const { return said_; }

 private:
  bool said_ = false;
};

}  // namespace rtl
