/*
 * Builds the frame the rule forms share and calls the derived form's FormShow and FormClose as the
 * dialog appears and closes. Dialogs run through hooks set in the constructor. For a name pick,
 * PickNames starts the picker, which sees this form as a DN target; picked_list_ carries the
 * names, is emptied at most once per run unless TargetClear asks again, and is then read back.
 */
#include "ui/rule_form.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/frm_abadd.h"
#include "ui/rule_form_helpers.h"

TRuleForm::TRuleForm(const Texts& texts, TDnTargetRank rank, QWidget* parent) : QDialog(parent) {
  setWindowTitle(texts.caption);
  auto* top = new QVBoxLayout(this);
  auto* body = new QHBoxLayout;
  top->addLayout(body, 1);
  auto* left = new QVBoxLayout;
  left->addWidget(new QLabel(texts.listTitle, this));
  ListBox2 = new QListWidget(this);
  ListBox2->setSelectionMode(QAbstractItemView::ExtendedSelection);
  left->addWidget(ListBox2, 1);
  body->addLayout(left, 1);
  fields_ = new QVBoxLayout;
  body->addLayout(fields_, 2);

  auto* bottom = new QHBoxLayout;
  Button3 = new QPushButton(u"Создать"_qs, this);
  Button4 = new QPushButton(u"Удалить"_qs, this);
  Button1 = new QPushButton(u"Сохранить"_qs, this);
  Button2 = new QPushButton(u"Закрыть"_qs, this);
  bottom->addWidget(Button3);
  bottom->addWidget(Button4);
  bottom->addStretch();
  bottom->addWidget(Button1);
  bottom->addWidget(Button2);
  top->addLayout(bottom);

  frm_abadd = new Tfrm_abadd(this);
  // The hooks copy texts because they run long after the constructor's reference may have ended.
  askName = [this, texts](QString& name) {
    bool ok = false;
    name = QInputDialog::getText(this, texts.nameCaption, texts.namePrompt, QLineEdit::Normal, {}, &ok);
    return ok;
  };
  showMessage = [this](const QString& text) { QMessageBox::warning(this, windowTitle(), text); };
  askYesNo = [this, texts](const QString& text) {
    QMessageBox box(QMessageBox::Question, texts.closeCaption, text, QMessageBox::Yes | QMessageBox::No, this);
    box.setWindowModality(Qt::ApplicationModal);
    return box.exec() == QMessageBox::Yes;
  };
  runAddressee = [](Tfrm_abadd& d) { return d.exec(); };
  connect(Button2, &QPushButton::clicked, this, &TRuleForm::Button2Click);
  DnTargets().Register(this, rank);
}

TRuleForm::~TRuleForm() { DnTargets().Unregister(this); }

void TRuleForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous show events come from the window system, such as a restore after minimizing;
  // FormShow must not run again for them.
  if (!event->spontaneous()) FormShow();
}

// Button2 and Esc both end up here through close(). QDialog's own handler is not called, as it
// would call reject(), which leads back to close(). FormClose cannot keep the form open, since the
// event is accepted after it.
void TRuleForm::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();
}

void TRuleForm::Tell(const std::string& message) {
  if (!message.empty()) showMessage(AbQt(message));
}

int TRuleForm::CommandRow(size_t count) {
  if (SelectedRows(ListBox2).size() > 1) {
    showMessage(QString::fromUtf16(kSeveralSelected));
    return -1;
  }
  const int row = LastSelectedRow(ListBox2);
  // No selection gives -1, which passes through. A row without an entry gives -1 too, without a
  // message: with count 3, row 3 is refused.
  return row < static_cast<int>(count) ? row : -1;
}

void TRuleForm::ClearEntries() {
  const QSignalBlocker block(ListBox2);
  ListBox2->clear();
}

QPushButton* TRuleForm::HintButton(const char16_t* text) {
  auto* b = new QPushButton(QString::fromUtf16(text), this);
  b->setToolTip(b->text());
  return b;
}

bool TRuleForm::AskAddressee(std::string& dn) {
  if (frm_abadd->RunForDN(runAddressee) != QDialog::Accepted) return false;
  dn = frm_abadd->BuiltDN();
  return true;
}

bool TRuleForm::TargetVisible() const { return isVisible(); }

// Const because TargetHolds needs it, hence the mutable picked_, which keeps later calls from
// wiping names already written.
void TRuleForm::StartPickedLines() const {
  if (picked_ || !picked_list_) return;
  picked_ = true;
  picked_list_->clear();
}

void TRuleForm::TargetClear() {
  picked_ = false;
  StartPickedLines();
}

bool TRuleForm::TargetHolds(const std::string& dn) const {
  // During a pick the old names must go first, or they would be reported as held.
  if (picking_) StartPickedLines();
  return picked_list_ &&
         !picked_list_->findItems(AbQt(dn), Qt::MatchExactly | Qt::MatchCaseSensitive).isEmpty();
}

bool TRuleForm::PickNames(const std::vector<std::string>& current, std::vector<std::string>& lines) {
  if (!picker || !picked_list_) return false;
  picking_ = true;
  // Arms the emptying for this run. On a cancelled pick lines stays as the caller passed it.
  picked_ = false;
  const bool ok = picker->PickForTarget(current);
  picking_ = false;
  if (!ok) return false;
  StartPickedLines();  // nothing chosen: the picker wrote no line
  lines.clear();
  for (int i = 0; i < picked_list_->count(); ++i) lines.push_back(AbCp(picked_list_->item(i)->text()));
  return true;
}
