// notifystub RECORD COMMAND...: a stand-in notification service on the session bus (as
// dbus-run-session starts it) that runs COMMAND and records every Notify call in RECORD,
// one line each: urgency, summary, body and actions, separated by '|'. With
// VEXA_STUB_ACTION set it invokes that action of each notification at once; with
// VEXA_STUB_WAIT_FOR set it waits (up to 20 s) for that file after COMMAND ended.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <cstdio>

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// Takes calls as raw messages in handleMessage, so no interface has to be declared to Qt.
// Returning true means the call was answered here; false leaves it unhandled.
class NotificationStub : public QDBusVirtualObject {
 public:
  explicit NotificationStub(QString record) : record_(std::move(record)) {}

  QString introspect(const QString&) const override { return {}; }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& bus) override {
    if (message.member() == QLatin1String("GetCapabilities")) {
      bus.send(message.createReply(QStringList{QStringLiteral("actions"), QStringLiteral("body")}));
      return true;
    }
    // Notify has eight arguments; used here are 3 (summary), 4 (body), 5 (actions, as key and
    // label in turn) and 6 (hints).
    if (message.member() != QLatin1String("Notify") || message.arguments().size() != 8) return false;
    const QVariantList arguments = message.arguments();
    // The hints arrive still packed, hence the cast. A missing urgency is recorded as 0. A
    // critical one with one action gives a line such as "2|summary|body|default,Open log".
    const auto hints = qdbus_cast<QVariantMap>(arguments[6]);
    const QString line = QString::number(hints.value(QStringLiteral("urgency")).toInt()) + '|' +
                         arguments[3].toString() + '|' + arguments[4].toString() + '|' +
                         arguments[5].toStringList().join(',') + '\n';
    // Appending keeps the lines of earlier calls, and of earlier runs given the same record.
    QFile file(record_);
    if (file.open(QIODevice::Append)) file.write(line.toUtf8());
    // Counting starts at 1, because 0 is not a valid notification id.
    const uint id = ++lastId_;
    // The reply goes out before the signal below, so the caller can already know the id that
    // ActionInvoked names.
    bus.send(message.createReply(QVariant::fromValue(id)));
    const QByteArray action = qgetenv("VEXA_STUB_ACTION");
    if (!action.isEmpty()) {
      QDBusMessage invoked = QDBusMessage::createSignal(kPath, kService, QStringLiteral("ActionInvoked"));
      invoked << id << QString::fromUtf8(action);
      bus.send(invoked);
    }
    return true;
  }

 private:
  QString record_;
  uint lastId_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: notifystub RECORD COMMAND...\n", stderr);
    return 2;
  }
  QCoreApplication app(argc, argv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  NotificationStub stub(QString::fromLocal8Bit(argv[1]));
  // The object is registered before the name is taken: whoever sees the service appear finds it
  // ready to answer.
  if (!bus.registerVirtualObject(kPath, &stub) || !bus.registerService(kService)) {
    std::fprintf(stderr, "notifystub: %s\n", qPrintable(bus.lastError().message()));
    return 3;
  }
  QProcess command;
  command.setProcessChannelMode(QProcess::ForwardedChannels);
  command.setInputChannelMode(QProcess::ForwardedInputChannel);
  QStringList arguments;
  // argv[1] is the record and argv[2] the command, so its own arguments start at 3.
  for (int i = 3; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  QObject::connect(&command, &QProcess::finished, &app, [&](int code, QProcess::ExitStatus status) {
    const QString waitFor = qEnvironmentVariable("VEXA_STUB_WAIT_FOR");
    // 200 rounds of 100 ms make the 20 s. Events are processed in each round so that the bus is
    // still served while a notifier that outlives the command does its work.
    for (int i = 0; !waitFor.isEmpty() && !QFile::exists(waitFor) && i < 200; ++i) {
      QCoreApplication::processEvents();
      QThread::msleep(100);
    }
    app.exit(status == QProcess::NormalExit ? code : 128);
  });
  // A command that never started does not emit finished, so the event loop has to be ended here.
  // After a crash finished does come, and gives 128.
  QObject::connect(&command, &QProcess::errorOccurred, &app, [&](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) {
      std::fprintf(stderr, "notifystub: %s cannot be started\n", argv[2]);
      app.exit(127);
    }
  });
  command.start(QString::fromLocal8Bit(argv[2]), arguments);
  return app.exec();
}
