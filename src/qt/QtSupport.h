#pragma once

#include <QString>

#include <string>

// What the rooms of the Linux back end share.
namespace framework::backend::qt {

inline QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace framework::backend::qt
