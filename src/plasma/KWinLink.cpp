/*
 * Takes a script's D-Bus calls on a dedicated thread and shares what they report with the program
 * through fields guarded by one mutex. Pointer and Chord calls are stored and answered at once,
 * while a NextPlace call is kept unanswered until a place differs from the last one sent or the
 * call has stood too long. The program's side starts a tick with BeginTick, then sets a place with
 * HoldPlace and delivers it with SendPlace.
 */
#include "plasma/KWinLink.h"

#include <QDBusVirtualObject>
#include <QThread>

#include "rtl/Rtl.h"

namespace desktop::plasma {

namespace {

// A standing call is answered before D-Bus's own 25 s would end it with an error, which would
// stop the script from asking.
constexpr std::chrono::seconds kStandingCallRenewal{5};

}  // namespace

// Serves KWinLink's calls on its own thread.
class KWinLink::Object : public QDBusVirtualObject {
 public:
  explicit Object(KWinLink& link) : link_(link) {
    thread_.setObjectName(QStringLiteral("KWin link"));
    thread_.start();
    // Only this object moves: thread_ is a member, not a child, so it stays with its creator and
    // the destructor can wait for it.
    moveToThread(&thread_);
  }
  ~Object() override {
    thread_.quit();
    thread_.wait();
  }

  // Names and argument counts must match handleMessage, and NextPlace's outputs the order of
  // AnswerLocked's reply.
  QString introspect(const QString&) const override {
    return QStringLiteral(
        "<interface name=\"org.lupinara.Lens\">"
        "<method name=\"Pointer\"><arg name=\"x\" type=\"i\" direction=\"in\"/>"
        "<arg name=\"y\" type=\"i\" direction=\"in\"/></method>"
        "<method name=\"Chord\"><arg name=\"letter\" type=\"s\" direction=\"in\"/></method>"
        "<method name=\"NextPlace\"><arg name=\"x\" type=\"i\" direction=\"out\"/>"
        "<arg name=\"y\" type=\"i\" direction=\"out\"/>"
        "<arg name=\"caption\" type=\"s\" direction=\"out\"/></method>"
        "</interface>");
  }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.type() != QDBusMessage::MethodCallMessage) return false;
    const QString member = message.member();
    const QList<QVariant> arguments = message.arguments();
    // Held across the On... handlers, which must not lock again: the mutex is not recursive.
    std::unique_lock lock(link_.mutex_);
    if (member == QLatin1String("Pointer") && arguments.size() == 2) {
      link_.OnPointer({arguments[0].toInt(), arguments[1].toInt()});
    } else if (member == QLatin1String("Chord") && arguments.size() == 1) {
      const QString letter = arguments[0].toString();
      if (letter.size() == 1) link_.OnChord(static_cast<char>(letter[0].toLatin1()));
    } else if (member == QLatin1String("NextPlace") && arguments.isEmpty()) {
      link_.OnNextPlace(message);
      return true;  // answered when there is a place to go
    } else {
      lock.unlock();
      connection.send(message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("no such call")));
      return true;
    }
    lock.unlock();
    connection.send(message.createReply());
    return true;
  }

 private:
  KWinLink& link_;
  QThread thread_;
};

// The mutex and state are declared after object_, so they do not exist yet when Object is built;
// calls can arrive only after the registration below.
KWinLink::KWinLink(QDBusConnection bus) : bus_(std::move(bus)), object_(std::make_unique<Object>(*this)) {
  if (!bus_.isConnected())
    throw rtl::Exception("Cannot reach the session's D-Bus: " + bus_.lastError().message().toStdString());
  if (!bus_.registerVirtualObject(QString::fromLatin1(kPath), object_.get()))
    throw rtl::Exception("Cannot offer KWin the magnifier's D-Bus object: " +
                         bus_.lastError().message().toStdString());
}

KWinLink::~KWinLink() {
  bus_.unregisterObject(QString::fromLatin1(kPath));
  object_.reset();  // its thread, which may be handling a call, ends before what it works on
}

QString KWinLink::Service() const { return bus_.baseService(); }

std::optional<Point> KWinLink::Pointer() const {
  const std::lock_guard lock(mutex_);
  return pointer_;
}

bool KWinLink::WaitForPointer(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return pointer_.has_value(); });
}

void KWinLink::BeginTick() {
  const std::lock_guard lock(mutex_);
  // Moved, not copied, so a chord lasts one tick: 'M' reported between ticks is down until the
  // next BeginTick. Of two chords in between, the later wins.
  chordThisTick_ = chordReported_;
  chordReported_ = 0;
}

bool KWinLink::IsKeyDown(int virtualKey) const {
  const std::lock_guard lock(mutex_);
  if (!chordThisTick_) return false;
  return virtualKey == VK_CONTROL || virtualKey == VK_MENU || virtualKey == chordThisTick_;
}

void KWinLink::HoldPlace(const Place& place) {
  const std::lock_guard lock(mutex_);
  held_ = place;
}

bool KWinLink::SendPlace(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!held_) return true;
  const bool renew =
      standingCall_ && std::chrono::steady_clock::now() - standingSince_ > kStandingCallRenewal;
  // With the place unchanged, a call that has stood 3 s is left alone, while one of 6 s is
  // answered with the same place again.
  if (held_ == sent_ && !renew) return true;
  // The script's call may arrive meanwhile and take the held place with it.
  const auto sendable = [this] { return standingCall_.has_value() || held_ == sent_; };
  if (!changed_.wait_for(lock, timeout, sendable)) return false;
  // Checked again because OnNextPlace may have sent the place during the wait; a newer standing
  // call is then kept for the next place.
  if (standingCall_ && (held_ != sent_ || renew)) AnswerLocked();
  return true;
}

void KWinLink::OnPointer(Point at) {
  pointer_ = at;
  changed_.notify_all();
}

void KWinLink::OnChord(char letter) { chordReported_ = letter; }

void KWinLink::OnNextPlace(const QDBusMessage& call) {
  standingCall_ = call;
  standingSince_ = std::chrono::steady_clock::now();
  // A place whose SendPlace timed out still goes out here, when the script finally asks.
  if (held_ && held_ != sent_) AnswerLocked();
  changed_.notify_all();
}

// Needs both held_ and standingCall_ set. Clearing the call ensures it gets one reply only.
void KWinLink::AnswerLocked() {
  const Place& place = *held_;
  bus_.send(standingCall_->createReply({place.at.X, place.at.Y, QString::fromStdString(place.caption)}));
  standingCall_.reset();
  sent_ = held_;
}

}  // namespace desktop::plasma
