/*
 * Starts a backup run when one of the given drives is mounted. Signals from the UDisks2 service
 * keep a table of mount points per object; a point that is new in it and is being watched waits
 * out a delay, and if it is still mounted then, the program is started as a child process. The
 * child's end comes back through the event loop, which also notices when the entry file
 * disappears. From then on no run starts, and the watcher quits after the last one has ended.
 */
#include "mountwatcher.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace vexa::notify {
namespace {

constexpr const char* kUDisks = "org.freedesktop.UDisks2";
constexpr const char* kManagerPath = "/org/freedesktop/UDisks2";
constexpr const char* kObjectManager = "org.freedesktop.DBus.ObjectManager";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kFilesystem = "org.freedesktop.UDisks2.Filesystem";
constexpr const char* kWatcherName = "org.vexaback.VexaBack.DriveWatcher";
constexpr int kCallTimeoutMs = 25'000;

using Interfaces = QMap<QString, QVariantMap>;  // a{sa{sv}}: an object's interfaces and their properties

void Say(const QByteArray& text) { std::fprintf(stderr, "vexaback-notify: %s\n", text.constData()); }

// A mount point as the bus gives it (a NUL-terminated byte string) or as we were given it.
QByteArray Normalized(QByteArray point) {
  while (point.endsWith('\0')) point.chop(1);
  while (point.size() > 1 && point.endsWith('/')) point.chop(1);
  return point;
}

// The mount points a Filesystem interface's properties name; none when they do not say.
std::optional<QSet<QByteArray>> MountPointsIn(const QVariantMap& properties) {
  // No value and an empty set differ: without the property the known mount points stay valid,
  // while an empty list says that the object is no longer mounted.
  const auto value = properties.constFind(QStringLiteral("MountPoints"));
  if (value == properties.constEnd()) return std::nullopt;
  QSet<QByteArray> points;
  for (const QByteArray& point : qdbus_cast<QByteArrayList>(*value)) points.insert(Normalized(point));
  return points;
}

// One run of the program, followed through a pidfd so that its end wakes the event loop.
struct Run {
  pid_t pid = -1;
  int pidfd = -1;
  QSocketNotifier* ended = nullptr;
};

// Starts `program --on-mount point` with an argument vector (never a shell), standard input
// from /dev/null, and without a display, so that it runs on the console as an unattended
// run does; returns the error that kept it from starting, 0 when it started.
int StartRun(const QByteArray& program, const QByteArray& point, pid_t& pid) {
  static const char kOnMount[] = "--on-mount";
  std::vector<char*> argv = {const_cast<char*>(program.constData()), const_cast<char*>(kOnMount),
                             const_cast<char*>(point.constData()), nullptr};
  // Both vectors are filled before the fork, so the child allocates no memory and makes only calls
  // that are allowed between fork and exec. The entries point into the current environment and are
  // not copies.
  std::vector<char*> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    // The "=" is part of the comparison, so a variable whose name merely begins with DISPLAY is
    // kept.
    if (std::strncmp(*variable, "DISPLAY=", 8) != 0 && std::strncmp(*variable, "WAYLAND_DISPLAY=", 16) != 0)
      environment.push_back(*variable);
  }
  environment.push_back(nullptr);
  // Tells a failed exec from a good one. If exec succeeds, the child's write end closes and the
  // parent reads 0 bytes; if the program does not exist, the parent reads ENOENT as one int and
  // returns it.
  int failure[2];  // the child's errno when exec fails; closed on exec
  if (pipe2(failure, O_CLOEXEC) != 0) return errno;
  pid = fork();
  if (pid < 0) {
    const int error = errno;
    close(failure[0]);
    close(failure[1]);
    return error;
  }
  if (pid == 0) {
    const int null = open("/dev/null", O_RDONLY);
    // If standard input was closed, open itself returns 0 and /dev/null is already in place;
    // closing it would undo that.
    if (null > 0) {
      dup2(null, 0);
      close(null);
    }
    execve(argv[0], argv.data(), environment.data());
    const int error = errno;
    (void)!write(failure[1], &error, sizeof error);
    // Not exit: that would run the parent's exit handlers and flush its copied output buffers a
    // second time.
    _exit(127);
  }
  // Without this the parent would hold a write end itself, and the read below would never see the
  // end of the pipe.
  close(failure[1]);
  int error = 0;
  ssize_t got;
  while ((got = read(failure[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(failure[0]);
  if (got != sizeof error) return 0;
  // The child that could not exec is reaped here. After a successful start, reaping is up to the
  // caller.
  waitpid(pid, nullptr, 0);
  return error;
}

class MountWatcher : public QObject {
  Q_OBJECT
 public:
  MountWatcher(QDBusConnection bus, QString entry, int delaySeconds, QByteArray program, QSet<QByteArray> watched)
      : bus_(std::move(bus)),
        entry_(std::move(entry)),
        delaySeconds_(delaySeconds),
        program_(std::move(program)),
        watched_(std::move(watched)),
        udisks_(QString::fromLatin1(kUDisks), bus_,
                QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration) {}

  void Start() {
    bus_.connect(kUDisks, kManagerPath, kObjectManager, QStringLiteral("InterfacesAdded"), this,
                 SLOT(OnInterfacesAdded(QDBusMessage)));
    bus_.connect(kUDisks, kManagerPath, kObjectManager, QStringLiteral("InterfacesRemoved"), this,
                 SLOT(OnInterfacesRemoved(QDBusMessage)));
    // The empty path subscribes to every object of the service; the argument match limits the
    // signals to changes of the Filesystem interface.
    bus_.connect(kUDisks, QString(), kProperties, QStringLiteral("PropertiesChanged"), {QString::fromLatin1(kFilesystem)},
                 QString(), this, SLOT(OnPropertiesChanged(QDBusMessage)));
    // When the service comes back its objects are read anew, and what is mounted by then counts as
    // known and starts nothing.
    connect(&udisks_, &QDBusServiceWatcher::serviceRegistered, this, &MountWatcher::LearnMounts);
    connect(&udisks_, &QDBusServiceWatcher::serviceUnregistered, this, [this] { mounted_.clear(); });
    // The folder is watched rather than the entry itself; its signal says only that something in
    // it changed, so CheckEntry looks whether the entry still exists.
    entryFolder_.addPath(QFileInfo(entry_).absolutePath());
    connect(&entryFolder_, &QFileSystemWatcher::directoryChanged, this, &MountWatcher::CheckEntry);
    LearnMounts();
  }

 private slots:
  void OnInterfacesAdded(const QDBusMessage& message) {
    if (message.arguments().size() < 2) return;
    const QString object = qdbus_cast<QDBusObjectPath>(message.arguments()[0]).path();
    const Interfaces interfaces = qdbus_cast<Interfaces>(message.arguments()[1]);
    const auto filesystem = interfaces.constFind(QString::fromLatin1(kFilesystem));
    if (filesystem == interfaces.constEnd()) return;
    if (const auto points = MountPointsIn(*filesystem)) SetMountPoints(object, *points);
  }

  void OnInterfacesRemoved(const QDBusMessage& message) {
    if (message.arguments().size() < 2) return;
    const QString object = qdbus_cast<QDBusObjectPath>(message.arguments()[0]).path();
    // Forgetting the object makes its mount points new again when the drive returns, so the next
    // mount starts a backup.
    if (qdbus_cast<QStringList>(message.arguments()[1]).contains(QString::fromLatin1(kFilesystem)))
      mounted_.remove(object);
  }

  void OnPropertiesChanged(const QDBusMessage& message) {
    if (message.arguments().size() < 2 || message.arguments()[0].toString() != QLatin1String(kFilesystem)) return;
    if (const auto points = MountPointsIn(qdbus_cast<QVariantMap>(message.arguments()[1])))
      SetMountPoints(message.path(), *points);
  }

 private:
  // What is mounted now: known, not news. The watcher's signals are subscribed before this
  // call, so a mount happening meanwhile is not lost.
  void LearnMounts() {
    const auto call = QDBusMessage::createMethodCall(kUDisks, kManagerPath, kObjectManager, QStringLiteral("GetManagedObjects"));
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call, kCallTimeoutMs), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, pending] {
      pending->deleteLater();
      const QDBusMessage reply = pending->reply();
      if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        // The table stays as it was. There is no retry timer; the next attempt comes when the
        // service registers on the bus.
        Say("the disk service (UDisks2) does not answer on the system bus (" + pending->error().message().toLocal8Bit() +
            "); waiting for it");
        return;
      }
      const auto objects = qdbus_cast<QMap<QDBusObjectPath, Interfaces>>(reply.arguments()[0]);
      mounted_.clear();
      for (auto object = objects.constBegin(); object != objects.constEnd(); ++object) {
        const auto filesystem = object->constFind(QString::fromLatin1(kFilesystem));
        if (filesystem == object->constEnd()) continue;
        // Inserted directly, not through SetMountPoints, which would start a backup for every
        // watched drive that is already mounted.
        if (const auto points = MountPointsIn(*filesystem)) mounted_.insert(object.key().path(), *points);
      }
      Say("watching " + QByteArray::number(watched_.size()) + " drive(s) through the disk service");
    });
  }

