// vexaback-notify URGENCY SUMMARY BODY [LOG]: shows one desktop notification through the
// freedesktop notification service on the session bus, with an "Open log" action when a
// log is named. It answers as soon as the notification is shown (exit 0) or cannot be
// (exit 3 when no session bus answers, else 1; the reason on standard error); a detached
// copy then waits for the action.
//
// A separate program, so that the backup run itself never loads Qt. It is also the drive
// watcher (mountwatcher.h).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QProcess>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "mountwatcher.h"

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr int kCallTimeoutMs = 10'000;
constexpr std::string_view kShown = "shown";
constexpr std::string_view kNoBus = "no session bus answers: ";
constexpr int kWaitForActionMs = 60 * 60 * 1000;  // a notification nobody answers in an hour is left to itself

// Waits for the notification's action or its closing, then ends the program.
class ActionWatch : public QObject {
  Q_OBJECT
 public:
  ActionWatch(QString log) : log_(std::move(log)) {}
  void Watch(uint id) { id_ = id; }

 public slots:
  void OnAction(uint id, const QString& key) {
    if (id != id_) return;
    if (key == QLatin1String("open-log") || key == QLatin1String("default"))
      QProcess::startDetached(QStringLiteral("xdg-open"), {log_});
    QCoreApplication::quit();
  }
  void OnClosed(uint id, uint) {
    if (id == id_) QCoreApplication::quit();
  }

 private:
  QString log_;
  uint id_ = 0;
};

void Answer(int fd, std::string_view text) {
  (void)!write(fd, text.data(), text.size());
  close(fd);
}

// The detached copy: shows the notification, says how that went on `fd`, then waits.
int Notify(int fd, int argc, char** argv) {
  int qtArgc = 1;
  QCoreApplication app(qtArgc, argv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    Answer(fd, std::string(kNoBus) + bus.lastError().message().toStdString());
    return 1;
  }
  const QString log = argc > 4 ? QString::fromLocal8Bit(argv[4]) : QString();
  ActionWatch watch(log);
  // Listening before the call, so that an action taken at once is not missed.
  if (!log.isEmpty()) {
    bus.connect(kService, kPath, kService, QStringLiteral("ActionInvoked"), &watch, SLOT(OnAction(uint, QString)));
    bus.connect(kService, kPath, kService, QStringLiteral("NotificationClosed"), &watch, SLOT(OnClosed(uint, uint)));
  }
  QDBusInterface notifications(kService, kPath, kService, bus);
  notifications.setTimeout(kCallTimeoutMs);
  const bool critical = std::strcmp(argv[1], "critical") == 0;
  QVariantMap hints{{QStringLiteral("urgency"), QVariant::fromValue<uchar>(critical ? 2 : 1)},
                    {QStringLiteral("desktop-entry"), QStringLiteral("vexaback")}};
  const QStringList actions = log.isEmpty() ? QStringList()
                                            : QStringList{QStringLiteral("default"), QStringLiteral("Open log"),
                                                          QStringLiteral("open-log"), QStringLiteral("Open log")};
  const QDBusReply<uint> reply =
      notifications.call(QStringLiteral("Notify"), QStringLiteral("VexaBack"), 0u, QStringLiteral("vexaback"),
                         QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), actions, hints, -1);
  if (!reply.isValid()) {
    Answer(fd, "the notification service did not answer: " + reply.error().message().toStdString());
    return 1;
  }
  Answer(fd, kShown);
  if (log.isEmpty()) return 0;
  const int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    for (int stream : {0, 1, 2}) dup2(null, stream);
    if (null > 2) close(null);
  }
  watch.Watch(reply.value());
  QTimer::singleShot(kWaitForActionMs, &app, &QCoreApplication::quit);
  return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--watch-mounts") == 0) return vexa::notify::WatchMounts(argc, argv);
  if (argc < 4 || argc > 5) {
    std::fputs("usage: vexaback-notify normal|critical SUMMARY BODY [LOG]\n"
               "       vexaback-notify --watch-mounts ENTRY SECONDS PROGRAM MOUNT_POINT...\n",
               stderr);
    return 2;
  }
  int answer[2];
  if (pipe2(answer, O_CLOEXEC) != 0) {
    std::perror("vexaback-notify: pipe");
    return 1;
  }
  const pid_t child = fork();
  if (child < 0) {
    std::perror("vexaback-notify: fork");
    return 1;
  }
  if (child == 0) {
    close(answer[0]);
    setsid();  // outlives the run that started it, and its terminal
    _exit(Notify(answer[1], argc, argv));
  }
  close(answer[1]);
  std::string text;
  char buffer[512];
  for (ssize_t got; (got = read(answer[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  if (text == kShown) return 0;
  std::fprintf(stderr, "vexaback-notify: %s\n", text.empty() ? "the notifying process ended without an answer" : text.c_str());
  return text.starts_with(kNoBus) ? 3 : 1;
}

#include "notifymain.moc"
