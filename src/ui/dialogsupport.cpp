#include "ui/dialogsupport.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QShortcut>
#include <QWidget>

#include "ui/helpwindow.h"

// Resources of a static library are registered by hand, outside any namespace.
static void RegisterUiResources() {
  Q_INIT_RESOURCE(ui);
}

namespace vexa::ui {

void LoadResources() {
  static const bool loaded = (RegisterUiResources(), true);
  (void)loaded;
}

QIcon ProgramIcon() {
  LoadResources();
  return QIcon(QStringLiteral(":/vexaback.svg"));
}

QString ApplicationName() {
  return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

QMessageBox::StandardButton ShowMessageBox(QWidget* parent, const QString& caption, const QString& text,
                                           QMessageBox::Icon icon, QMessageBox::StandardButtons buttons) {
  QMessageBox box(icon, caption, text, buttons, parent);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

void AddHelpKey(QWidget* window, std::function<int()> topic) {
  auto* key = new QShortcut(QKeySequence::HelpContents, window);
  key->setContext(Qt::WindowShortcut);
  QObject::connect(key, &QShortcut::activated, window, [window, topic = std::move(topic)] { ShowHelp(window, topic()); });
}

}  // namespace vexa::ui