  void SetMountPoints(const QString& object, const QSet<QByteArray>& points) {
    // Only additions count: if the object had /a and now has /a and /b, only /b is reported as
    // mounted. An unknown object starts from an empty set, so all its points are new.
    const QSet<QByteArray> before = mounted_.value(object);
    mounted_.insert(object, points);
    for (const QByteArray& point : points) {
      if (!before.contains(point)) Mounted(point);
    }
  }

  bool IsMounted(const QByteArray& point) const {
    for (const auto& points : mounted_) {
      if (points.contains(point)) return true;
    }
    return false;
  }

  void Mounted(const QByteArray& point) {
    // A drive that is unmounted and mounted again during the delay does not get a second timer;
    // the first one keeps running.
    if (!watched_.contains(point) || waiting_.contains(point) || stopping_) return;
    waiting_.insert(point);
    Say(point + " mounted: its backup starts in " + QByteArray::number(delaySeconds_) + " s");
    QTimer::singleShot(delaySeconds_ * 1000, this, [this, point] {
      // Taken out before the start is tried, so that a later mount can wait again whatever becomes
      // of this one.
      waiting_.remove(point);
      StartBackup(point);
    });
  }

  void StartBackup(const QByteArray& point) {
    // Checked again because the entry may have disappeared during the delay.
    if (stopping_) return;
    if (!IsMounted(point)) {
      Say(point + " was unmounted before its backup started");
      return;
    }
    // One run per mount point at a time; this mount is skipped, not queued.
    if (runs_.contains(point)) {
      Say("the backup onto " + point + " is still running");
      return;
    }
    Run run;
    if (const int error = StartRun(program_, point, run.pid); error != 0) {
      Say(program_ + " cannot be started: " + QByteArray(std::strerror(error)));
      return;
    }
    Say("running " + program_ + " --on-mount " + point);
    // A pidfd becomes readable when its process ends, so the notifier can report the end without
    // blocking the event loop or handling SIGCHLD.
    run.pidfd = static_cast<int>(syscall(SYS_pidfd_open, run.pid, 0));
    if (run.pidfd < 0) {
      Say("cannot follow the run: " + QByteArray(std::strerror(errno)));
      return;
    }
    run.ended = new QSocketNotifier(run.pidfd, QSocketNotifier::Read, this);
    connect(run.ended, &QSocketNotifier::activated, this, [this, point] { RunEnded(point); });
    // From here on the entry blocks a second run onto this point and keeps the watcher alive after
    // it is turned off.
    runs_.insert(point, run);
  }

