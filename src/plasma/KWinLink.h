#pragma once

// The program's end of the line to its script inside KWin (lens.js): KWin alone knows where the
// pointer is and may place a window, so the script tells the program the pointer and the chords,
// and asks the program, one standing call at a time, where the lens goes next.
#include <QDBusConnection>
#include <QDBusMessage>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "desktop/Desktop.h"

namespace desktop::plasma {

// Where the lens goes, in KWin's units (those of the framework), and which window is the lens.
struct Place {
  std::string caption;
  Point at;
  friend bool operator==(const Place&, const Place&) = default;
};

// The D-Bus object that the script calls, with what it has been told. KWin's calls are handled
// on a thread of the connection's own, never the program's: a tick that waits for the script to
// ask for a place, or for KWin's copy of the screen, holds up nothing that KWin tells it.
class KWinLink {
 public:
  static constexpr const char* kPath = "/org/lupinara/Lens";
  static constexpr const char* kInterface = "org.lupinara.Lens";

  // Serves the object on `bus` until destroyed. Throws rtl::Exception where it cannot.
  explicit KWinLink(QDBusConnection bus);
  ~KWinLink();
  KWinLink(const KWinLink&) = delete;
  KWinLink& operator=(const KWinLink&) = delete;

  // The name the script calls the program by.
  QString Service() const;

  // Where the script last saw the pointer, in device pixels; nothing until it has said.
  std::optional<Point> Pointer() const;
  // Waits until the script has said where the pointer is, at most `timeout`.
  bool WaitForPointer(std::chrono::milliseconds timeout);

  // A tick begins: a chord that KWin reported since the last tick counts as held for this one,
  // as a key that is down does on the other desktops.
  void BeginTick();
  // Whether `virtualKey` (Ctrl, Alt, or the chord's letter) is down for this tick.
  bool IsKeyDown(int virtualKey) const;

  // The lens is to stand at `place`; it goes out with SendPlace.
  void HoldPlace(const Place& place);
  // Hands the held place to the script, once the script asks, at most `timeout` later; the
  // script moves the window before it asks again, and before KWin serves a later call of the
  // program's (a copy of the screen). Also answers a standing call that has waited long, so
  // that it never times out. False when the script did not ask in time.
  bool SendPlace(std::chrono::milliseconds timeout);

 private:
  class Object;
  friend class Object;

  // Each called with mutex_ held, from the connection's thread.
  void OnPointer(Point at);
  void OnChord(char letter);
  void OnNextPlace(const QDBusMessage& call);
  // With mutex_ held: answers the standing call with the held place.
  void AnswerLocked();

  QDBusConnection bus_;
  std::unique_ptr<Object> object_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Point> pointer_;
  char chordReported_ = 0;  // since the last tick began
  char chordThisTick_ = 0;
  std::optional<Place> held_;
  std::optional<Place> sent_;
  std::optional<QDBusMessage> standingCall_;
  std::chrono::steady_clock::time_point standingSince_;
};

}  // namespace desktop::plasma
