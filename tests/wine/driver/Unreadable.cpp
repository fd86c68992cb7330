// unreadable: the pointer and the screen cannot be read, from the start and for a while, as on
// Windows while the secure desktop (a UAC prompt, the lock screen) has the input; and the session
// locked and disconnected. Wine never refuses them: the model of Windows (tests/wine/model) does,
// and the driver sends the session's notifications as Windows sends them.

#include <windows.h>

#include <algorithm>
#include <string>

#include "Checks.h"
#include "Support.h"

namespace driver {
namespace {

bool At(HWND window, LONG left, LONG top, RECT& frame) {
  ::GetWindowRect(window, &frame);
  return frame.left == left && frame.top == top;
}

// Pixels of the window's visible client area that are not white.
int NotWhite(HWND window) {
  RECT client{};
  ::GetClientRect(window, &client);
  POINT origin{0, 0};
  ::ClientToScreen(window, &origin);
  const Pixels shown = ReadScreen({origin.x, origin.y, origin.x + client.right, origin.y + client.bottom});
  int count = 0;
  for (int y = shown.area.top; y < shown.area.bottom; ++y) {
    for (int x = shown.area.left; x < shown.area.right; ++x) count += shown.At(x, y) != kWhite;
  }
  return count;
}

bool Answers(HWND window) {
  DWORD_PTR ignored = 0;
  return ::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &ignored) != 0;
}

int Count(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++count;
  return count;
}

}  // namespace

