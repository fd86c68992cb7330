/*
 * Talks to KWin over a private session-bus connection in two ways. Questions about windows,
 * pointer and screen, and changes to windows, become short scripts: RunScript writes one to a
 * file, has KWin load and start it, and waits until the script calls back with JSON, which a
 * Reports object receives on its own thread and hands over by token. Pictures come from
 * ScreenShot2 instead: the D-Bus reply describes the image and a pipe carries its bytes. Failures
 * become std::runtime_error, except in HasScreenShot2, which answers false, and UnloadScript,
 * which ignores KWin's reply.
 */
#include "KWin.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>

#include "rtl/Rtl.h"

namespace plasma_test {

namespace {

const QString kKWin = QStringLiteral("org.kde.KWin");
const QString kReportPath = QStringLiteral("/org/lupinara/TestReports");
const QString kReportInterface = QStringLiteral("org.lupinara.TestReports");
// Limits each blocking D-Bus call, and also each wait for more picture bytes in Capture.
constexpr int kCallTimeoutMs = 5000;

std::runtime_error Failure(const std::string& what) { return std::runtime_error("KWin: " + what); }

std::string Why(const QDBusMessage& reply) {
  return (reply.errorName() + QStringLiteral(": ") + reply.errorMessage()).toStdString();
}

// Blocks the calling thread without an event loop. An error or a timeout comes back as a message
// of another type than ReplyMessage, so callers have to check the type themselves.
QDBusMessage Call(const QDBusConnection& bus, const QString& path, const QString& interface,
                  const QString& method, const QList<QVariant>& arguments = {}) {
  QDBusMessage call = QDBusMessage::createMethodCall(kKWin, path, interface, method);
  call.setArguments(arguments);
  return bus.call(call, QDBus::Block, kCallTimeoutMs);
}

QDBusMessage Scripting(const QDBusConnection& bus, const QString& method,
                       const QList<QVariant>& arguments = {}) {
  return Call(bus, QStringLiteral("/Scripting"), QStringLiteral("org.kde.kwin.Scripting"), method, arguments);
}

// What every script starts with; the names differ between KWin 5 (clients) and 6 (windows).
const char* const kPrelude = R"(
"use strict";
var kwin6 = typeof workspace.windowList === "function";
function windows() { return kwin6 ? workspace.windowList() : workspace.clientList(); }
function activeWindow() { return kwin6 ? workspace.activeWindow : workspace.activeClient; }
function activate(window) {
  if (kwin6) workspace.activeWindow = window; else workspace.activeClient = window;
}
function report(value) {
  callDBus("@SERVICE@", "@PATH@", "@INTERFACE@", "Report", "@TOKEN@", JSON.stringify(value));
}
)";

}  // namespace

// Receives the scripts' reports on a thread of its own: the tests' own thread waits for them.
class KWin::Reports : public QDBusVirtualObject {
 public:
  // QtDBus delivers calls to an object in the thread the object lives in. The test thread sits
  // blocked in Take while a script runs, so the object moves to a thread whose event loop is free
  // to receive the report.
  Reports() {
    thread_.setObjectName(QStringLiteral("KWin reports"));
    thread_.start();
    moveToThread(&thread_);
  }
  ~Reports() override {
    // A QThread must not be destroyed while it runs, so the event loop is ended and waited for
    // before the members go.
    thread_.quit();
    thread_.wait();
  }

  QString introspect(const QString&) const override {
    return QStringLiteral(
        "<interface name=\"org.lupinara.TestReports\"><method name=\"Report\">"
        "<arg name=\"token\" type=\"s\" direction=\"in\"/><arg name=\"json\" type=\"s\" direction=\"in\"/>"
        "</method></interface>");
  }

  // Runs on the reports thread. Returning false leaves the message to QtDBus, which answers the
  // caller with an error. A second report under the same token replaces the first if that has not
  // been taken yet.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const QList<QVariant> arguments = message.arguments();
    if (message.member() != QLatin1String("Report") || arguments.size() != 2) return false;
    {
      const std::lock_guard lock(mutex_);
      received_[arguments[0].toString()] = arguments[1].toString();
    }
    changed_.notify_all();
    connection.send(message.createReply());
    return true;
  }

  // Called from the test thread. The predicate is checked before any waiting, so a report that
  // arrived while LoadScript was still busy is found at once. Taking a report also erases it;
  // nullopt means that none came within `timeout`.
  std::optional<QString> Take(const QString& token, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return received_.count(token) > 0; })) return std::nullopt;
    QString json = received_[token];
    received_.erase(token);
    return json;
  }

 private:
  QThread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<QString, QString> received_;
};