  void RunEnded(const QByteArray& point) {
    const Run run = runs_.take(point);
    // Switched off at once because the descriptor stays readable and is closed below. Deletion is
    // deferred, since this runs inside the notifier's own signal and `point` belongs to the lambda
    // connected to it.
    run.ended->setEnabled(false);
    run.ended->deleteLater();
    int status = 0;
    // Fetches the exit status and removes the zombie; the process has already ended, so this does
    // not wait. A signal interrupting the call only repeats it.
    while (waitpid(run.pid, &status, 0) < 0 && errno == EINTR) {
    }
    close(run.pidfd);
    // Follows the shell's convention: a run killed by signal 9 is reported as 137.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    Say("the backup onto " + point + " ended (exit code " + QByteArray::number(code) + ")");
    if (stopping_ && runs_.isEmpty()) QCoreApplication::quit();
  }

  // The agent turned off: no more runs, and an end once the last one is over.
  void CheckEntry() {
    // The folder's signal can come again while the last runs finish; the flag keeps the message
    // and the quit from repeating.
    if (stopping_ || QFile::exists(entry_)) return;
    Say("turned off (" + entry_.toLocal8Bit() + " is gone)");
    stopping_ = true;
    if (runs_.isEmpty()) QCoreApplication::quit();
  }

