#pragma once

#include <set>

namespace framework::backend::win32 {

// Chords that arrived as hot keys instead of being read from the keyboard's state: over a window
// of a more privileged program (an elevated one), UIPI hides the state of every key from the
// magnifier, but its hot keys still arrive. Each key of such a chord reads as down once, for the
// next tick's look at the keys.
class HotKeyChords {
 public:
  void Press(std::initializer_list<int> keys) { pressed_.insert(keys.begin(), keys.end()); }
  // Whether `key` was pressed as part of a hot key since it was last asked about.
  bool Take(int key) { return pressed_.erase(key) > 0; }

 private:
  std::set<int> pressed_;
};

}  // namespace framework::backend::win32