// connectToBus returns the existing connection when a name is already in use; the object's address
// in the name gives each live KWin its own, which the destructor can close without cutting off
// another.
KWin::KWin()
    : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                         QStringLiteral("plasma-test-%1").arg(quintptr(this)))),
      reports_(std::make_unique<Reports>()) {
  if (!QCoreApplication::instance()) throw Failure("the tests' D-Bus calls need a QCoreApplication");
  if (!bus_.isConnected()) throw Failure("no session bus: " + bus_.lastError().message().toStdString());
  QDBusMessage owner = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
  owner.setArguments({kKWin});
  const QDBusMessage reply = bus_.call(owner, QDBus::Block, kCallTimeoutMs);
  // A reply without arguments yields an invalid QVariant, which reads as false and so counts as
  // KWin being absent.
  if (reply.type() != QDBusMessage::ReplyMessage || !reply.arguments().value(0).toBool())
    throw Failure("org.kde.KWin is not on the session bus");
  if (!bus_.registerVirtualObject(kReportPath, reports_.get()))
    throw Failure("cannot serve the scripts' reports: " + bus_.lastError().message().toStdString());
}

KWin::~KWin() {
  // Unregistered first, so that no message is delivered to the Reports object once it is gone.
  bus_.unregisterObject(kReportPath);
  reports_.reset();
  QDBusConnection::disconnectFromBus(bus_.name());
}

QJsonValue KWin::RunScript(const QString& body, std::chrono::milliseconds timeout) {
  // One name serves as plugin name, file name and report token. Process 4242's first script is
  // lupinara-test-4242-1, its next ends in -2, so a late report from a script that timed out is
  // not taken for the answer to a later one.
  const QString plugin = QStringLiteral("lupinara-test-%1-%2").arg(::getpid()).arg(++scripts_);
  QString text = QString::fromLatin1(kPrelude) + body;
  // baseService is the connection's unique bus name, so the script calls back to this very
  // connection and no well-known name has to be claimed.
  text.replace(QLatin1String("@SERVICE@"), bus_.baseService());
  text.replace(QLatin1String("@PATH@"), kReportPath);
  text.replace(QLatin1String("@INTERFACE@"), kReportInterface);
  text.replace(QLatin1String("@TOKEN@"), plugin);
  // Declared before LoadScript runs, so the script is unloaded and its file removed on every way
  // out: a refused load, a missing report, bad JSON or success.
  struct Unload {
    KWin& kwin;
    QString plugin;
    ~Unload() { kwin.UnloadScript(plugin); }
  } unload{*this, plugin};
  LoadScript(text, plugin);
  const std::optional<QString> json = reports_->Take(plugin, timeout);
  if (!json) throw Failure("the script " + plugin.toStdString() + " reported nothing");
  // A bare value is no JSON document; an array around it is.
  const QJsonDocument document = QJsonDocument::fromJson(("[" + *json + "]").toUtf8());
  if (!document.isArray()) throw Failure("the script reported no JSON: " + json->toStdString());
  // For report(3) the script sends 3, the document is [3], and element 0 is the value returned.
  return document.array().at(0);
}

namespace {

// LoadScript and UnloadScript both derive the path here, so the file removed is the one written.
QString ScriptFile(const QString& plugin) {
  return qEnvironmentVariable("XDG_RUNTIME_DIR", QDir::tempPath()) + "/" + plugin + ".js";
}

}  // namespace

