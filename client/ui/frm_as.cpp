/*
 * Edits mail distribution rules on the working copy EditRules and hands saving to the editor. The
 * constructor builds the widgets and loads only Rules; FormShow then fills EditRules, so it must
 * run before a rule can be edited. ListBox2Click copies the selected rule into the fields, and the
 * field handlers write changes back for the row that ShownRule or CommandRule gives. Ready is down
 * while fields are filled, so that the signals raised by filling are not taken for edits. Row
 * numbers in ListBox2 are used directly as indexes into EditRules, so both must stay in the same
 * order.
 */
#include "ui/frm_as.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <filesystem>

#include "foundation/dn_helpers.h"
#include "foundation/logger.h"
#include "foundation/settings.h"
#include "gateway/carch.h"
#include "ui/frm_abadd.h"

namespace {

// A failed step of the board listing: a text or a code.
struct DesktopFailure {
  // Decides the log line: when it is not empty it is printed and the code is ignored.
  std::string text;
  int code = 0;
};

}  // namespace

// The widgets are created before the connections, and the connections before the rules are loaded
// and the fields cleared. The form comes up with no rule to edit.
Tfrm_as::Tfrm_as(QWidget* parent)
    : TRuleForm({u"Автоматическая рассылка сообщений"_qs, u"Список рассылок"_qs, u"Новая рассылка"_qs,
                 u"Имя рассылки"_qs, u"Рассылка"_qs},
                TDnTargetRank::DistributionRecipients, parent) {
  setProperty("helpContext", 126);  // help page of the distribution rules
  QVBoxLayout* right = FieldColumn();
  right->addWidget(new QLabel(u"Название"_qs, this));
  Edit1 = new QLineEdit(this);
  right->addWidget(Edit1);
  right->addWidget(new QLabel(u"Кому (Список DN имен пользователей)"_qs, this));
  ListView1 = new QListWidget(this);
  right->addWidget(ListView1, 1);
  auto* recipientButtons = new QHBoxLayout;
  SpeedButton3 = HintButton(u"Добавить получателя");
  SpeedButton1 = HintButton(u"Адресная книга");
  SpeedButton4 = HintButton(u"Удалить получателя");
  for (auto* b : {SpeedButton3, SpeedButton1, SpeedButton4}) recipientButtons->addWidget(b);
  recipientButtons->addStretch();
  right->addLayout(recipientButtons);

  right->addWidget(new QLabel(u"Из каталога"_qs, this));
  auto* folderRow = new QHBoxLayout;
  Edit2 = new QLineEdit(this);
  Edit2->setReadOnly(true);
  SpeedButton2 = new QToolButton(this);
  SpeedButton2->setText(u"..."_qs);
  SpeedButton2->setToolTip(u"Выберите папку"_qs);
  folderRow->addWidget(Edit2, 1);
  folderRow->addWidget(SpeedButton2);
  right->addLayout(folderRow);

  right->addWidget(new QLabel(u"Тема сообщения"_qs, this));
  auto* subjectRow = new QHBoxLayout;
  Edit3 = new QLineEdit(this);
  Edit3->setMaxLength(255);
  CheckBox2 = new QCheckBox(u"Указать имя файла"_qs, this);
  subjectRow->addWidget(Edit3, 1);
  subjectRow->addWidget(CheckBox2);
  right->addLayout(subjectRow);

  CheckBox3 = new QCheckBox(u"Отправлять на доску объявлений"_qs, this);
  right->addWidget(CheckBox3);
  auto* boardRow = new QHBoxLayout;
  ComboBox1 = new QComboBox(this);
  ComboBox1->setMinimumWidth(220);
  Label6 = new QLabel(u"Дождитесь загрузки списка"_qs, this);
  Label6->setStyleSheet(u"color: red; font-weight: bold;"_qs);
  Label6->hide();
  boardRow->addWidget(ComboBox1);
  boardRow->addWidget(Label6);
  boardRow->addStretch();
  right->addLayout(boardRow);

  CheckBox1 = new QCheckBox(u"Включено"_qs, this);
  QFont bold = CheckBox1->font();
  bold.setBold(true);
  CheckBox1->setFont(bold);
  right->addWidget(CheckBox1);
  SetPickedList(ListView1);
  resize(760, 540);

  askFolder = DefaultFolderAsk(this);

  connect(ListBox2, &QListWidget::itemSelectionChanged, this, &Tfrm_as::ListBox2Click);
  connect(Button3, &QPushButton::clicked, this, &Tfrm_as::Button3Click);
  connect(Button4, &QPushButton::clicked, this, &Tfrm_as::Button4Click);
  connect(Button1, &QPushButton::clicked, this, &Tfrm_as::Button1Click);
  connect(SpeedButton1, &QPushButton::clicked, this, &Tfrm_as::SpeedButton1Click);
  connect(SpeedButton2, &QToolButton::clicked, this, &Tfrm_as::SpeedButton2Click);
  connect(SpeedButton3, &QPushButton::clicked, this, &Tfrm_as::SpeedButton3Click);
  connect(SpeedButton4, &QPushButton::clicked, this, &Tfrm_as::SpeedButton4Click);
  connect(Edit1, &QLineEdit::textChanged, this, &Tfrm_as::Edit1Change);
  connect(Edit2, &QLineEdit::textChanged, this, &Tfrm_as::Edit2Change);
  connect(Edit3, &QLineEdit::textChanged, this, &Tfrm_as::Edit3Change);
  // The boxes "Включено" and "Отправлять на доску объявлений" act on a
  // user's click only: showing a rule sets them without their handlers.
  connect(CheckBox1, &QCheckBox::clicked, this, &Tfrm_as::CheckBox1Click);
  // Unlike clicked, toggled also fires when code changes the box, so CheckBox2Click runs during
  // filling too and has to test Ready.
  connect(CheckBox2, &QCheckBox::toggled, this, &Tfrm_as::CheckBox2Click);
  connect(CheckBox3, &QCheckBox::clicked, this, &Tfrm_as::CheckBox3Click);
  // The activated signal comes from a user's choice only, so clearing and refilling the combo box
  // does not write a board into the rule.
  connect(ComboBox1, &QComboBox::activated, this, &Tfrm_as::ComboBox1Select);

  // FormCreate
  LogMessage(false, 'I', 256, "Загрузка формы рассылок");
  const std::filesystem::path file = TAsRules::RulesFile();
  std::error_code ec;
  // With an error code passed the call does not throw, so a folder that cannot be created does not
  // stop the constructor.
  std::filesystem::create_directories(file.parent_path(), ec);
  TAsRules::LoadRules(file, Rules, [this](const std::string& text) { Tell(text); });
  ClearRuleFields();
  // ListBox2Click enables these again once a rule is shown, except Edit1: a name is entered
  // through Button3Click.
  for (QWidget* w : std::initializer_list<QWidget*>{Edit1, Edit2, Edit3, CheckBox1, CheckBox3, ListView1, SpeedButton1,
                                                    SpeedButton2, SpeedButton3, SpeedButton4, Button1, ComboBox1})
    w->setEnabled(false);
}

