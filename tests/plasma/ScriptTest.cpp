// The magnifier's script inside KWin (src/plasma/lens.js), without the magnifier and without a
// screen copy, so on every KWin: this process plays the program's part. It serves the product's
// KWinLink, loads lens.js filled in for its own process as the program does, and shows a window
// of its own with the lens's caption; fake input then drives KWin.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>

#include <memory>

#include "FakeInput.h"
#include "GroupStatus.h"
#include "KWin.h"
#include "OtherWindow.h"
#include "plasma/KWinLink.h"
#include "plasma/KWinSession.h"

namespace plasma_test {
namespace {

using namespace std::chrono_literals;
using desktop::plasma::KWinLink;

const QString kCaption = QStringLiteral("lens under test");

// Waits for `condition` while this process's own window gets its events (its first frame, KWin's
// configures).
bool WaitPumping(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
}

class PlainWindow : public QRasterWindow {
 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRect(QPoint(), size()), Qt::darkCyan); }
};

class LensScript : public testing::Test {
 protected:
  void SetUp() override {
    kwin_ = std::make_unique<KWin>();
    input_ = std::make_unique<FakeInput>();
    bus_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("lens-script-test")));
    link_ = std::make_unique<KWinLink>(*bus_);
    plugin_ = QStringLiteral("lupinara-script-test-%1").arg(::getpid());
    window_ = std::make_unique<PlainWindow>();
    window_->setTitle(kCaption);
    window_->resize(300, 120);
    window_->show();
    ASSERT_TRUE(WaitPumping([&] { return kwin_->FindWindow(::getpid(), kCaption).has_value(); }))
        << "KWin does not show the test's window";
    kwin_->LoadScript(desktop::plasma::LensScript(link_->Service(), ::getpid(), plugin_), plugin_);
    ASSERT_TRUE(link_->WaitForPointer(5s)) << "the script said nothing";
  }

  void TearDown() override {
    if (kwin_) kwin_->UnloadScript(plugin_);
    window_.reset();
    link_.reset();
    if (bus_) QDBusConnection::disconnectFromBus(bus_->name());
  }

  // The lens is asked to stand at `at`: held, then sent once the script asks.
  testing::AssertionResult Place(desktop::Point at) {
    link_->HoldPlace({kCaption.toStdString(), at});
    if (link_->SendPlace(1s)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the script did not ask for the lens's place";
  }

  std::unique_ptr<KWin> kwin_;
  std::unique_ptr<FakeInput> input_;
  std::unique_ptr<QDBusConnection> bus_;
  std::unique_ptr<KWinLink> link_;
  QString plugin_;
  std::unique_ptr<PlainWindow> window_;
};

TEST_F(LensScript, ThePointerReachesTheLink) {
  // Near the corners, not in them: KWin pushes the pointer back out of a corner that has an action.
  for (const desktop::Point at : {desktop::Point{300, 200}, desktop::Point{3, 2}, desktop::Point{1277, 798},
                                  desktop::Point{517, 433}}) {
    SCOPED_TRACE("pointer to " + std::to_string(at.X) + "," + std::to_string(at.Y));
    input_->MovePointer(at.X, at.Y);
    EXPECT_TRUE(WaitPumping([&] { return link_->Pointer() == at; }, 5s))
        << "the link has "
        << (link_->Pointer() ? std::to_string(link_->Pointer()->X) + "," + std::to_string(link_->Pointer()->Y)
                             : std::string("nothing"));
  }
}

TEST_F(LensScript, TheLensStandsWhereTheLinkSaysAboveWithoutBorder) {
  // Partly off the screen too: KWin lets the script put it there.
  for (const desktop::Point at : {desktop::Point{100, 80}, desktop::Point{900, 650}, desktop::Point{-120, 40},
                                  desktop::Point{1200, 760}}) {
    SCOPED_TRACE("lens to " + std::to_string(at.X) + "," + std::to_string(at.Y));
    ASSERT_TRUE(Place(at));
    std::optional<WindowInfo> lens;
    EXPECT_TRUE(WaitPumping([&] {
      lens = kwin_->FindWindow(::getpid(), kCaption);
      return lens && lens->frame.topLeft() == QPoint(at.X, at.Y) && lens->keepAbove && lens->noBorder &&
             lens->skipTaskbar && lens->skipSwitcher;
    })) << (lens ? Describe(*lens) : std::string("no lens"));
  }
}

struct ChordCase {
  const char* name;
  int key;
  char letter;
};

void PrintTo(const ChordCase& c, std::ostream* out) { *out << c.name; }

class LensScriptChords : public LensScript, public testing::WithParamInterface<ChordCase> {};

// KWin takes the chords as global shortcuts while another program has the keyboard, and the
// link counts them as held for the next tick, with Ctrl and Alt.
TEST_P(LensScriptChords, ArriveAsChordsWhileAnotherWindowHasTheKeyboard) {
  OtherWindow other(*kwin_, QStringLiteral("other program"), blackbox::Rgb{0, 160, 0},
                    QRect(700, 500, 300, 200), false);
  ASSERT_TRUE(other.Activate()) << "KWin did not activate the other window";
  link_->BeginTick();
  ASSERT_FALSE(link_->IsKeyDown(GetParam().letter)) << "a chord before any was pressed";
  input_->Chord({KEY_LEFTCTRL, KEY_LEFTALT, GetParam().key});
  EXPECT_TRUE(WaitPumping([&] {
    link_->BeginTick();
    return link_->IsKeyDown(desktop::VK_CONTROL) && link_->IsKeyDown(desktop::VK_MENU) &&
           link_->IsKeyDown(GetParam().letter);
  }));
  // Counted for one tick only.
  link_->BeginTick();
  EXPECT_FALSE(link_->IsKeyDown(GetParam().letter));
}

const ChordCase kChords[] = {{"CtrlAltX", KEY_X, 'X'}, {"CtrlAltB", KEY_B, 'B'}, {"CtrlAltZ", KEY_Z, 'Z'}};

INSTANTIATE_TEST_SUITE_P(, LensScriptChords, testing::ValuesIn(kChords),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace plasma_test

int main(int argc, char** argv) {
  // This process shows a window of its own in the KWin session.
  qputenv("QT_QPA_PLATFORM", "wayland");
  QGuiApplication application(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return plasma_test::GroupStatus(RUN_ALL_TESTS());
}
