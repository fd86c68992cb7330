// Windows of another program on KWin's screen (lupinara_plasma_window), placed where the test
// wants them by KWin: a Wayland client cannot place its own windows.
#pragma once

#include <QRect>
#include <QString>

#include <optional>

#include "KWin.h"
#include "MagnifierProcess.h"
#include "Picture.h"

namespace plasma_test {

// What a program started in the Plasma session needs besides the private folders that
// MagnifierProcess gives it: the session's runtime folder, where KWin's socket is.
blackbox::MagnifierProcess::Environment SessionEnvironment();

class OtherWindow {
 public:
  // A window of one colour, or of the test pattern without one; shown at `frame`, borderless,
  // below the other windows where `below`. Throws std::runtime_error where it does not appear
  // there within 10 s.
  OtherWindow(KWin& kwin, const QString& caption, std::optional<blackbox::Rgb> colour, QRect frame,
              bool below);

  qint64 pid() const { return process_.pid(); }
  const QString& caption() const { return caption_; }
  // How KWin sees it now, if it is there.
  std::optional<WindowInfo> Info() { return kwin_.FindWindow(pid(), caption_); }
  // Makes it the active window, with the keyboard; says whether KWin did.
  bool Activate();

 private:
  KWin& kwin_;
  QString caption_;
  blackbox::MagnifierProcess process_;
};

// The test pattern over the whole screen, below every other window.
class PatternDesktop : public OtherWindow {
 public:
  PatternDesktop(KWin& kwin, QRect screen)
      : OtherWindow(kwin, QStringLiteral("pattern"), std::nullopt, screen, true) {}
};

}  // namespace plasma_test