// Clearing raises textChanged, hence the lowered flag. The old value is restored rather than set
// to true because ListBox2Click and Button1Click call this with Ready already down and need it to
// stay down.
void Tfrm_as::ClearRuleFields() {
  const bool ready = Ready;
  Ready = false;
  for (QLineEdit* e : {Edit1, Edit2, Edit3}) e->clear();
  ListView1->clear();
  CheckBox1->setChecked(false);
  Ready = ready;
}

void Tfrm_as::ListNames() {
  // Keeps ListBox2Click from running on a half-built list; the callers show a rule afterwards.
  const QSignalBlocker block(ListBox2);
  ListBox2->clear();
  for (const Tas& r : EditRules) ListBox2->addItem(AbQt(r.name));
}

// The direct call to ListBox2Click refills the fields even if the row was already selected and no
// selection signal comes, as can happen when the same rule is shown again after a save.
void Tfrm_as::SelectAndShow(int rule) {
  SelectOnly(ListBox2, rule);
  ListBox2Click();
  ListBox2->setFocus();
}

// The working copy is loaded before the names are listed from it. Changes is zeroed last, so
// nothing counted while the form was being filled makes FormClose ask about saving.
void Tfrm_as::FormShow() {
  ClearEntries();
  editor.Show(TAsRules::RulesFile(), [this](const std::string& text) { Tell(text); });
  ClearRuleFields();
  ListNames();
  if (!EditRules.empty()) SelectAndShow(0);
  ListBox2->setFocus();
  editor.Changes = 0;
}

void Tfrm_as::FormClose() {
  ClearEntries();
  // With no changes counted the question is not asked and save is false. The editor is closed
  // either way and is only told the answer.
  const bool save = editor.Changes > 0 && askYesNo(u"Были произведены изменения. Сохранить ?"_qs);
  editor.Close(TAsRules::RulesFile(), save);
  ClearRuleFields();
}