void KWin::LoadScript(const QString& text, const QString& plugin) {
  const QString path = ScriptFile(plugin);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.toUtf8()) < 0)
    throw Failure("cannot write a script to " + path.toStdString());
  // Closing flushes QFile's buffer; KWin opens the file by its path and would otherwise find it
  // empty or cut short.
  file.close();
  const QDBusMessage loaded = Scripting(bus_, QStringLiteral("loadScript"), {path, plugin});
  if (loaded.type() != QDBusMessage::ReplyMessage) throw Failure("loadScript failed: " + Why(loaded));
  // loadScript answers with the script's number, negative where it was not loaded. Loading alone
  // does not run it; that takes the `start` call below.
  if (loaded.arguments().value(0).toInt() < 0) throw Failure("loadScript refused " + path.toStdString());
  const QDBusMessage started = Scripting(bus_, QStringLiteral("start"));
  if (started.type() != QDBusMessage::ReplyMessage) throw Failure("start failed: " + Why(started));
}

void KWin::UnloadScript(const QString& plugin) {
  Scripting(bus_, QStringLiteral("unloadScript"), {plugin});
  QFile::remove(ScriptFile(plugin));
}

std::vector<WindowInfo> KWin::Windows() {
  const QJsonValue reported = RunScript(QStringLiteral(R"(
// KWin 5 gives each window its place in the stacking order, KWin 6 the workspace the whole order.
function idOf(w) { return String(w.internalId); }
var order = workspace.stackingOrder ? workspace.stackingOrder.map(idOf) : null;
var active = activeWindow();
report(windows().map(function (w) {
  var frame = w.frameGeometry;
  return {internalId: idOf(w), caption: String(w.caption), resourceClass: String(w.resourceClass), pid: w.pid,
          x: Math.round(frame.x), y: Math.round(frame.y),
          width: Math.round(frame.width), height: Math.round(frame.height),
          keepAbove: w.keepAbove, keepBelow: w.keepBelow, noBorder: w.noBorder,
          skipTaskbar: w.skipTaskbar, skipSwitcher: w.skipSwitcher, transient: w.transient,
          active: active !== null && String(active.internalId) === String(w.internalId),
          stackIndex: order ? order.indexOf(String(w.internalId)) : w.stackingOrder};
}));
)"));
  // The keys read here must match those the script above reports: a key that is missing gives the
  // default (empty, 0 or false) and raises no error.
  std::vector<WindowInfo> windows;
  for (const QJsonValue& value : reported.toArray()) {
    const QJsonObject o = value.toObject();
    WindowInfo w;
    w.internalId = o["internalId"].toString();
    w.caption = o["caption"].toString();
    w.resourceClass = o["resourceClass"].toString();
    w.pid = o["pid"].toInteger();
    // toInt returns its default for a number that is not whole, so without the script's Math.round
    // a fractional x of 10.5 would read as 0.
    w.frame = QRect(o["x"].toInt(), o["y"].toInt(), o["width"].toInt(), o["height"].toInt());
    w.keepAbove = o["keepAbove"].toBool();
    w.keepBelow = o["keepBelow"].toBool();
    w.noBorder = o["noBorder"].toBool();
    w.skipTaskbar = o["skipTaskbar"].toBool();
    w.skipSwitcher = o["skipSwitcher"].toBool();
    w.transient = o["transient"].toBool();
    w.active = o["active"].toBool();
    // -1 stands for an unknown place: indexOf gives it for a window outside the order, and
    // toInt(-1) where the script reported no number.
    w.stackIndex = o["stackIndex"].toInt(-1);
    windows.push_back(w);
  }
  return windows;
}

std::optional<WindowInfo> KWin::FindWindow(qint64 pid, const QString& caption) {
  // Each call runs a new script, so the answer is a fresh snapshot. "First" follows KWin's window
  // list, not the stacking order.
  for (const WindowInfo& window : Windows())
    if (window.pid == pid && (caption.isEmpty() || window.caption == caption)) return window;
  return std::nullopt;
}

QPoint KWin::Cursor() {
  const QJsonObject at =
      RunScript(QStringLiteral("report({x: workspace.cursorPos.x, y: workspace.cursorPos.y});")).toObject();
  // Read as doubles and rounded here, since the position may be fractional: 99.6 becomes 100,
  // where toInt would give 0.
  return {qRound(at["x"].toDouble()), qRound(at["y"].toDouble())};
}

QRect KWin::ScreenArea() {
  const QJsonObject size = RunScript(QStringLiteral("report({width: workspace.virtualScreenSize.width, "
                                                    "height: workspace.virtualScreenSize.height});"))
                               .toObject();
  return {0, 0, size["width"].toInt(), size["height"].toInt()};
}

bool KWin::Arrange(qint64 pid, const QString& caption, const Arrangement& arrangement) {
  // Holds only the properties that were given; the script assigns just these and leaves the others
  // alone. QJsonObject sorts its keys, so the script sets frameGeometry first and noBorder after
  // keepAbove and keepBelow, whatever the order of the lines here.
  QJsonObject changes;
  if (arrangement.frame)
    changes["frameGeometry"] = QJsonObject{{"x", arrangement.frame->x()},
                                           {"y", arrangement.frame->y()},
                                           {"width", arrangement.frame->width()},
                                           {"height", arrangement.frame->height()}};
  if (arrangement.noBorder) changes["noBorder"] = *arrangement.noBorder;
  if (arrangement.keepAbove) changes["keepAbove"] = *arrangement.keepAbove;
  if (arrangement.keepBelow) changes["keepBelow"] = *arrangement.keepBelow;
  if (arrangement.skipTaskbar) changes["skipTaskbar"] = *arrangement.skipTaskbar;
  // The caption is quoted by way of JSON: Lens becomes ["Lens"], and cutting off the first and
  // last character leaves "Lens" as a script literal with its quotes and backslashes escaped. An
  // empty caption becomes "", which switches the caption test off, so all windows of the process
  // match.
  const QString body =
      QStringLiteral(R"(
var changes = %1, found = 0;
windows().forEach(function (w) {
  if (w.pid !== %2 || (%3 !== "" && String(w.caption) !== %3)) return;
  ++found;
  for (var name in changes) w[name] = changes[name];
  if (%4) activate(w);
});
report(found);
)")
          .arg(QString::fromUtf8(QJsonDocument(changes).toJson(QJsonDocument::Compact)))
          .arg(pid)
          .arg(QString::fromUtf8(QJsonDocument(QJsonArray{caption}).toJson(QJsonDocument::Compact))
                   .mid(1)
                   .chopped(1))
          .arg(arrangement.activate ? "true" : "false");
  return RunScript(body).toInt() > 0;
}

bool KWin::HasScreenShot2() {
  // Asks for the object's introspection text and looks for the interface's name in it. An error
  // reply, as when the object does not exist, means false.
  const QDBusMessage reply =
      Call(bus_, QStringLiteral("/org/kde/KWin/ScreenShot2"),
           QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
  return reply.type() == QDBusMessage::ReplyMessage &&
         reply.arguments().value(0).toString().contains(QLatin1String("org.kde.KWin.ScreenShot2"));
}

QImage KWin::CaptureArea(const QRect& area) {
  // The casts choose the D-Bus types: the position goes as signed integers, the size as unsigned
  // ones, as the method's signature demands.
  return Capture(QStringLiteral("CaptureArea"),
                 {area.x(), area.y(), static_cast<uint>(area.width()), static_cast<uint>(area.height())});
}

QImage KWin::CaptureWorkspace() { return Capture(QStringLiteral("CaptureWorkspace"), {}); }

QImage KWin::CaptureWindow(const QString& internalId) {
  return Capture(QStringLiteral("CaptureWindow"), {internalId});
}

QImage KWin::Capture(const QString& method, const QList<QVariant>& arguments) {
  int ends[2];
  // O_CLOEXEC keeps programs started meanwhile from inheriting the ends; a write end held open by
  // one of them would keep the read loop from ever seeing the end.
  if (::pipe2(ends, O_CLOEXEC) != 0) throw Failure(std::string("pipe: ") + std::strerror(errno));
  const rtl::AtScopeExit closeReadEnd([&] { ::close(ends[0]); });
  QDBusMessage reply;
  {
    // This block has to end before the reading starts: it closes our write end and drops the
    // duplicate held in `all`. While either is open, read never returns 0 and the loop runs into
    // its timeout.
    const rtl::AtScopeExit closeWriteEnd([&] { ::close(ends[1]); });
    QList<QVariant> all = arguments;
    all << QVariantMap{{QStringLiteral("native-resolution"), true},
                       {QStringLiteral("include-decoration"), false},
                       {QStringLiteral("include-shadow"), false}}
        << QVariant::fromValue(QDBusUnixFileDescriptor(ends[1]));
    // The message holds a copy of the write end: the read below ends once KWin has closed its own.
    reply = Call(bus_, QStringLiteral("/org/kde/KWin/ScreenShot2"),
                 QStringLiteral("org.kde.KWin.ScreenShot2"), method, all);
  }
  if (reply.type() != QDBusMessage::ReplyMessage)
    throw Failure("ScreenShot2." + method.toStdString() + ": " + Why(reply));
  // The map arrives still marshalled in a QDBusArgument, which qdbus_cast unpacks.
  const QVariantMap results = qdbus_cast<QVariantMap>(reply.arguments().value(0));
  const int width = results.value(QStringLiteral("width")).toInt();
  const int height = results.value(QStringLiteral("height")).toInt();
  const int stride = results.value(QStringLiteral("stride")).toInt();
  const auto format = static_cast<QImage::Format>(results.value(QStringLiteral("format")).toInt());
  // A key missing from the map reads as 0, and Format_Invalid is 0 too, so an incomplete
  // description is also turned away here.
  if (width <= 0 || height <= 0 || stride < width || format == QImage::Format_Invalid)
    throw Failure("ScreenShot2 described no picture");
  QByteArray bytes;
  char buffer[65536];
  while (true) {
    pollfd ready{ends[0], POLLIN, 0};
    // The limit holds for each wait, not the whole picture, so a large one may take longer as long
    // as bytes keep coming. A closed write end also wakes poll, and read then returns 0.
    if (::poll(&ready, 1, kCallTimeoutMs) <= 0) throw Failure("ScreenShot2 sent no picture in time");
    const ssize_t got = ::read(ends[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw Failure(std::string("reading ScreenShot2's pipe: ") + std::strerror(errno));
    if (got == 0) break;
    bytes.append(buffer, got);
  }
  // A 1920x1080 picture with a stride of 7680 needs 8,294,400 bytes. The product is taken in
  // qsizetype so that it does not overflow an int.
  if (bytes.size() < qsizetype(stride) * height) throw Failure("ScreenShot2 sent part of a picture");
  return QImage(reinterpret_cast<const uchar*>(bytes.constData()), width, height, stride, format)
      .convertToFormat(QImage::Format_RGB32);
}

blackbox::Pixels ToPixels(const QImage& image, blackbox::Point origin) {
  blackbox::Pixels pixels;
  pixels.origin = origin;
  pixels.width = image.width();
  pixels.height = image.height();
  // Pixels lie row by row from the top left: in a picture 200 wide, (3, 2) is entry 2 * 200 + 3 =
  // 403. Alpha is dropped, and `origin` is only recorded, not added to the coordinates. A null
  // image gives no pixels.
  pixels.rgb.reserve(std::size_t(pixels.width) * pixels.height);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb pixel = image.pixel(x, y);
      pixels.rgb.push_back({qRed(pixel), qGreen(pixel), qBlue(pixel)});
    }
  return pixels;
}

std::string Describe(const WindowInfo& w) {
  // Flags appear only where they are set; skipTaskbar, skipSwitcher, transient and the internal id
  // are left out.
  return "\"" + w.caption.toStdString() + "\" (" + w.resourceClass.toStdString() + ", pid " +
         std::to_string(w.pid) + ") at " + std::to_string(w.frame.x()) + "," + std::to_string(w.frame.y()) +
         " " + std::to_string(w.frame.width()) + "x" + std::to_string(w.frame.height()) + ", stack " +
         std::to_string(w.stackIndex) + (w.keepAbove ? ", keepAbove" : "") +
         (w.keepBelow ? ", keepBelow" : "") + (w.noBorder ? ", noBorder" : "") + (w.active ? ", active" : "");
}

std::string Describe(const std::vector<WindowInfo>& windows) {
  std::string text = std::to_string(windows.size()) + " windows";
  for (const WindowInfo& w : windows) text += "\n  " + Describe(w);
  return text;
}

}  // namespace plasma_test
