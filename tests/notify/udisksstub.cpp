// udisksstub COMMAND...: a stand-in disk service (org.freedesktop.UDisks2 and its object
// manager) on the session bus dbus-run-session starts, which runs COMMAND and takes
// orders on standard input (a terminal; not echoed), one a line:
//   start                the service takes its name (it has none before: not running)
//   mount OBJECT [PATH]  the file system OBJECT is mounted at PATH (unmounted without
//                        one): InterfacesAdded for a new object, else PropertiesChanged
//   delete FILE          removes FILE
//   again                starts a second COMMAND beside the first (its end changes nothing)
// It ends with the first COMMAND's exit code.
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QSocketNotifier>
#include <cstdio>

namespace {

constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kManagerPath = "/org/freedesktop/UDisks2";
constexpr const char* kObjectManager = "org.freedesktop.DBus.ObjectManager";
constexpr const char* kFilesystem = "org.freedesktop.UDisks2.Filesystem";

using Interfaces = QMap<QString, QVariantMap>;
using ManagedObjects = QMap<QDBusObjectPath, Interfaces>;

// Holds the mount table and shows it in two ways: whole, as the answer to GetManagedObjects, and
// piece by piece, as a signal for each mount order. A client that connects late reads the table,
// one already listening follows the signals.
class DiskServiceStub : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& bus) override {
    if (message.interface() != QLatin1String(kObjectManager) || message.member() != QLatin1String("GetManagedObjects"))
      return false;
    ManagedObjects objects;
    for (auto object = mounts_.constBegin(); object != mounts_.constEnd(); ++object)
      objects.insert(QDBusObjectPath(object.key()), InterfacesOf(object.key()));
    bus.send(message.createReply(QVariant::fromValue(objects)));
    return true;
  }

  // Takes one line without its line feed. Words are split at single spaces, so a path with a space
  // in it makes too many words and ends in the complaint below.
  void Order(const QByteArray& line, QDBusConnection& bus) {
    const QList<QByteArray> words = line.trimmed().split(' ');
    // The object was registered in main; taking the name is what makes the service reachable under
    // it.
    if (words == QList<QByteArray>{"start"}) {
      if (!bus.registerService(kService))
        std::fprintf(stderr, "udisksstub: %s\n", qPrintable(bus.lastError().message()));
    } else if (words.size() == 2 && words[0] == "delete") {
      QFile::remove(QString::fromLocal8Bit(words[1]));
    } else if ((words.size() == 2 || words.size() == 3) && words[0] == "mount") {
      const QString object = QString::fromLatin1(kManagerPath) + "/block_devices/" + QString::fromLatin1(words[1]);
      // Must be looked up before the next line, which inserts the object and would make each one
      // look known.
      const bool known = mounts_.contains(object);
      // UDisks2 sends mount points as byte strings with a closing zero byte, so one is added.
      // Unmounting leaves the object in the table with an empty list: "mount sdb1 /m", "mount
      // sdb1", "mount sdb1 /m" gives one InterfacesAdded and then two PropertiesChanged.
      mounts_[object] = words.size() == 3 ? QByteArrayList{words[2] + '\0'} : QByteArrayList{};
      if (known) {
        auto changed = QDBusMessage::createSignal(object, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                  QStringLiteral("PropertiesChanged"));
        // The arguments are the interface, its changed properties with their values, and the names
        // of properties sent without a value, here none.
        changed << QString::fromLatin1(kFilesystem) << InterfacesOf(object).value(kFilesystem) << QStringList();
        bus.send(changed);
      } else {
        // This signal comes from the manager's path and names the object in its arguments, while
        // PropertiesChanged comes from the object's own path.
        auto added = QDBusMessage::createSignal(kManagerPath, kObjectManager, QStringLiteral("InterfacesAdded"));
        added << QVariant::fromValue(QDBusObjectPath(object)) << QVariant::fromValue(InterfacesOf(object));
        bus.send(added);
      }
    } else {
      std::fprintf(stderr, "udisksstub: what is \"%s\"?\n", line.trimmed().constData());
    }
  }

 private:
  // Builds the description for both the full answer and the signals, so the two cannot disagree.
  Interfaces InterfacesOf(const QString& object) const {
    return {{QString::fromLatin1(kFilesystem), {{QStringLiteral("MountPoints"), QVariant::fromValue(mounts_.value(object))}}},
            {QStringLiteral("org.freedesktop.UDisks2.Block"), {{QStringLiteral("ReadOnly"), false}}}};
  }

  QMap<QString, QByteArrayList> mounts_;  // object path -> its mount points
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: udisksstub COMMAND...\n", stderr);
    return 2;
  }
  QCoreApplication app(argc, argv);
  // QtDBus can only send types of one's own once they are registered, so this comes before any
  // message is built. The byte string list needs it too, as it travels inside the others.
  qDBusRegisterMetaType<QByteArrayList>();
  qDBusRegisterMetaType<Interfaces>();
  qDBusRegisterMetaType<ManagedObjects>();
  QDBusConnection bus = QDBusConnection::sessionBus();
  DiskServiceStub stub;
  if (!bus.registerVirtualObject(kManagerPath, &stub)) {
    std::fprintf(stderr, "udisksstub: %s\n", qPrintable(bus.lastError().message()));
    return 3;
  }
  termios terminal{};
  // Without this the typed orders would be echoed into the output in which the test looks for its
  // texts. It fails harmlessly when standard input is no terminal.
  if (tcgetattr(0, &terminal) == 0) {
    terminal.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(0, TCSANOW, &terminal);
  }
  QStringList arguments;
  for (int i = 2; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  QProcess command, second;
  for (QProcess* process : {&command, &second}) {
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    // The commands get a pipe that is closed right after the start, so they read end of input and
    // cannot take orders meant for the stub.
    process->setInputChannelMode(QProcess::ManagedInputChannel);
  }
  // A read may bring half a line or several lines; what has no line feed yet waits here for the
  // next read.
  QByteArray pending;
  QSocketNotifier orders(0, QSocketNotifier::Read);
  QObject::connect(&orders, &QSocketNotifier::activated, &app, [&] {
    char buffer[4096];
    const ssize_t got = read(0, buffer, sizeof buffer);
    if (got <= 0) {
      // At end of input the descriptor stays readable, and the notifier would fire without pause.
      orders.setEnabled(false);
      return;
    }
    pending.append(buffer, got);
    // With "start\nmou" the line feed is at 5: "start" is carried out, six bytes are removed and
    // "mou" stays.
    for (qsizetype end; (end = pending.indexOf('\n')) >= 0; pending.remove(0, end + 1)) {
      // Handled here and not in Order because it concerns a process, not the disk service.
      if (pending.left(end).trimmed() == "again") {
        second.start(QString::fromLocal8Bit(argv[1]), arguments);
        second.closeWriteChannel();
      } else {
        stub.Order(pending.left(end), bus);
      }
    }
  });
  // Only the first command is connected, so the second may end or fail without ending the stub.
  QObject::connect(&command, &QProcess::finished, &app,
                   [&](int code, QProcess::ExitStatus status) { app.exit(status == QProcess::NormalExit ? code : 128); });
  QObject::connect(&command, &QProcess::errorOccurred, &app, [&](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) {
      std::fprintf(stderr, "udisksstub: %s cannot be started\n", argv[1]);
      app.exit(127);
    }
  });
  command.start(QString::fromLocal8Bit(argv[1]), arguments);
  command.closeWriteChannel();
  return app.exec();
}
