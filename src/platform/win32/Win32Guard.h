#pragma once

#include <exception>

#include "platform/Framework.h"

namespace framework::backend {

// Errors that reach a window procedure or a timer go to the application's dialog; none crosses
// into the system's code, which cannot unwind C++ frames. After an error the result is the
// type's default: 0 for a window procedure.
template <class Action>
auto Guarded(Action action) -> decltype(action()) {
  try {
    return action();
  } catch (...) {
    Application.HandleException(std::current_exception());
    return {};
  }
}

}  // namespace framework::backend
