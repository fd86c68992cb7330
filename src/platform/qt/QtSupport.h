#pragma once

#include <QString>

#include <string>

#include "platform/DesktopSource.h"

// What the rooms of the Linux back end share.
namespace framework::backend::qt {

inline QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// On Qt's X11 platform the desktop presents the viewer's pictures and hosts the form in a frame
// of its own (see QtForm.cpp); the offscreen platform of the tests has no X server: null.
desktop::WindowPresenter* Presenter();

}  // namespace framework::backend::qt