// Gives a row only while it is a valid index into EditRules, otherwise -1, so callers need only
// test for a negative value. With two rules, rows 0 and 1 pass and row 2 becomes -1.
int Tfrm_as::ShownRule() const {
  const int rule = LastSelectedRow(ListBox2);
  return rule < static_cast<int>(EditRules.size()) ? rule : -1;
}

// Redraws from the working copy instead of patching the list, so the view follows what the editor
// accepted. The box is refreshed as well, because a recipient change can switch the rule off:
// removing the last one does. A negative rule only empties the list.
void Tfrm_as::ShowRecipients(int rule) {
  ListView1->clear();
  if (rule < 0) return;
  const Tas& r = EditRules[static_cast<size_t>(rule)];
  for (const std::string& dn : r.recipients) ListView1->addItem(AbQt(dn));
  CheckBox1->setChecked(r.enabled == 1);
}

// Clearing the subject and CheckBox2 goes through their handlers. Called from CheckBox3Click with
// Ready up, the cleared values are also written to the rule; called from ListBox2Click with Ready
// down, only the view changes. Switching off leaves the recipient list empty.
void Tfrm_as::ShowBoardMode(bool on) {
  for (QPushButton* b : {SpeedButton1, SpeedButton3, SpeedButton4}) b->setEnabled(!on);
  ListView1->clear();
  if (on) {
    CheckBox2->setChecked(false);
    CheckBox2->setEnabled(false);
    Edit3->clear();
    // Must follow the unchecking above: if the box was checked, CheckBox2Click has just enabled
    // Edit3.
    Edit3->setEnabled(false);
    // With no organisation address the list stays empty.
    if (const std::string address = TAsEditor::OwnOrgAddress(); !address.empty()) ListView1->addItem(AbQt(address));
  } else {
    CheckBox2->setEnabled(true);
    Edit3->setEnabled(!CheckBox2->isChecked());
  }
}

void Tfrm_as::ListBox2Click() {
  // Without this, setting the texts would run the edit handlers, and merely selecting another rule
  // would count as a change.
  Ready = false;
  const int rule = ShownRule();
  if (rule >= 0) {
    for (QWidget* w : std::initializer_list<QWidget*>{Edit2, Edit3, CheckBox1, ListView1, SpeedButton1, SpeedButton2,
                                                      SpeedButton3, SpeedButton4, CheckBox3, ComboBox1, Button1})
      w->setEnabled(true);
    ComboBox1->clear();
    const Tas& r = EditRules[static_cast<size_t>(rule)];
    Edit1->setText(AbQt(r.name));
    Edit2->setText(AbQt(r.directory));
    Edit3->setText(AbQt(r.subject));
    ShowRecipients(rule);
    CheckBox2->setEnabled(true);
    CheckBox2->setChecked(r.fileNameSubject == 1);
    // Set explicitly because toggled is silent when the box keeps its state. Going from one rule
    // that uses the file name to another, the box stays checked, no handler runs, and Edit3 would
    // remain enabled from the loop above.
    Edit3->setEnabled(!CheckBox2->isChecked());
    CheckBox3->setChecked(r.toBoard == 1);
    // Only the stored board is offered here; the full list is fetched from the store when
    // CheckBox3 is clicked on.
    if (!r.board.empty()) {
      ComboBox1->addItem(AbQt(r.board));
      ComboBox1->setCurrentIndex(0);
    }
    // Comes after ShowRecipients, since board mode replaces the recipients just listed with the
    // organisation address.
    if (r.toBoard == 1) ShowBoardMode(true);
    else ComboBox1->setEnabled(false);
  } else {
    ClearRuleFields();
  }
  Ready = true;
}

void Tfrm_as::Button3Click() {
  QString entered;
  if (!askName(entered) || entered.isEmpty()) return;
  // A refused name leaves both the working copy and the list untouched.
  const std::string refusal = editor.CreateRule(AbCp(entered));
  if (!refusal.empty()) {
    Tell(refusal);
    return;
  }
  ListBox2->addItem(entered);
  // The new rule is the last one: with two rules before, the size is now 3 and row 2 is shown.
  SelectAndShow(static_cast<int>(EditRules.size()) - 1);
}

