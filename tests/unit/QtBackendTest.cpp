// The Qt back end's own behaviour: the real error dialog with the real timer behind it, the edit
// boxes outside the visible area, and the viewer hidden and shown again.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include "MagnifierFixture.h"
#include "rtl/Rtl.h"

namespace {

using QtBackend = MagnifierFixture;

TEST_F(QtBackend, ARefreshFailingEveryTickShowsOneDialogAndTheTicksGoOn) {
  screen->copyThrows = true;
  std::size_t mostOpen = 0;
  QString message;
  int copiesWhenFirstSeen = -1;
  int copiesWhenClosed = -1;

  QEventLoop loop;
  QElapsedTimer clock;
  clock.start();
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    const auto dialogs = OpenErrorDialogs();
    mostOpen = std::max(mostOpen, dialogs.size());
    if (!dialogs.empty() && copiesWhenFirstSeen < 0) {
      copiesWhenFirstSeen = screen->copies;
      message = dialogs.front()->text();
      EXPECT_EQ(dialogs.front()->icon(), QMessageBox::Critical);
    }
    if (clock.elapsed() > 800 || (copiesWhenFirstSeen >= 0 && screen->copies >= copiesWhenFirstSeen + 6)) {
      copiesWhenClosed = screen->copies;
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

// The coordinate boxes lie below the visible client area: their widgets take the text only when
// it can be seen, but the form always reads the latest.
TEST_F(QtBackend, EditBoxesOutOfSightTakeTheLatestTextWhenFocused) {
  screen->cursor = {123, 456};
  framework::Dispatch(Form1->Timer1->OnTimer, Form1->Timer1);
  screen->cursor = {-7, 89};
  framework::Dispatch(Form1->Timer1->OnTimer, Form1->Timer1);
  EXPECT_EQ(std::string(Form1->Edit1->Text), "-7");
  EXPECT_EQ(std::string(Form1->Edit2->Text), "89");

  std::vector<QLineEdit*> edits;
  for (QWidget* widget : QApplication::allWidgets())
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) edits.push_back(edit);
  ASSERT_EQ(edits.size(), 2u);
  Form1->Show();
  for (QLineEdit* edit : edits) {
    edit->activateWindow();
    edit->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
  }
  std::vector<QString> shown;
  for (QLineEdit* edit : edits) shown.push_back(edit->text());
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, (std::vector<QString>{QStringLiteral("-7"), QStringLiteral("89")}));
}

// Hidden, the magnifier keeps taking pictures without drawing them; shown again, it draws the
// last one, also when the next tick brings the same picture and so draws nothing itself.
TEST_F(QtBackend, ShownAgainTheViewerDrawsThePictureTakenWhileHidden) {
  Form1->Show();
  QWidget* viewer = nullptr;
  for (QWidget* widget : QApplication::allWidgets())
    if (!widget->isWindow() && widget->width() == 800 && widget->height() == 200) viewer = widget;
  ASSERT_NE(viewer, nullptr);
  const auto viewerCentreOf = [&] {
    QApplication::processEvents();
    return viewer->grab().toImage().pixel(400, 100) & 0xFFFFFFu;
  };

  screen->pixel = [](int, int) { return 0x204060u; };
  Tick();
  EXPECT_EQ(viewerCentreOf(), 0x204060u);
  Form1->Hide();
  screen->pixel = [](int, int) { return 0xC08020u; };
  Tick();
  Form1->Show();
  Tick();
  EXPECT_EQ(viewerCentreOf(), 0xC08020u);
}

// A close asked for by the window system reaches the close query through the same guard as every
// other event: an error there is shown in the dialog and the program goes on.
TEST_F(QtBackend, AnErrorInACloseAskedForByTheWindowSystemGoesToTheDialog) {
  Form1->OnCloseQuery = [](framework::TObject*, bool&) { throw rtl::Exception("the close query broke"); };
  Form1->Show();
  QWidget* window = nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->windowTitle() == QStringLiteral("Form1")) window = widget;
  ASSERT_NE(window, nullptr);
  window->close();
  EXPECT_EQ(Errors(), std::vector<std::string>{"the close query broke"});
  EXPECT_FALSE(framework::Application.Terminated());
}

// The last-chance report on a display that can show no window (a colour-mapped one; the tests'
// offscreen one) goes to stderr alone: a dialog there would wait for a close that never comes.
TEST(QtBackendFatalError, OnADisplayThatCannotShowWindowsGoesToStderrAlone) {
  bool dialogShown = false;
  QTimer closer;
  closer.setSingleShot(true);
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      dialogShown = true;
      modal->close();
    }
  });
  closer.start(0);
  testing::internal::CaptureStderr();
  framework::Application.Platform().ReportFatalError("the disk went away");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "lupinara: the disk went away\n");
  EXPECT_FALSE(dialogShown);
}

}  // namespace
