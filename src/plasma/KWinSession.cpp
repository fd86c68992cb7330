#include "plasma/KWinSession.h"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "rtl/Rtl.h"

extern const std::string_view KWinLensScript;

namespace desktop::plasma {

namespace {

const QString kKWin = QStringLiteral("org.kde.KWin");
constexpr int kCallTimeoutMs = 2000;
// How long a tick waits for the script to ask for the lens's place before it copies anyway.
constexpr std::chrono::milliseconds kPlaceWait{250};

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() { Close(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

QDBusMessage Call(const QDBusConnection& bus, const QString& path, const QString& interface,
                  const QString& method, const QList<QVariant>& arguments) {
  QDBusMessage call = QDBusMessage::createMethodCall(kKWin, path, interface, method);
  call.setArguments(arguments);
  return bus.call(call, QDBus::Block, kCallTimeoutMs);
}

bool IsError(const QDBusMessage& reply) { return reply.type() != QDBusMessage::ReplyMessage; }

// Whether a failed call means that KWin or the bus has gone, rather than that KWin said no.
bool SessionLost(const QDBusConnection& bus, const QDBusMessage& reply) {
  if (!bus.isConnected()) return true;
  const QString name = reply.errorName();
  return name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
         name == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
         name == QLatin1String("org.freedesktop.DBus.Error.Disconnected");
}

std::string Why(const QDBusMessage& reply) {
  return (reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage()).toStdString();
}

std::string CannotCopy(const QDBusMessage& reply) {
  const std::string executable = QCoreApplication::applicationFilePath().toStdString();
  return "Cannot read the screen: KWin lets only the programs it trusts copy the screen (" + Why(reply) +
         "). It trusts a program whose desktop entry names it by its full path, " + executable +
         ", and carries X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2: install the "
         "magnifier's package, or start it with `make run`, which puts that entry in place.";
}

}  // namespace

bool InPlasmaWaylandSession() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!wayland || !*wayland) return false;
  // Where the session's bus is not given, libdbus would start one of its own (autolaunch): a
  // session with KWin has one at a known place.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if ((!address || !*address) && (!runtime || ::access((std::string(runtime) + "/bus").c_str(), F_OK) != 0))
    return false;
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
  bool kwin = false;
  if (bus) {
    kwin = dbus_bus_name_has_owner(bus, "org.kde.KWin", &error);
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
  }
  dbus_error_free(&error);
  return kwin;
}

QString LensScript(const QString& service, qint64 pid, const QString& pluginName) {
  QString script = QString::fromUtf8(KWinLensScript.data(), static_cast<int>(KWinLensScript.size()));
  script.replace(QLatin1String("@SERVICE@"), service);
  script.replace(QLatin1String("@PID@"), QString::number(pid));
  script.replace(QLatin1String("@PLUGIN@"), pluginName);
  return script;
}

void ExitForLostSession() {
  rtl::Say("lost the connection to KWin (the Wayland compositor or the session's D-Bus has gone)");
  _exit(1);
}

KWinSession::KWinSession()
    // A connection of its own: the shared one holds back KWin's calls until the program's event
    // loop runs, while start-up waits for the script's first word.
    : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("lupinara-kwin"))),
      link_(std::make_unique<KWinLink>(bus_)),
      // One name for every start, so that loading takes out the script of a magnifier that died
      // a moment ago. Left to its own check, that script would go a second later and take the
      // chords with it: both scripts register them under the same names.
      pluginName_("lupinara") {
  // Asked first, so that a refusal leaves nothing behind in KWin.
  std::vector<std::uint8_t> pixel;
  int stride = 0;
  std::string refusal = Capture({0, 0}, {1, 1}, pixel, stride);
  if (!refusal.empty()) throw rtl::Exception(refusal);
  LoadScript();
  // The script is gone with KWin's session or the program; a normal end takes it out at once.
  QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [this] { UnloadScript(); });
}