void Tfrm_as::Button4Click() {
  const std::vector<size_t> selected = SelectedRows(ListBox2);
  if (selected.empty()) return;
  // Worked out before the deletion, while the indexes and enabled flags still describe the old
  // list. Enabled rules are not deleted: with rows 0 and 1 selected and rule 0 enabled, removed is
  // {1}, one rule is left and row 0 is shown.
  std::vector<size_t> removed;
  for (size_t i : selected)
    if (i < EditRules.size() && !EditRules[i].enabled) removed.push_back(i);
  const std::string message = editor.DeleteRules(selected);
  ListNames();
  if (!EditRules.empty()) SelectAndShow(RowAfterRemoval(selected, removed, EditRules.size()));
  else ListBox2Click();
  Tell(message);
  ListBox2->setFocus();
}

void Tfrm_as::Button1Click() {
  Ready = false;
  if (editor.Changes > 0) {
    // Read before saving, so the same row can be selected again after the fields are cleared. A
    // refused save keeps the fields as the user left them.
    const int rule = LastSelectedRow(ListBox2);
    const std::string refusal = editor.Save(TAsRules::RulesFile());
    if (refusal.empty()) {
      ClearRuleFields();
      SelectAndShow(rule);
    } else {
      Tell(refusal);
    }
  }
  Ready = true;
}

void Tfrm_as::SpeedButton3Click() {
  const int rule = CommandRule();
  if (rule < 0) return;
  std::string dn;
  if (!AskAddressee(dn)) return;
  const std::string message = editor.AddRecipient(static_cast<size_t>(rule), dn);
  // Done after a refusal too; the list then simply shows the unchanged recipients. An empty
  // message displays nothing.
  ShowRecipients(rule);
  Tell(message);
}

void Tfrm_as::SpeedButton1Click() {
  const int rule = CommandRule();
  std::vector<std::string> lines;
  // The negative test comes first because it guards the index. While the picker is open its names
  // arrive through TargetAdd as lines in ListView1; the rule changes only once PickNames returns
  // true.
  if (rule < 0 || !PickNames(EditRules[static_cast<size_t>(rule)].recipients, lines)) return;
  editor.ReplaceRecipients(static_cast<size_t>(rule), lines);
  ShowRecipients(rule);
}

void Tfrm_as::SpeedButton4Click() {
  const int rule = CommandRule();
  // The row serves as the recipient's index, which holds because ShowRecipients lists them in
  // stored order. It is -1 when no line is current.
  const int row = ListView1->currentRow();
  if (rule < 0 || row < 0) return;
  editor.RemoveRecipient(static_cast<size_t>(rule), static_cast<size_t>(row));
  ShowRecipients(rule);
}

void Tfrm_as::SpeedButton2Click() {
  if (CommandRule() < 0) return;
  const QString folder = ChooseFolder(askFolder, u"Выберите папку"_qs);
  // The rule is not written here: setting the text raises textChanged, and Edit2Change passes the
  // folder to the editor. An empty answer keeps the old folder.
  if (!folder.isEmpty()) Edit2->setText(folder);
}

void Tfrm_as::Edit1Change() {
  const int rule = ShownRule();
  if (!Ready || rule < 0) return;
  EditRules[static_cast<size_t>(rule)].name = AbCp(Edit1->text());
  ListBox2->item(rule)->setText(Edit1->text());
  // The name is written without the editor, so the change is counted here.
  ++editor.Changes;
}

void Tfrm_as::Edit2Change() {
  const int rule = ShownRule();
  if (!Ready || rule < 0 || Edit2->text().isEmpty()) return;
  const std::string refusal = editor.SetDirectory(static_cast<size_t>(rule), AbCp(Edit2->text()));
  if (!refusal.empty()) {
    Tell(refusal);
    // Clearing re-enters this handler, but the empty text makes that inner call return at once, so
    // the refusal is told once and SetDirectory is not called again.
    Edit2->clear();
  }
  // Brings the box in line after a refused folder. As setChecked does not raise clicked,
  // CheckBox1Click does not run.
  if (Edit2->text().isEmpty()) CheckBox1->setChecked(false);
}

void Tfrm_as::Edit3Change() {
  const int rule = ShownRule();
  if (!Ready || rule < 0) return;
  editor.SetSubject(static_cast<size_t>(rule), AbCp(Edit3->text()));
}

void Tfrm_as::CheckBox2Click() {
  // Stands before the Ready test so that the subject field follows the box during filling as well.
  Edit3->setEnabled(!CheckBox2->isChecked());
  const int rule = ShownRule();
  if (!Ready || rule < 0) return;
  editor.SetFileNameSubject(static_cast<size_t>(rule), CheckBox2->isChecked());
}

