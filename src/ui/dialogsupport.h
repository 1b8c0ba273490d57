// What every dialog of the front end shares: the program icon, message boxes, F1.
#pragma once

#include <QIcon>
#include <QMessageBox>
#include <QString>
#include <functional>
#include <initializer_list>

class QWidget;

namespace vexa::ui {

/// Makes the resources built into the front end (icon, user guide) available.
void LoadResources();

[[nodiscard]] QIcon ProgramIcon();

/// The application name: the program file's name without folder and extension.
[[nodiscard]] QString ApplicationName();

/// A modal message box; returns the button pressed.
QMessageBox::StandardButton ShowMessageBox(QWidget* parent, const QString& caption, const QString& text,
                                           QMessageBox::Icon icon = QMessageBox::NoIcon,
                                           QMessageBox::StandardButtons buttons = QMessageBox::Ok);

/// Tab goes through `widgets` in this order (the order the layout shows them in).
void ChainTabOrder(std::initializer_list<QWidget*> widgets);

/// F1 in `window` opens the help at the topic `topic()` gives at that moment.
void AddHelpKey(QWidget* window, std::function<int()> topic);

}  // namespace vexa::ui
