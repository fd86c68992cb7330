// Drives and reads a KWin session from the command line, for screenshots and benchmarks:
//
//   lupinara_kwin_tool cursor                     the pointer, "x y"
//   lupinara_kwin_tool move X Y                   the pointer to (X, Y)
//   lupinara_kwin_tool click X Y                  a left click at (X, Y)
//   lupinara_kwin_tool keys CHORD...              each chord pressed and released in turn, e.g.
//                                                 ctrl+alt+b, tab, space (names or evdev codes)
//   lupinara_kwin_tool windows                    KWin's windows, one a line
//   lupinara_kwin_tool capture FILE.png [X Y W H] the screen, or a part of it
//   lupinara_kwin_tool place PID CAPTION X Y [below] [borderless]
//                                                 that process's window to (X, Y), with a frame
//                                                 or none, kept below the others if asked
//
// Run inside the session (tests/plasma/run-under-kwin.sh). Fake input needs KWin started with
// KWIN_WAYLAND_NO_PERMISSION_CHECKS=1, the copy KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1.
#include <linux/input-event-codes.h>

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "FakeInput.h"
#include "KWin.h"

namespace {

[[noreturn]] void Usage() {
  std::fputs(
      "usage: lupinara_kwin_tool cursor | move X Y | click X Y | keys CHORD... | windows |\n"
      "                          capture FILE.png [X Y W H] | place PID CAPTION X Y [below] [borderless]\n"
      "a chord is keys joined by +: ctrl+alt+x, tab, space, return, escape, a letter, a digit, or an evdev "
      "code\n",
      stderr);
  std::exit(2);
}

int Number(const QString& text) {
  bool ok = false;
  const int value = text.toInt(&ok);
  if (!ok) Usage();
  return value;
}

int KeyCode(const QString& name) {
  static const std::map<QString, int> named{
      {"ctrl", KEY_LEFTCTRL},      {"rctrl", KEY_RIGHTCTRL}, {"alt", KEY_LEFTALT}, {"altgr", KEY_RIGHTALT},
      {"shift", KEY_LEFTSHIFT},    {"super", KEY_LEFTMETA},  {"tab", KEY_TAB},     {"space", KEY_SPACE},
      {"return", KEY_ENTER},       {"enter", KEY_ENTER},     {"escape", KEY_ESC},  {"esc", KEY_ESC},
      {"backspace", KEY_BACKSPACE}};
  // evdev numbers the letters by their place on the keyboard, row by row.
  static const char* const kLetters = "qwertyuiopasdfghjklzxcvbnm";
  static const int kLetterCodes[] = {KEY_Q, KEY_W, KEY_E, KEY_R, KEY_T, KEY_Y, KEY_U, KEY_I, KEY_O,
                                     KEY_P, KEY_A, KEY_S, KEY_D, KEY_F, KEY_G, KEY_H, KEY_J, KEY_K,
                                     KEY_L, KEY_Z, KEY_X, KEY_C, KEY_V, KEY_B, KEY_N, KEY_M};
  const QString key = name.toLower();
  if (const auto found = named.find(key); found != named.end()) return found->second;
  if (key.size() == 1) {
    const char c = key[0].toLatin1();
    if (const char* at = std::strchr(kLetters, c); c && at) return kLetterCodes[at - kLetters];
    if (c >= '1' && c <= '9') return KEY_1 + (c - '1');
    if (c == '0') return KEY_0;
  }
  bool ok = false;
  const int code = key.toInt(&ok);
  if (!ok) throw std::runtime_error("no key named " + name.toStdString());
  return code;
}

int Run(const QStringList& words) {
  if (words.isEmpty()) Usage();
  const QString command = words[0];
  if (command == "cursor" && words.size() == 1) {
    plasma_test::KWin kwin;
    const QPoint at = kwin.Cursor();
    std::printf("%d %d\n", at.x(), at.y());
  } else if ((command == "move" || command == "click") && words.size() == 3) {
    plasma_test::FakeInput input;
    if (command == "move")
      input.MovePointer(Number(words[1]), Number(words[2]));
    else
      input.Click(Number(words[1]), Number(words[2]));
  } else if (command == "keys" && words.size() >= 2) {
    plasma_test::FakeInput input;
    for (const QString& chord : words.mid(1)) {
      std::vector<int> codes;
      for (const QString& key : chord.split('+')) codes.push_back(KeyCode(key));
      for (const int code : codes) input.Key(code, true);
      for (auto code = codes.rbegin(); code != codes.rend(); ++code) input.Key(*code, false);
    }
  } else if (command == "windows" && words.size() == 1) {
    plasma_test::KWin kwin;
    for (const plasma_test::WindowInfo& window : kwin.Windows())
      std::printf("%s\n", plasma_test::Describe(window).c_str());
  } else if (command == "capture" && (words.size() == 2 || words.size() == 6)) {
    plasma_test::KWin kwin;
    const QImage image =
        words.size() == 2
            ? kwin.CaptureWorkspace()
            : kwin.CaptureArea(QRect(Number(words[2]), Number(words[3]), Number(words[4]), Number(words[5])));
    if (!image.save(words[1], "PNG")) throw std::runtime_error("cannot write " + words[1].toStdString());
  } else if (command == "place" && words.size() >= 5) {
    plasma_test::KWin kwin;
    const QStringList flags = words.mid(5);
    for (const QString& flag : flags)
      if (flag != "below" && flag != "borderless") Usage();
    const qint64 pid = Number(words[1]);
    plasma_test::Arrangement looks;
    looks.noBorder = flags.contains("borderless");
    if (flags.contains("below")) looks.keepBelow = true;
    if (!kwin.Arrange(pid, words[2], looks))
      throw std::runtime_error("no window \"" + words[2].toStdString() + "\" of that process");
    // Then moved at the size that its frame, or the lack of one, gives it now.
    const auto window = kwin.FindWindow(pid, words[2]);
    if (!window) throw std::runtime_error("the window \"" + words[2].toStdString() + "\" has gone");
    plasma_test::Arrangement place;
    place.frame = QRect(QPoint(Number(words[3]), Number(words[4])), window->frame.size());
    kwin.Arrange(pid, words[2], place);
  } else {
    Usage();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  try {
    return Run(QCoreApplication::arguments().mid(1));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "lupinara_kwin_tool: %s\n", error.what());
    return 1;
  }
}
