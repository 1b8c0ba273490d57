#include "ui/dialogsupport.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QShortcut>
#include <QSpacerItem>
#include <QWidget>

#include "ui/helpwindow.h"

// Resources of a static library are registered by hand, outside any namespace.
static void RegisterUiResources() {
  Q_INIT_RESOURCE(ui);
}

namespace vexa::ui {

namespace {
// Room a title bar takes beside its text: the window's icon and its buttons.
constexpr int kTitleBarExtra = 160;
}  // namespace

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
  // A window manager cuts a title longer than its window ("Full ba... Warning"): the box
  // is made wide enough for its caption in a bold title font, beside the title buttons.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    QFont title = box.font();
    title.setBold(true);
    const int width = QFontMetrics(title).horizontalAdvance(caption) + kTitleBarExtra;
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
  }
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

void ChainTabOrder(std::initializer_list<QWidget*> widgets) {
  QWidget* previous = nullptr;
  for (QWidget* widget : widgets) {
    if (previous) QWidget::setTabOrder(previous, widget);
    previous = widget;
  }
}

void AddHelpKey(QWidget* window, std::function<int()> topic) {
  auto* key = new QShortcut(QKeySequence::HelpContents, window);
  key->setContext(Qt::WindowShortcut);
  QObject::connect(key, &QShortcut::activated, window, [window, topic = std::move(topic)] { ShowHelp(window, topic()); });
}

}  // namespace vexa::ui
