/*
 * Builds the whole about box in the constructor from texts fixed at compile time, so it needs no
 * later update. The widgets have the dialog as parent and are deleted with it; the OK button
 * closes it through accept.
 */
#include "ui/aboutdialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "ui/controlid.h"
#include "ui/dialogsupport.h"

namespace vexa::ui {

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("About ") + ApplicationName() + QStringLiteral(" ..."));
  setWindowIcon(ProgramIcon());
  auto* icon = new QLabel(this);
  icon->setPixmap(ProgramIcon().pixmap(64, 64));
  auto* product = WithId(new QLabel(QStringLiteral(VEXA_PRODUCT_NAME), this), id::kAboutProduct);
  QFont bold = product->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.4);
  product->setFont(bold);
  auto* description = WithId(new QLabel(QStringLiteral(VEXA_DESCRIPTION), this), id::kAboutDescription);
  auto* version = WithId(new QLabel(QStringLiteral(VEXA_VERSION), this), id::kAboutVersion);
  // The literals join at compile time, so VEXA_BUILD must be a string literal. __DATE__ is the day
  // this source file was compiled, which rebuilding other files does not change.
  auto* build = WithId(new QLabel(QStringLiteral(VEXA_BUILD ", built " __DATE__), this), id::kAboutBuild);
  auto* ok = new QPushButton(QStringLiteral("&OK"), this);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  auto* layout = new QGridLayout(this);
  // The icon spans rows 0 to 3, beside all the texts; the button has row 4.
  layout->addWidget(icon, 0, 0, 4, 1, Qt::AlignTop);
  layout->addWidget(product, 0, 1, 1, 2);
  layout->addWidget(description, 1, 1, 1, 2);
  layout->addWidget(new QLabel(QStringLiteral("Version :"), this), 2, 1);
  layout->addWidget(version, 2, 2);
  layout->addWidget(build, 3, 1, 1, 2);
  layout->addWidget(ok, 4, 2, Qt::AlignRight);
  AddHelpKey(this, [] { return topic::kAbout; });
}

}  // namespace vexa::ui
