#pragma once

#include <string_view>

namespace rtl {

// One line for whoever watches the program run, "lupinara: " before it: on stderr, and on
// Windows also to the debugger's output, since a program with windows has no console there and
// its stderr goes nowhere unless redirected (DebugView and a debugger show that output).
void Say(std::string_view line);

}  // namespace rtl
