/*
 * Starts lupinara_plasma_window as a child process and steers its window through KWin, which finds
 * it by process id and caption. Construction waits twice: until KWin lists the window, then until
 * KWin reports the requested frame without a border. Activate() works the same way, repeating a
 * request and reading the state back, because what counts is what KWin reports and not that it was
 * asked.
 */
#include "OtherWindow.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "WaitUntil.h"

namespace plasma_test {

blackbox::MagnifierProcess::Environment SessionEnvironment() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // WAYLAND_DISPLAY is only checked: the child inherits it, whereas MagnifierProcess would replace
  // XDG_RUNTIME_DIR with a private folder.
  if (!runtime || !std::getenv("WAYLAND_DISPLAY"))
    throw std::runtime_error("no Plasma session here; run under tests/plasma/run-under-kwin.sh");
  return {{"XDG_RUNTIME_DIR", std::string(runtime)}};
}

namespace {

std::vector<std::string> Arguments(const QString& caption, std::optional<blackbox::Rgb> colour, QRect frame) {
  // Only the size travels on the command line, a 640 by 480 frame as "640x480"; the position is
  // left to KWin.
  std::vector<std::string> arguments{"--caption", caption.toStdString(), "--size",
                                     std::to_string(frame.width()) + "x" + std::to_string(frame.height())};
  if (colour) {
    arguments.insert(arguments.end(),
                     {"--colour", std::to_string(colour->red) + "," + std::to_string(colour->green) + "," +
                                      std::to_string(colour->blue)});
  } else {
    arguments.push_back("--pattern");
  }
  return arguments;
}

}  // namespace

OtherWindow::OtherWindow(KWin& kwin, const QString& caption, std::optional<blackbox::Rgb> colour, QRect frame,
                         bool below)
    : kwin_(kwin),
      caption_(caption),
      process_(SessionEnvironment(), LUPINARA_PLASMA_WINDOW, Arguments(caption, colour, frame)) {
  // The end of the process also ends the wait, so a failed start is reported at once by the check
  // below.
  if (!blackbox::WaitUntil([&] { return Info().has_value() || !process_.Running(); }))
    throw std::runtime_error("the window \"" + caption.toStdString() +
                             "\" did not appear: " + process_.Describe());
  if (!process_.Running()) throw std::runtime_error("lupinara_plasma_window ended: " + process_.Describe());
  Arrangement arrangement;
  arrangement.frame = frame;
  arrangement.noBorder = true;
  arrangement.skipTaskbar = true;
  if (below) arrangement.keepBelow = true;
  std::optional<WindowInfo> info;
  // Each round asks again; `info` outlives the lambda so that the error can show the last state
  // seen.
  const bool placed = blackbox::WaitUntil([&] {
    kwin_.Arrange(pid(), caption_, arrangement);
    info = Info();
    return info && info->frame == frame && info->noBorder;
  });
  if (!placed)
    throw std::runtime_error("KWin did not place \"" + caption.toStdString() +
                             "\" as asked: " + (info ? Describe(*info) : std::string("gone")));
}

bool OtherWindow::Activate() {
  Arrangement arrangement;
  arrangement.activate = true;
  return blackbox::WaitUntil([&] {
    kwin_.Arrange(pid(), caption_, arrangement);
    const std::optional<WindowInfo> info = Info();
    return info && info->active;
  });
}

}  // namespace plasma_test
