/*
 * Lets the user compose a message from recipients, files and a subject, and starts its build with
 * or without sending. The data lives in prep and the lists are only a picture of it: a handler
 * changes prep, redraws the list concerned and calls ApplyEnabling(). The dialog also registers as
 * a target for names, so the recipient picker can replace the recipients through TargetClear() and
 * TargetAdd(). Run() hands the dialog itself to prep.Prepare(), which can call back to hide it or
 * refresh the main window. Closing by any result passes through done(), which empties prep.
 */
#include "ui/frm_prepare.h"

#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QTextCursor>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "exchange/exchange_engine.h"
#include "foundation/logger.h"
#include "foundation/settings.h"
#include "platform/paths.h"
#include "platform/system_info.h"
#include "ui/frm_ab.h"
#include "ui/frm_abadd.h"
#include "ui/frm_group.h"
#include "ui/qt_text.h"

namespace {

constexpr const char* kCaption = "Pelmora5";

// The button shows an icon without text, so the hint is the only wording that tells the user what
// it does.
QToolButton* HintButton(QWidget* parent, const QString& hint, QStyle::StandardPixmap icon) {
  auto* b = new QToolButton(parent);
  b->setToolTip(hint);
  b->setIcon(parent->style()->standardIcon(icon));
  b->setAutoRaise(true);
  return b;
}

// Returns the rows in ascending order. They serve as indexes into prep.Recipients and
// prep.Attachments, which works because the lists are refilled with one item per element in the
// same order.
std::vector<size_t> SelectedRows(const QTreeWidget* list) {
  std::vector<size_t> rows;
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->isSelected()) rows.push_back(static_cast<size_t>(i));
  return rows;
}

}  // namespace

