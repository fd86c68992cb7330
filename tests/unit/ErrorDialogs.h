#pragma once

#include <QApplication>
#include <QMessageBox>

#include <string>
#include <vector>

// The application's error dialogs, read as the user reads them: Qt's message boxes on the screen.

inline std::vector<QMessageBox*> OpenErrorDialogs() {
  std::vector<QMessageBox*> dialogs;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) dialogs.push_back(box);
  }
  return dialogs;
}

// Closes the open error dialogs as their OK does and returns their messages. Only then can the
// application show the next error: it shows one dialog at a time.
inline std::vector<std::string> CloseErrorDialogs() {
  std::vector<std::string> messages;
  for (QMessageBox* box : OpenErrorDialogs()) {
    messages.push_back(box->text().toStdString());
    box->accept();
  }
  // A closed dialog deletes itself when the loop next comes round; that is now.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return messages;
}