KWinSession::~KWinSession() { UnloadScript(); }

void KWinSession::LoadScript() {
  const QString script = LensScript(link_->Service(), ::getpid(), QString::fromStdString(pluginName_));
  // KWin reads the script from a file, maybe after loadScript has returned; the session's runtime
  // folder is the user's own.
  const QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR", QDir::tempPath());
  const QString path =
      folder + QStringLiteral("/%1-%2.js").arg(QString::fromStdString(pluginName_)).arg(::getpid());
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(script.toUtf8()) < 0 ||
      !file.flush())
    throw rtl::Exception("Cannot write KWin's script for the magnifier to " + path.toStdString() + ": " +
                         file.errorString().toStdString());
  file.close();
  const rtl::AtScopeExit removeFile([&] { QFile::remove(path); });

  const QString scripting = QStringLiteral("/Scripting");
  const QString scriptingInterface = QStringLiteral("org.kde.kwin.Scripting");
  Call(bus_, scripting, scriptingInterface, QStringLiteral("unloadScript"),
       {QString::fromStdString(pluginName_)});
  const QDBusMessage loaded = Call(bus_, scripting, scriptingInterface, QStringLiteral("loadScript"),
                                   {path, QString::fromStdString(pluginName_)});
  if (IsError(loaded) || loaded.arguments().value(0).toInt() < 0)
    throw rtl::Exception("KWin did not load the magnifier's script: " +
                         (IsError(loaded) ? Why(loaded) : std::string("it refused it")));
  scriptLoaded_ = true;
  // Runs the scripts loaded but not yet running: ours (the path of a script's own object differs
  // between KWin 5 and 6; this call does not).
  const QDBusMessage started = Call(bus_, scripting, scriptingInterface, QStringLiteral("start"), {});
  if (IsError(started)) throw rtl::Exception("KWin did not run the magnifier's script: " + Why(started));
  if (!link_->WaitForPointer(std::chrono::seconds(5)))
    throw rtl::Exception("KWin's script for the magnifier did not start: no word from it in 5 s");
}

void KWinSession::UnloadScript() {
  if (!scriptLoaded_ || !QCoreApplication::instance() || !bus_.isConnected()) return;
  scriptLoaded_ = false;
  Call(bus_, QStringLiteral("/Scripting"), QStringLiteral("org.kde.kwin.Scripting"),
       QStringLiteral("unloadScript"), {QString::fromStdString(pluginName_)});
}

double KWinSession::Scale() const {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->devicePixelRatio() : 1.0;
}

Size KWinSession::DesktopSize() const {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return {};
  const QRect all = screen->virtualGeometry();
  const double scale = Scale();
  return {static_cast<int>(std::lround((all.x() + all.width()) * scale)),
          static_cast<int>(std::lround((all.y() + all.height()) * scale))};
}