// Builds the controls in code, then the replaceable hooks, then the signal connections.
// Registering as a name target comes last, when the lists that TargetAdd() and TargetClear()
// redraw already exist.
Tfrm_prepare::Tfrm_prepare(TExchangeEngine& engine, QWidget* parent)
    : QDialog(parent), prep(engine), engine_(engine) {
  setWindowTitle(u"Подготовка сообщения"_qs);
  setProperty("helpContext", kHelpContext);
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  auto* top = new QVBoxLayout(this);

  GroupBox1 = new QGroupBox(u"Кому"_qs, this);
  auto* to = new QHBoxLayout(GroupBox1);
  // The selection mode stays at Qt's default of a single row, unlike the file list below, so
  // recipients are removed one at a time.
  ListView2 = new QTreeWidget(GroupBox1);
  ListView2->setHeaderHidden(true);
  ListView2->setColumnCount(1);
  ListView2->setRootIsDecorated(false);
  ListView2->setMinimumHeight(90);
  to->addWidget(ListView2, 1);
  auto* to_buttons = new QVBoxLayout;
  SpeedButton2 = HintButton(this, u"Добавить получателя"_qs, QStyle::SP_FileDialogNewFolder);
  SpeedButton1 = HintButton(this, u"Адресная книга"_qs, QStyle::SP_FileDialogContentsView);
  SpeedButton3 = HintButton(this, u"Удалить получателя"_qs, QStyle::SP_DialogDiscardButton);
  for (QToolButton* b : {SpeedButton2, SpeedButton1, SpeedButton3}) to_buttons->addWidget(b);
  to_buttons->addStretch();
  to->addLayout(to_buttons);
  top->addWidget(GroupBox1);

  GroupBox2 = new QGroupBox(u"Файлы на отправку"_qs, this);
  auto* files = new QVBoxLayout(GroupBox2);
  ListView1 = new QTreeWidget(GroupBox2);
  ListView1->setColumnCount(4);
  ListView1->setHeaderLabels({QString(), u"Путь"_qs, u"Имя файла"_qs, u"Размер"_qs});
  ListView1->setRootIsDecorated(false);
  ListView1->setSelectionMode(QAbstractItemView::ExtendedSelection);
  ListView1->setAlternatingRowColors(true);
  ListView1->setStyleSheet(u"QTreeWidget::item { border-right: 1px solid #d0d0d0; border-bottom: 1px solid #d0d0d0; }"_qs);
  ListView1->setMinimumHeight(140);
  ListView1->setColumnWidth(0, 28);
  ListView1->setColumnWidth(1, 200);
  ListView1->setColumnWidth(2, 170);
  files->addWidget(ListView1);
  auto* file_buttons = new QHBoxLayout;
  Label1 = new QLabel(GroupBox2);
  Button4 = new QPushButton(u"Добавить"_qs, GroupBox2);
  Button5 = new QPushButton(u"Удалить"_qs, GroupBox2);
  file_buttons->addWidget(Label1, 1);
  file_buttons->addWidget(Button4);
  file_buttons->addWidget(Button5);
  files->addLayout(file_buttons);
  top->addWidget(GroupBox2);

  GroupBox3 = new QGroupBox(u"Тема"_qs, this);
  auto* subject = new QVBoxLayout(GroupBox3);
  Memo1 = new QPlainTextEdit(GroupBox3);
  Memo1->setFixedHeight(52);
  subject->addWidget(Memo1);
  top->addWidget(GroupBox3);

  auto* bottom = new QHBoxLayout;
  Button3 = new QPushButton(u"Подготовить"_qs, this);
  Button2 = new QPushButton(u"Отправить"_qs, this);
  Button1 = new QPushButton(u"Отмена"_qs, this);
  bottom->addStretch();
  for (QPushButton* b : {Button3, Button2, Button1}) bottom->addWidget(b);
  top->addLayout(bottom);
  resize(600, 480);

  // One instance is kept and reused for each added recipient; as a child of this dialog it is
  // deleted by Qt.
  frm_abadd = new Tfrm_abadd(this);
  // A cancelled file dialog gives an empty list, which Button4Click() takes as nothing to do.
  chooseFiles = [this](const QString& folder) {
    QFileDialog dialog(this, u"Добавить"_qs, folder);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
  };
  runAddressee = [](Tfrm_abadd& d) { return d.exec(); };
  openPath = [](const std::filesystem::path& p) { return platform::open_with_default_program(p); };

  connect(Button1, &QPushButton::clicked, this, &Tfrm_prepare::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &Tfrm_prepare::Button2Click);
  connect(Button3, &QPushButton::clicked, this, &Tfrm_prepare::Button3Click);
  connect(Button4, &QPushButton::clicked, this, &Tfrm_prepare::Button4Click);
  connect(Button5, &QPushButton::clicked, this, &Tfrm_prepare::Button5Click);
  connect(SpeedButton1, &QToolButton::clicked, this, &Tfrm_prepare::SpeedButton1Click);
  connect(SpeedButton2, &QToolButton::clicked, this, &Tfrm_prepare::SpeedButton2Click);
  connect(SpeedButton3, &QToolButton::clicked, this, &Tfrm_prepare::SpeedButton3Click);
  connect(ListView1, &QTreeWidget::itemDoubleClicked, this, &Tfrm_prepare::ListView1DblClick);
  connect(Memo1, &QPlainTextEdit::textChanged, this, &Tfrm_prepare::Memo1Change);
  DnTargets().Register(this, TDnTargetRank::PrepareRecipients);

  // FormCreate.
  LogMessage(false, 'I', 256, "Загрузка формы создания сообщений");
}

// The registry holds a plain pointer to this dialog, so it has to be withdrawn before the object
// is gone.
Tfrm_prepare::~Tfrm_prepare() { DnTargets().Unregister(this); }

void Tfrm_prepare::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous show events come from the window system, for example when a minimized window is
  // restored; refilling is meant only for a showing by the program.
  if (!event->spontaneous()) FormShow();
}

// Accepting, rejecting and Escape all end here, so the message is discarded however the dialog
// closes. Anything needed from prep has to be taken before this call.
void Tfrm_prepare::done(int result) {
  FormClose();
  QDialog::done(result);
}

void Tfrm_prepare::Refill() {
  ShowRecipients();
  ShowAttachments();
  // The text is replaced only when it differs, because setPlainText() moves the caret to the start
  // and sets off Memo1Change() again.
  if (AbCp(Memo1->toPlainText()) != prep.Subject) Memo1->setPlainText(AbQt(prep.Subject));
  ApplyEnabling();
}

void Tfrm_prepare::FormShow() {
  // A build from the last showing left the dialog inert and transparent
  // when it closed: it opens whole again.
  setWindowOpacity(1.0);
  // Enabling the whole dialog comes before Refill() and the board mode below, which then switch
  // off single controls.
  setEnabled(true);
  Refill();
  ListView1->resizeColumnToContents(0);
  // In board mode the recipients and the subject are locked, while the file list and its buttons
  // stay usable.
  const bool open = !prep.BoardMode;
  for (QWidget* w : std::initializer_list<QWidget*>{ListView2, SpeedButton1, SpeedButton2, SpeedButton3, Memo1,
                                                    GroupBox3})
    w->setEnabled(open);
  Label1->setText(AbQt(prep.FreeSpaceText()));
}