// While unreadable the window stays where it was, shows white, says so once on stderr, opens no
// dialog and keeps answering; readable again, it follows the pointer and shows the screen.
int UnreadableDesktop(const std::wstring& executable) {
  const PatternWindow pattern;
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  const HANDLE opened = ::CreateFileW(L"unreadable-stderr.txt", GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) Fatal("making unreadable-stderr.txt");
  UniqueHandle errorOutput(opened);
  ::SetCursorPos(0, 0);
  Magnifier magnifier =
      Start(executable, errorOutput.get(), nullptr, [](model::State& state) { state.desktopUnreadable = 1; });
  errorOutput.reset();
  model::State& windows = *magnifier.model;

  // Where the pointer has never been read, the window stays where it was shown (not beside (0, 0)).
  RECT shown{}, frame{};
  ::GetWindowRect(magnifier.window, &shown);
  Pump(600);
  ::GetWindowRect(magnifier.window, &frame);
  Report(::EqualRect(&shown, &frame) && shown.left != 85,
         "unreadable from the start: the window stays where it was shown, at (%ld, %ld): (%ld, %ld)",
         shown.left, shown.top, frame.left, frame.top);
  Report(FindDialog(magnifier.processId) == nullptr && Running(magnifier),
         "unreadable from the start: no error dialog, the magnifier runs");
  // Readable again once the magnifier has copied the screen twice more: a window that has just
  // moved may still show what lay below it, so its pixels alone cannot say that a copy was made.
  const auto makeReadable = [&] {
    const LONG made = windows.screenCopiesMade;
    ::InterlockedExchange(&windows.desktopUnreadable, 0);
    return [&windows, made] { return windows.screenCopiesMade >= made + 2; };
  };
  const auto copied = makeReadable();

  ::SetCursorPos(300, 200);
  const bool followed = WaitFor([&] { return At(magnifier.window, 385, 245, frame); }, 3000);
  Report(followed, "readable: the window follows the pointer to (385, 245): (%ld, %ld)", frame.left,
         frame.top);
  WaitFor(copied, 3000);
  Pump(200);
  const int patternShown = NotWhite(magnifier.window);
  Report(patternShown > 0, "readable: the view shows the screen (%d pixels not white)", patternShown);

  ::InterlockedExchange(&windows.desktopUnreadable, 1);
  Pump(200);
  // Where the pointer reads as (0, 0) the window would go to the corner, at (85, 45).
  ::SetCursorPos(0, 0);
  Pump(500);
  ::SetCursorPos(600, 400);
  Pump(500);
  const bool stayed = At(magnifier.window, 385, 245, frame);
  Report(stayed, "unreadable: the window stays at (385, 245): (%ld, %ld)", frame.left, frame.top);
  const int notWhite = NotWhite(magnifier.window);
  Report(notWhite == 0, "unreadable: the view shows white (%d pixels are not)", notWhite);
  Report(FindDialog(magnifier.processId) == nullptr, "unreadable: no error dialog opens");
  Report(Running(magnifier) && Answers(magnifier.window), "unreadable: the magnifier runs and answers");

  const auto copiedAgain = makeReadable();
  const bool followedAgain = WaitFor([&] { return At(magnifier.window, 685, 445, frame); }, 3000);
  Report(followedAgain, "readable again: the window follows the pointer to (685, 445): (%ld, %ld)",
         frame.left, frame.top);
  Report(WaitFor(copiedAgain, 3000) &&
             WaitFor([&] { return NotWhite(magnifier.window) > patternShown / 2; }, 3000),
         "readable again: the magnifier copies the screen, and the view shows it");
  // Twice more, to see that the message comes once for each time the copy fails, not per tick:
  // the spell lasts until the magnifier has tried a few copies, however slow Wine is today.
  const LONG refusedBefore = windows.screenCopiesRefused;
  ::InterlockedExchange(&windows.desktopUnreadable, 1);
  Pump(500);
  WaitFor([&] { return windows.screenCopiesRefused >= refusedBefore + 3; }, 5000);
  WaitFor(makeReadable(), 3000);
  Report(FindDialog(magnifier.processId) == nullptr, "no error dialog opened at all");

  // Locked, and disconnected while locked: the ticks pause (a disconnected session's copies may
  // come back black without an error) until the session is connected and unlocked again.
  const auto session = [&](WPARAM change) {
    DWORD_PTR ignored = 0;
    ::SendMessageTimeoutW(magnifier.window, WM_WTSSESSION_CHANGE, change, 1, SMTO_ABORTIFHUNG, 1000,
                          &ignored);
  };
  // After `what`, the window stays at (left, top) while the pointer goes elsewhere...
  const auto staysAt = [&](const char* what, LONG left, LONG top) {
    Pump(400);
    Report(At(magnifier.window, left, top, frame),
           "%s: the ticks pause, the window stays at (%ld, %ld): (%ld, %ld)", what, left, top, frame.left,
           frame.top);
  };
  // ... and after `what`, it follows the pointer to (left, top) again.
  const auto followsTo = [&](const char* what, LONG left, LONG top) {
    Report(WaitFor([&] { return At(magnifier.window, left, top, frame); }, 3000),
           "%s: the window follows the pointer to (%ld, %ld): (%ld, %ld)", what, left, top, frame.left,
           frame.top);
  };
  WaitFor([&] { return At(magnifier.window, 685, 445, frame); }, 3000);
  session(WTS_SESSION_LOCK);
  ::SetCursorPos(400, 300);
  Pump(400);
  session(WTS_REMOTE_DISCONNECT);
  session(WTS_REMOTE_CONNECT);
  staysAt("locked", 685, 445);
  session(WTS_SESSION_UNLOCK);
  followsTo("unlocked", 485, 345);
  session(WTS_REMOTE_DISCONNECT);
  ::SetCursorPos(300, 200);
  staysAt("disconnected", 485, 345);
  session(WTS_REMOTE_CONNECT);
  followsTo("connected again", 385, 245);
  EndWithQuitChord(magnifier, "Ctrl+Alt+X ends the magnifier");

  const std::string errors = ReadText(L"unreadable-stderr.txt");
  const int said = Count(errors, "cannot copy the screen");
  Report(said == 2 && Count(errors, "BitBlt from the screen failed: ") == 2,
         "each unreadable spell is said once on stderr, with the system's reason (%d times):\n%s", said,
         errors.c_str());
  // A program with windows has no console on Windows: a debugger, or DebugView, shows the lines.
  std::string debugged;
  for (const std::string& note : ModelEvents(magnifier, "debug ")) debugged += note.substr(6);
  std::string lines = errors;  // stderr is in text mode: "\r\n"
  lines.erase(std::remove(lines.begin(), lines.end(), '\r'), lines.end());
  Report(!lines.empty() && debugged == lines, "the same lines go to the debugger's output:\n%s",
         debugged.c_str());
  return ExitCode();
}

}  // namespace driver