std::string KWinSession::Capture(Point source, Size size, std::vector<std::uint8_t>& pixels, int& stride) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::string("no pipe for KWin's copy: ") + std::strerror(errno);
  FileDescriptor readEnd(ends[0]);
  QDBusMessage reply;
  {
    FileDescriptor writeEnd(ends[1]);
    const QVariantMap options{{QStringLiteral("native-resolution"), true}};
    // The message holds a copy of the write end until it is gone: the read ends only when KWin
    // has closed the last copy.
    reply = Call(bus_, QStringLiteral("/org/kde/KWin/ScreenShot2"),
                 QStringLiteral("org.kde.KWin.ScreenShot2"), QStringLiteral("CaptureArea"),
                 {source.X, source.Y, static_cast<uint>(size.Width), static_cast<uint>(size.Height), options,
                  QVariant::fromValue(QDBusUnixFileDescriptor(writeEnd.get()))});
  }
  if (IsError(reply)) {
    if (SessionLost(bus_, reply)) ExitForLostSession();
    if (reply.errorName().endsWith(QLatin1String("NoAuthorized"))) return CannotCopy(reply);
    if (reply.errorName().startsWith(QLatin1String("org.freedesktop.DBus.Error.Unknown")))
      return "Cannot read the screen: this KWin offers no screen copy (org.kde.KWin.ScreenShot2: " +
             Why(reply) +
             "). KWin serves it only while it composites with OpenGL; check System Settings, Display and "
             "Monitor, Compositor.";
    return "KWin's ScreenShot2 refused the copy: " + Why(reply);
  }
  const QVariantMap results = qdbus_cast<QVariantMap>(reply.arguments().value(0));
  const int width = results.value(QStringLiteral("width")).toInt();
  const int height = results.value(QStringLiteral("height")).toInt();
  stride = results.value(QStringLiteral("stride")).toInt();
  const int format = results.value(QStringLiteral("format")).toInt();
  // QImage's 32-bit formats with the bytes blue, green, red, alpha: RGB32, ARGB32 and premultiplied.
  if (format < 4 || format > 6 || width <= 0 || height <= 0 || stride < 4 * width)
    return "KWin's ScreenShot2 gave a picture the magnifier cannot read (format " + std::to_string(format) +
           ")";
  pixels.assign(static_cast<std::size_t>(stride) * height, 0);
  std::size_t done = 0;
  while (done < pixels.size()) {
    pollfd ready{readEnd.get(), POLLIN, 0};
    if (::poll(&ready, 1, kCallTimeoutMs) <= 0) return "KWin's ScreenShot2 sent no picture in time";
    const ssize_t got = ::read(readEnd.get(), pixels.data() + done, pixels.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return "KWin's ScreenShot2 sent part of a picture";
    done += static_cast<std::size_t>(got);
  }
  return {};
}

CopyOutcome KWinSession::CopyBlock(Point source, const PixelSurface& target, Point at, Size size) {
  if (link_->SendPlace(kPlaceWait))
    placeLate_.Reset();
  else
    placeLate_.Say("KWin's script did not ask for the lens's place in time: the copy may show the lens");
  // KWin copies what lies on its screens only: the block is clipped to their extent.
  const Size extent = DesktopSize();
  const int left = std::max(source.X, 0), top = std::max(source.Y, 0);
  const int right = std::min(source.X + size.Width, extent.Width);
  const int bottom = std::min(source.Y + size.Height, extent.Height);
  if (right <= left || bottom <= top) return {};
  const double scale = Scale();
  const Point logical{static_cast<int>(std::floor(left / scale)), static_cast<int>(std::floor(top / scale))};
  const Size logicalSize{static_cast<int>(std::ceil((right - left) / scale)),
                         static_cast<int>(std::ceil((bottom - top) / scale))};
  std::vector<std::uint8_t> pixels;
  int stride = 0;
  const std::string failure = Capture(logical, logicalSize, pixels, stride);
  if (!failure.empty()) return rtl::Outcome::Failed(failure);
  const int rows = std::min<int>(bottom - top, static_cast<int>(pixels.size() / stride));
  const int columns = std::min(right - left, stride / 4);
  for (int y = 0; y < rows; ++y) {
    const std::uint8_t* from = pixels.data() + static_cast<std::size_t>(y) * stride;
    for (int x = 0; x < columns; ++x) {
      std::uint8_t* to = target.Pixel(at.X + (left - source.X) + x, at.Y + (top - source.Y) + y);
      to[0] = from[4 * x];
      to[1] = from[4 * x + 1];
      to[2] = from[4 * x + 2];
    }
  }
  return {};
}

std::optional<Point> KWinDesktopSource::CursorPos() {
  KWinLink& link = session_.Link();
  link.BeginTick();
  const std::optional<Point> pointer = link.Pointer();
  if (!pointer) return std::nullopt;
  const double scale = session_.Scale();
  return Point{static_cast<int>(std::lround(pointer->X * scale)),
               static_cast<int>(std::lround(pointer->Y * scale))};
}

}  // namespace desktop::plasma
