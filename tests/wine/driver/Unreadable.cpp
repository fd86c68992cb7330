// unreadable: the pointer and the screen cannot be read for a while, as on Windows while the
// secure desktop (a UAC prompt, the lock screen) has the input. Wine never refuses them, so the
// magnifier's test switch (a named event, see win32/Win32Desktop.cpp) stands in for Windows.

#include <windows.h>

#include <string>

#include "Checks.h"
#include "Support.h"

namespace driver {
namespace {

// The name that the magnifier looks for at start.
constexpr wchar_t kUnreadableDesktopEvent[] = L"Local\\LupinaraTestUnreadableDesktop";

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
  const UniqueHandle unreadable(::CreateEventW(nullptr, TRUE, FALSE, kUnreadableDesktopEvent));
  if (!unreadable) Fatal("making the event that makes the desktop unreadable");
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  const HANDLE opened = ::CreateFileW(L"unreadable-stderr.txt", GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) Fatal("making unreadable-stderr.txt");
  UniqueHandle errorOutput(opened);
  Magnifier magnifier = Start(executable, errorOutput.get());
  errorOutput.reset();

  RECT frame{};
  ::SetCursorPos(300, 200);
  const bool followed = WaitFor([&] { return At(magnifier.window, 385, 245, frame); }, 3000);
  Report(followed, "readable: the window follows the pointer to (385, 245): (%ld, %ld)", frame.left, frame.top);
  Pump(200);
  const int patternShown = NotWhite(magnifier.window);
  Report(patternShown > 0, "readable: the view shows the screen (%d pixels not white)", patternShown);

  ::SetEvent(unreadable.get());
  Pump(200);
  // Where the pointer reads as (0, 0) the window would go to the corner, at (85, 45).
  ::SetCursorPos(0, 0);
  Pump(500);
  ::SetCursorPos(600, 400);
  Pump(500);
  const bool stayed = At(magnifier.window, 385, 245, frame);
  Report(stayed, "unreadable: the window stays at (385, 245): (%ld, %ld)", frame.left,
         frame.top);
  const int notWhite = NotWhite(magnifier.window);
  Report(notWhite == 0, "unreadable: the view shows white (%d pixels are not)", notWhite);
  Report(FindDialog(magnifier.processId) == nullptr, "unreadable: no error dialog opens");
  Report(Running(magnifier) && Answers(magnifier.window), "unreadable: the magnifier runs and answers");

  ::ResetEvent(unreadable.get());
  const bool followedAgain = WaitFor([&] { return At(magnifier.window, 685, 445, frame); }, 3000);
  Report(followedAgain, "readable again: the window follows the pointer to (685, 445): (%ld, %ld)", frame.left, frame.top);
  Report(WaitFor([&] { return NotWhite(magnifier.window) > patternShown / 2; }, 3000),
         "readable again: the view shows the screen");
  // Twice more, to see that the message comes once for each time the copy fails, not per tick.
  ::SetEvent(unreadable.get());
  Pump(500);
  ::ResetEvent(unreadable.get());
  Pump(300);
  Report(FindDialog(magnifier.processId) == nullptr, "no error dialog opened at all");
  EndWithQuitChord(magnifier, "Ctrl+Alt+X ends the magnifier");

  const std::string errors = ReadText(L"unreadable-stderr.txt");
  const int said = Count(errors, "cannot copy the screen");
  Report(said == 2 && Count(errors, "BitBlt from the screen failed: ") == 2,
         "each unreadable spell is said once on stderr, with the system's reason (%d times):\n%s", said,
         errors.c_str());
  return ExitCode();
}

}  // namespace driver
