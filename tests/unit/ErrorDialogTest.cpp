// The real error dialog of the Qt back end, with the real timer running behind it.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>

#include "MagnifierFixture.h"

namespace {

// Finds the boxes by scanning the application's top-level widgets, so the test needs no pointer
// from whatever opened them. The visibility check leaves out a box that has been closed but not
// yet deleted.
std::vector<QMessageBox*> OpenDialogs() {
  std::vector<QMessageBox*> dialogs;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) dialogs.push_back(box);
  }
  return dialogs;
}

using ErrorDialog = MagnifierFixture;

TEST_F(ErrorDialog, ARefreshFailingEveryTickShowsOneDialogAndTheTicksGoOn) {
  framework::Application.ErrorPresenter = nullptr;
  screen->copyThrows = true;
  std::size_t mostOpen = 0;
  QString message;
  // -1 marks "not yet seen", since zero is a possible count.
  int copiesWhenFirstSeen = -1;
  int copiesWhenClosed = -1;

  QEventLoop loop;
  QElapsedTimer clock;
  clock.start();
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    const auto dialogs = OpenDialogs();
    mostOpen = std::max(mostOpen, dialogs.size());
    if (!dialogs.empty() && copiesWhenFirstSeen < 0) {
      copiesWhenFirstSeen = screen->copies;
      message = dialogs.front()->text();
      EXPECT_EQ(dialogs.front()->icon(), QMessageBox::Critical);
    }
    // Six more copy attempts after the first sighting end the wait: seen at 1, it ends at 7. The
    // 800 ms limit ends the loop even when no dialog appears.
    if (clock.elapsed() > 800 || (copiesWhenFirstSeen >= 0 && screen->copies >= copiesWhenFirstSeen + 6)) {
      copiesWhenClosed = screen->copies;
      // Copies must stop throwing before the box closes, or a later tick could open another.
      screen->copyThrows = false;
      for (QMessageBox* box : dialogs) box->accept();
      watcher.stop();
      loop.quit();
    }
  });
  watcher.start(10);
  loop.exec();

  EXPECT_EQ(mostOpen, 1u);
  EXPECT_EQ(message, QStringLiteral("the screen copy broke"));
  ASSERT_GE(copiesWhenFirstSeen, 0) << "no dialog appeared";
  // The timer kept firing, and failing, while the one dialog was open.
  EXPECT_GE(copiesWhenClosed - copiesWhenFirstSeen, 6);
}

}  // namespace
