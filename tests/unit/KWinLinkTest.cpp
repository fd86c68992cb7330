// The program's end of the line to its KWin script, with this test in the script's place on a
// private session bus (the test runs under dbus-run-session): what the script says of the pointer
// and the chords, and the standing call by which it learns the lens's next place.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include "plasma/KWinLink.h"

namespace desktop::plasma {
namespace {

using namespace std::chrono_literals;

QCoreApplication& Application() {
  static int argc = 1;
  static char name[] = "kwin_link_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication application(argc, argv);
  return application;
}

// The script's side: calls on a connection of its own, as KWin's would come.
class Script {
 public:
  explicit Script(const KWinLink& link)
      : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("script"))),
        service_(link.Service()) {}
  ~Script() { QDBusConnection::disconnectFromBus(QStringLiteral("script")); }

  void Call(const char* method, const QList<QVariant>& arguments = {}) {
    const QDBusMessage reply = bus_.call(Message(method, arguments));
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  }
  QDBusPendingCall AskForPlace() { return bus_.asyncCall(Message("NextPlace", {})); }

 private:
  QDBusMessage Message(const char* method, const QList<QVariant>& arguments) const {
    QDBusMessage call = QDBusMessage::createMethodCall(service_, QString::fromLatin1(KWinLink::kPath),
                                                       QString::fromLatin1(KWinLink::kInterface),
                                                       QString::fromLatin1(method));
    call.setArguments(arguments);
    return call;
  }

  QDBusConnection bus_;
  QString service_;
};

class KWinLinkTest : public testing::Test {
 protected:
  QCoreApplication& application_ = Application();  // before any connection
  KWinLink link_{QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("program"))};
  Script script_{link_};
};

// The program sends from its tick, KWin answers from its own process: here the test's thread waits
// for the answer (its calls leave as its event loop runs) while another sends.
bool SentAndAnsweredWith(KWinLink& link, QDBusPendingCall& call, const Place& place) {
  auto sent = std::async(std::launch::async, [&link] { return link.SendPlace(2s); });
  call.waitForFinished();
  if (!sent.get()) return false;
  const QDBusPendingReply<int, int, QString> reply(call);
  return reply.isValid() && reply.argumentAt<0>() == place.at.X && reply.argumentAt<1>() == place.at.Y &&
         reply.argumentAt<2>().toStdString() == place.caption;
}

bool AnsweredWith(QDBusPendingCall& call, const Place& place) {
  call.waitForFinished();
  const QDBusPendingReply<int, int, QString> reply(call);
  return reply.isValid() && reply.argumentAt<0>() == place.at.X && reply.argumentAt<1>() == place.at.Y &&
         reply.argumentAt<2>().toStdString() == place.caption;
}

TEST_F(KWinLinkTest, ThePointerIsWhereTheScriptLastSaid) {
  EXPECT_FALSE(link_.Pointer());
  script_.Call("Pointer", {10, 20});
  script_.Call("Pointer", {-5, 700});
  ASSERT_TRUE(link_.WaitForPointer(1s));
  EXPECT_EQ(link_.Pointer(), (Point{-5, 700}));
}

// A chord comes as one call when pressed; it counts as held, with Ctrl and Alt, for exactly the
// tick after it, as a chord held down for a moment does elsewhere.
TEST_F(KWinLinkTest, AChordIsDownForTheOneTickAfterIt) {
  script_.Call("Chord", {QStringLiteral("B")});
  EXPECT_FALSE(link_.IsKeyDown('B')) << "before the tick begins";
  link_.BeginTick();
  EXPECT_TRUE(link_.IsKeyDown(VK_CONTROL));
  EXPECT_TRUE(link_.IsKeyDown(VK_MENU));
  EXPECT_TRUE(link_.IsKeyDown('B'));
  EXPECT_FALSE(link_.IsKeyDown('X'));
  EXPECT_FALSE(link_.IsKeyDown('Z'));
  link_.BeginTick();
  EXPECT_FALSE(link_.IsKeyDown('B'));
  EXPECT_FALSE(link_.IsKeyDown(VK_CONTROL));
}

// The script always has one call standing; the place held when the program reads the screen goes
// out as its answer, once; a later place waits for the script's next call.
TEST_F(KWinLinkTest, APlaceGoesOutOnceAsTheAnswerToTheStandingCall) {
  const Place first{"Form1", {100, 200}}, second{"Form1", {140, 260}};
  link_.HoldPlace(first);
  QDBusPendingCall standing = script_.AskForPlace();
  EXPECT_TRUE(SentAndAnsweredWith(link_, standing, first));

  QDBusPendingCall next = script_.AskForPlace();
  EXPECT_TRUE(link_.SendPlace(0ms)) << "nothing new to send";
  std::this_thread::sleep_for(100ms);
  application_.processEvents();
  EXPECT_FALSE(next.isFinished()) << "answered without a new place";

  link_.HoldPlace({"Form1", {120, 230}});
  link_.HoldPlace(second);  // Left, then Top: only the last goes out
  EXPECT_TRUE(SentAndAnsweredWith(link_, next, second));
}

TEST_F(KWinLinkTest, APlaceHeldBeforeTheScriptAsksGoesOutWhenItAsks) {
  const Place place{"Form1", {7, 8}};
  link_.HoldPlace(place);
  EXPECT_FALSE(link_.SendPlace(50ms)) << "no call is standing";
  QDBusPendingCall standing = script_.AskForPlace();
  EXPECT_TRUE(AnsweredWith(standing, place));
}

}  // namespace
}  // namespace desktop::plasma