void Tfrm_prepare::FormClose() {
  prep.Clear();
  // Clearing the field would otherwise run Memo1Change(), which writes to prep.Subject. The
  // buttons are not updated here, as the next FormShow() does that through Refill().
  const QSignalBlocker block(Memo1);
  Memo1->clear();
  ShowRecipients();
  ShowAttachments();
}

// Both buttons share one condition, whether or not the message is to be sent. It depends on the
// contents of prep, so this has to run after the recipients or attachments change.
void Tfrm_prepare::ApplyEnabling() {
  Button3->setEnabled(prep.CanPrepare());
  Button2->setEnabled(prep.CanPrepare());
}

// Rebuilds the list from nothing, which drops the selection; callers read the selected rows before
// they get here. The list owns the items created with it as parent.
void Tfrm_prepare::ShowRecipients() {
  ListView2->clear();
  for (const std::string& dn : prep.Recipients) new QTreeWidgetItem(ListView2, QStringList{AbQt(dn)});
}

void Tfrm_prepare::ShowAttachments() {
  ListView1->clear();
  QFileIconProvider icons;
  // Without loaded settings the sizes are shown in view 0.
  const int size_view = PReg ? PReg->SizeView : 0;
  for (const TPrepareAttachment& a : prep.Attachments) {
    auto* item = new QTreeWidgetItem(
        ListView1, QStringList{QString(), ShownPath(a.folder), AbQt(a.name), AbQt(TMessagePreparation::SizeText(a.size, size_view))});
    // The stored path is turned into a path on this disk first, since the icon is looked up for
    // the real file.
    item->setIcon(0, icons.icon(QFileInfo(QString::fromStdString(platform::store_disk_path(a.Path()).string()))));
    item->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
  }
}

void Tfrm_prepare::Warn(const std::string& text) {
  engine_.Ui.MessageBox(text, kCaption, mb::kIconWarning | mb::kSystemModal);
}

void Tfrm_prepare::Button1Click() {
  prep.Recipients.clear();
  done(QDialog::Rejected);
}

// Shared by both buttons, which differ only in the send flag. On success the dialog closes and its
// contents are dropped; on failure it stays open with what remains, so the user can correct it and
// try again.
void Tfrm_prepare::Run(bool send) {
  // Taken from the field once more, so that the build uses exactly the text on screen.
  prep.Subject = AbCp(Memo1->toPlainText());
  if (prep.Prepare(*this, send)) {
    done(QDialog::Accepted);
    return;
  }
  // A recipient or attachment failure has pruned or emptied its list.
  Refill();
}

void Tfrm_prepare::Button3Click() { Run(false); }
void Tfrm_prepare::Button2Click() { Run(true); }

void Tfrm_prepare::Button4Click() {
  const QStringList chosen = chooseFiles(PReg ? ShownPath(PReg->LSPath) : QString());
  if (chosen.isEmpty()) return;
  // Remembers the folder of the first chosen file, so the next file dialog opens there.
  if (PReg) PReg->LSPath = AbCp(QFileInfo(chosen.front()).absolutePath());
  std::vector<std::filesystem::path> files;
  for (const QString& f : chosen) files.emplace_back(f.toStdString());
  const std::string refusal = prep.AddFiles(files);
  ShowAttachments();
  // The path column is left out and keeps its width, so a long folder name does not push the name
  // and size out of view.
  for (int column : {0, 2, 3}) ListView1->resizeColumnToContents(column);
  ApplyEnabling();
  // Shown last, when the list and the buttons already reflect the files that were taken.
  if (!refusal.empty()) engine_.Ui.ShowMessage(refusal);
}

void Tfrm_prepare::Button5Click() {
  prep.RemoveAttachments(SelectedRows(ListView1));
  ShowAttachments();
  ApplyEnabling();
}

void Tfrm_prepare::SpeedButton2Click() {
  if (frm_abadd->RunForDN(runAddressee) != QDialog::Accepted) return;
  // The entry dialog is only hidden after it was accepted, not destroyed, so its fields can still
  // be read.
  const Tfrm_abadd& d = *frm_abadd;
  if (const std::string warning = prep.AddRecipient(d.Country(), d.Org(), d.Name()); !warning.empty()) Warn(warning);
  ShowRecipients();
  ApplyEnabling();
}