void Tfrm_as::CheckBox1Click() {
  if (!Ready || EditRules.empty()) return;
  const int rule = CommandRule();
  if (rule < 0) return;
  // A refusal leaves the rule as it was and the box as clicked.
  Tell(editor.SetEnabled(static_cast<size_t>(rule), CheckBox1->isChecked()));
}

void Tfrm_as::CheckBox3Click() {
  const bool on = CheckBox3->isChecked();
  const int rule = ShownRule();
  // The rule is switched before the view, using the board text shown at this moment. A board
  // picked after the listing reaches the rule through ComboBox1Select.
  if (Ready && rule >= 0) editor.SetToBoard(static_cast<size_t>(rule), on, AbCp(ComboBox1->currentText()));
  ShowBoardMode(on);
  if (!on) {
    ComboBox1->setEnabled(false);
    return;
  }
  LoadDesktopFolders();
  ComboBox1->setEnabled(true);
}

void Tfrm_as::ComboBox1Select() {
  const int rule = ShownRule();
  if (!Ready || rule < 0) return;
  editor.SetBoard(static_cast<size_t>(rule), AbCp(ComboBox1->currentText()));
}

// Runs synchronously: own name, organisation address, connection, list. A failed step throws
// DesktopFailure, which is caught here, so callers see no error and the earlier items stay in the
// combo box.
void Tfrm_as::LoadDesktopFolders() {
  Label6->show();
  // The event loop does not run during the calls below, so the label has to be painted at once to
  // be seen.
  Label6->repaint();
  QcHandle connection = nullptr;
  try {
    const std::string own = PReg ? PReg->LastClientDN : std::string();
    if (own.empty()) throw DesktopFailure{"Не задано имя пользователя !"};
    std::string host;
    DNToOrgAddress(own, host);
    LogMessage(false, 'I', 256, "Загрузка списка досок объявлений");
    if (!gateway) throw DesktopFailure{{}, 300};
    if (const int r = gateway->OpenRemote(connection, host, 2, nullptr); r != 0) throw DesktopFailure{{}, r};
    LogMessage(false, 'I', 256, "Получить список досок");
    const QcListEntry* list = nullptr;
    int32_t count = 0;
    if (const int r = gateway->List(connection, list, count); r != 0) throw DesktopFailure{{}, r};
    // The old items are dropped only when there are new ones; an empty answer leaves them.
    if (count > 0 && list) {
      ComboBox1->clear();
      for (int32_t i = 0; i < count; ++i) {
        // A null name becomes an empty item, as the %s in the log line needs a valid pointer.
        const char* name = list[i].name ? list[i].name : "";
        LogMessage(false, 'I', 512, "Desktop %d [%s]", i, name);
        ComboBox1->addItem(AbQt(name));
      }
    }
  } catch (const DesktopFailure& failure) {
    // A text gives "[ERROR] #<text> ...", a code such as 300 gives "[ERROR] #300 ...".
    if (!failure.text.empty())
      LogMessage(false, 'E', 512, "%s #%s frm_main::LoadDesktopFolders()", "[ERROR]", failure.text.c_str());
    else
      LogMessage(false, 'E', 512, "%s #%d frm_main::LoadDesktopFolders()", "[ERROR]", failure.code);
  } catch (...) {
    LogMessage(false, 'E', 512, "%s #300 frm_main::LoadDesktopFolders()", "[ERROR]");
  }
  // Both handlers end the exception, so this also runs after a failed listing and the connection
  // is not left open. The handle is still null if no connection was attempted.
  if (connection && gateway && gateway->qcClose) gateway->qcClose(connection);
  Label6->hide();
  ComboBox1->showPopup();
}

void Tfrm_as::TargetAdd(const std::string& dn) {
  if (Picking()) {
    // Names are only collected as lines here; duplicates are left for ReplaceRecipients to drop.
    StartPickedLines();
    if (const std::string refusal = TAsEditor::OwnNameRefusal(dn); !refusal.empty()) Tell(refusal);
    else ListView1->addItem(AbQt(dn));
    return;
  }
  // Chosen in the address book: taken as an added recipient.
  const int rule = ShownRule();
  // Ignored silently unless exactly one ordinary rule is shown; a board rule takes no recipients
  // by hand.
  if (rule < 0 || SelectedRows(ListBox2).size() > 1 || CheckBox3->isChecked()) return;
  const std::string message = editor.AddRecipient(static_cast<size_t>(rule), dn);
  ShowRecipients(rule);
  Tell(message);
}
