/*
 * Builds the about dialog and fills it from version notes. The constructor creates the widgets,
 * falls back to the running executable when no program path is given, and calls FormCreate last,
 * because that method writes into the labels and the list. FormCreate reads the program's note for
 * the two labels and, when there is a gateway, the note of its module for the single list row.
 */
#include "ui/about_box.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <utility>

#include "foundation/hversion.h"
#include "gateway/carch.h"
#include "platform/paths.h"
#include "platform/version_note.h"
#include "ui/qt_text.h"

TAboutBox::TAboutBox(TCArch* arch, QWidget* parent, std::filesystem::path program)
    : QDialog(parent), arch_(arch), program_(std::move(program)) {
  setObjectName(u"AboutBox"_qs);
  setWindowTitle(u"О программе..."_qs);
  setProperty("helpContext", kHelpContext);
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
  // An empty path must be replaced before FormCreate runs, since the program's note is read from
  // program_.
  if (program_.empty()) program_ = platform::self_executable();

  auto* top = new QVBoxLayout(this);
  auto* head = new QHBoxLayout;
  ProgramIcon = new QLabel(this);
  ProgramIcon->setObjectName(u"ProgramIcon"_qs);
  ProgramIcon->setPixmap(style()->standardIcon(QStyle::SP_DriveNetIcon).pixmap(64, 64));
  ProgramIcon->setScaledContents(true);
  ProgramIcon->setFixedSize(64, 64);
  head->addWidget(ProgramIcon);
  auto* texts = new QVBoxLayout;
  lbAppName = new QLabel(this);
  lbAppName->setObjectName(u"lbAppName"_qs);
  QFont bold = lbAppName->font();
  bold.setBold(true);
  bold.setPointSize(bold.pointSize() + 2);
  lbAppName->setFont(bold);
  lbVersion = new QLabel(this);
  lbVersion->setObjectName(u"lbVersion"_qs);
  texts->addWidget(lbAppName);
  texts->addWidget(lbVersion);
  texts->addStretch();
  head->addLayout(texts, 1);
  top->addLayout(head);

  lvLibraries = new QTreeWidget(this);
  lvLibraries->setObjectName(u"lvLibraries"_qs);
  lvLibraries->setHeaderLabels({u"Библиотека"_qs, u"Версия"_qs, u"Описание"_qs, u"Полный путь"_qs});
  lvLibraries->setRootIsDecorated(false);
  // The four columns take 90 + 70 + 170 + 350 = 680 pixels, so they fit the 700 pixel minimum
  // width set below.
  const int widths[] = {90, 70, 170, 350};
  for (int i = 0; i < 4; ++i) lvLibraries->setColumnWidth(i, widths[i]);
  lvLibraries->setMinimumSize(700, 120);
  top->addWidget(lvLibraries, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  OKButton = new QPushButton(u"OK"_qs, this);
  OKButton->setObjectName(u"OKButton"_qs);
  OKButton->setDefault(true);
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
  buttons->addWidget(OKButton);
  buttons->addStretch();
  top->addLayout(buttons);

  FormCreate();
}

// The list is emptied before the gateway check, so a repeated call leaves one row at most, and
// none without a gateway.
void TAboutBox::FormCreate() {
  const HVersion program(program_);
  lbAppName->setText(ToQ(program.FileDescription()));
  lbVersion->setText(u"Версия: "_qs + ToQ(program.FileVersion()));
  lvLibraries->clear();
  if (!arch_) return;
  const std::string path = arch_->GetModulePath();
  // The note is read through the disk form of the path, while the last column shows the path just
  // as the gateway reports it.
  const HVersion library(platform::disk_path(path));
  new QTreeWidgetItem(lvLibraries, {ToQ(library.OriginalFilename()), ToQ(library.FileVersion()),
                                    ToQ(library.FileDescription()), ToQ(path)});
}