  QDBusConnection bus_;
  QString entry_;
  int delaySeconds_;
  QByteArray program_;
  QSet<QByteArray> watched_;
  QDBusServiceWatcher udisks_;
  QFileSystemWatcher entryFolder_;
  QHash<QString, QSet<QByteArray>> mounted_;  // object path -> its mount points
  QSet<QByteArray> waiting_;                  // mounted, waiting out the delay
  QHash<QByteArray, Run> runs_;
  bool stopping_ = false;
};

}  // namespace

int WatchMounts(int argc, char** argv) {
  bool delayRead = false;
  // Six arguments are the program name, the switch, the entry, the delay, the program to run and
  // at least one mount point. With fewer, argv[3] is not touched and `delayRead` stays false.
  const int delaySeconds = argc >= 6 ? QByteArray(argv[3]).toInt(&delayRead) : 0;
  // The count is tested first, so argv[4] is read only when it exists. The program needs an
  // absolute path because execve does not search PATH.
  if (argc < 6 || !delayRead || delaySeconds < 0 || argv[4][0] != '/') {
    std::fputs("usage: vexaback-notify --watch-mounts ENTRY SECONDS PROGRAM MOUNT_POINT...\n", stderr);
    return 2;
  }
  int qtArgc = 1;
  QCoreApplication app(qtArgc, argv);
  const QString entry = QString::fromLocal8Bit(argv[2]);
  if (!QFile::exists(entry)) {
    Say("turned off (" + QByteArray(argv[2]) + " is gone)");
    return 0;
  }
  QDBusConnection session = QDBusConnection::sessionBus();
  if (!session.isConnected()) {
    Say("no session bus answers: " + session.lastError().message().toLocal8Bit());
    return 3;
  }
  // The bus name serves as a lock: only one process can own it, so a second watcher in the session
  // leaves with exit code 0 and no drive is backed up twice.
  if (!session.registerService(QString::fromLatin1(kWatcherName))) {
    Say("a drive watcher runs already in this session");
    return 0;
  }
  QDBusConnection system = QDBusConnection::systemBus();
  if (!system.isConnected()) {
    Say("no system bus answers (" + system.lastError().message().toLocal8Bit() +
        "): the backup does not start when its drive is plugged in");
    return 3;
  }
  QSet<QByteArray> watched;
  // Normalized like the points from the bus, since the sets compare bytes: "/media/usb/" given
  // here and "/media/usb" with its closing NUL there must become equal.
  for (int i = 5; i < argc; ++i) watched.insert(Normalized(argv[i]));
  MountWatcher watcher(system, entry, delaySeconds, argv[4], watched);
  watcher.Start();
  return app.exec();
}

}  // namespace vexa::notify

#include "mountwatcher.moc"