// Offers the present recipients for changing. With an address book the file is reloaded and the
// names are matched against it; without one each recipient is listed as an unknown entry, so that
// none is lost when the chosen names are written back.
void Tfrm_prepare::SpeedButton1Click() {
  if (!picker) return;
  if (addressBook) {
    addressBook->LoadAB();
    picker->picker.FillForNames(addressBook->book, prep.Recipients, "");
  } else {
    picker->picker.Clear();
    for (const std::string& dn : prep.Recipients) picker->picker.AddUnknown(dn, "", true);
  }
  picker->Button1->setEnabled(false);
  picker->Button3->setEnabled(true);
  picker->Refill();
  picker->runModal();  // "ОК" writes the chosen names through TargetClear/TargetAdd
  // Drawn from prep once more, so the list is right whether or not the picker wrote anything.
  ShowRecipients();
  ApplyEnabling();
}

void Tfrm_prepare::SpeedButton3Click() {
  const std::vector<size_t> rows = SelectedRows(ListView2);
  if (rows.empty()) return;
  // Only the first selected row counts, and nothing happens without a selection.
  prep.RemoveRecipient(rows.front());
  ShowRecipients();
  ApplyEnabling();
}

void Tfrm_prepare::ListView1DblClick() {
  const std::vector<size_t> rows = SelectedRows(ListView1);
  // The row is checked against the attachments as well, so a list that is out of step with prep
  // cannot lead to an access past the end.
  if (rows.empty() || rows.front() >= prep.Attachments.size()) return;
  const std::filesystem::path file = platform::store_disk_path(prep.Attachments[rows.front()].Path());
  // No program for the file: show its folder instead.
  if (!openPath(file)) openPath(file.parent_path());
}

// Runs on each change of the subject and drops characters outside kSubjectChars and whatever
// exceeds kSubjectMax. The limit counts kept characters only: with a limit of 3 and "?" not
// allowed, "a?bcd" would become "abc". Pasted text is filtered in the same way as typed text.
void Tfrm_prepare::Memo1Change() {
  static const QString allowed = AbQt(std::string(kSubjectChars));
  const QString text = Memo1->toPlainText();
  QString kept;
  for (QChar c : text)
    if (allowed.contains(c) && kept.size() < static_cast<qsizetype>(TMessagePreparation::kSubjectMax)) kept += c;
  if (kept != text) {
    // Read before the text is replaced, because setPlainText() puts the caret back at the start.
    const int caret = Memo1->textCursor().position();
    // Without the block, setting the filtered text would call this handler again from within
    // itself.
    const QSignalBlocker block(Memo1);
    Memo1->setPlainText(kept);
    QTextCursor cursor = Memo1->textCursor();
    cursor.setPosition(CaretAfterFilter(text, caret, kept));
    Memo1->setTextCursor(cursor);
  }
  prep.Subject = AbCp(kept);
}

bool Tfrm_prepare::TargetVisible() const { return isVisible(); }

// Compares whole names byte for byte, so a difference in case or spacing counts as another
// recipient.
bool Tfrm_prepare::TargetHolds(const std::string& dn) const {
  return std::find(prep.Recipients.begin(), prep.Recipients.end(), dn) != prep.Recipients.end();
}

// Appends without looking for a duplicate; a caller that cares asks TargetHolds() first.
void Tfrm_prepare::TargetAdd(const std::string& dn) {
  prep.Recipients.push_back(dn);
  ShowRecipients();
  ApplyEnabling();
}

void Tfrm_prepare::TargetClear() {
  prep.Recipients.clear();
  ShowRecipients();
  ApplyEnabling();
}

// Passed on to the main window; without one the answer is that nothing is selected.
bool Tfrm_prepare::PreparedSelected() const { return mainWindow && mainWindow->PreparedSelected(); }
void Tfrm_prepare::UpdateListView(int page) {
  if (mainWindow) mainWindow->UpdateListView(page);
}

void Tfrm_prepare::SetDialogVisible(bool visible) {
  // Hiding a modal dialog would end its modal loop: it turns transparent
  // and inert instead while the build runs.
  setWindowOpacity(visible ? 1.0 : 0.0);
  // Disabling the dialog also blocks its child controls, so no click or key can change prep while
  // the build is using it.
  setEnabled(visible);
  // The main window, if there is one, is hidden and shown together with this dialog.
  if (mainWindow) mainWindow->SetDialogVisible(visible);
}
