/*
 * Edits the rules that sort incoming messages: the list on the left shows the rules, the group on
 * the right the senders and state of the selected one. The rules live in editor, and row i of
 * ListView1 stands for editor.EditSorts[i]; the handlers pass row numbers to the editor and then
 * refresh the widgets. Showing the dialog loads the rules through FormShow, and editor.Changes
 * decides whether there is anything to save. Closing runs through done, which asks about unsaved
 * changes. The contact picker changes the sender list through the Target methods.
 */
#include "ui/frm_sort.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "common/widgets/arch_input_box.h"
#include "rules/address_book.h"
#include "ui/frm_ab.h"
#include "ui/frm_abadd.h"
#include "ui/frm_group.h"
#include "ui/list_rows.h"

namespace {
constexpr const char* kMoreThanOne = "Выбрано больше одной записи !";

QToolButton* RuleButton(const QString& text, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setText(text);
  b->setToolButtonStyle(Qt::ToolButtonTextOnly);
  return b;
}
}  // namespace

Tfrm_sort::Tfrm_sort(TVectorTree* tree, QWidget* parent) : QDialog(parent), editor(tree) {
  setWindowTitle(u"Автоматическая сортировка входящих сообщений"_qs);
  setProperty("helpContext", kHelpContext);
  auto* top = new QHBoxLayout(this);

  auto* left = new QVBoxLayout;
  left->addWidget(new QLabel(u"Список сортировок"_qs, this));
  ListView1 = new QTreeWidget(this);
  ListView1->setHeaderLabels({u"Наименование"_qs, u"Папка"_qs});
  ListView1->setRootIsDecorated(false);
  ListView1->setSelectionMode(QAbstractItemView::ExtendedSelection);  // Ctrl+A selects all
  ListView1->setColumnWidth(0, 100);
  ListView1->setColumnWidth(1, 70);
  ListView1->setMinimumWidth(200);
  left->addWidget(ListView1, 1);
  auto* listButtons = new QHBoxLayout;
  Button3 = new QPushButton(u"Создать"_qs, this);
  Button4 = new QPushButton(u"Удалить"_qs, this);
  listButtons->addWidget(Button3);
  listButtons->addWidget(Button4);
  left->addLayout(listButtons);
  top->addLayout(left);

  auto* right = new QVBoxLayout;
  auto* rule = new QGroupBox(u"Сортировка"_qs, this);
  auto* ruleLayout = new QVBoxLayout(rule);
  ruleLayout->addWidget(new QLabel(u"Наименование"_qs, rule));
  Edit3 = new QLineEdit(rule);
  Edit3->setReadOnly(true);
  ruleLayout->addWidget(Edit3);
  Label2 = new QLabel(u"От кого (DN имя пользователя)"_qs, rule);
  ruleLayout->addWidget(Label2);
  ListBox1 = new QListWidget(rule);
  ListBox1->setSelectionMode(QAbstractItemView::ExtendedSelection);
  ListBox1->setMinimumWidth(320);
  ruleLayout->addWidget(ListBox1, 1);
  auto* senderButtons = new QHBoxLayout;
  SpeedButton1 = RuleButton(u"Адресная книга"_qs, rule);
  SpeedButton3 = RuleButton(u"Добавить получателя"_qs, rule);
  SpeedButton4 = RuleButton(u"Удалить получателя"_qs, rule);
  for (auto* b : {SpeedButton1, SpeedButton3, SpeedButton4}) senderButtons->addWidget(b);
  senderButtons->addStretch();
  ruleLayout->addLayout(senderButtons);
  CheckBox1 = new QCheckBox(u"Включено"_qs, rule);
  ruleLayout->addWidget(CheckBox1);
  right->addWidget(rule, 1);
  auto* formButtons = new QHBoxLayout;
  formButtons->addStretch();
  Button1 = new QPushButton(u"Сохранить"_qs, this);
  Button2 = new QPushButton(u"Закрыть"_qs, this);
  formButtons->addWidget(Button1);
  formButtons->addWidget(Button2);
  right->addLayout(formButtons);
  top->addLayout(right, 1);
  resize(660, 400);

  frm_abadd = new Tfrm_abadd(this);
  picker = frm_group;
  // The questions, messages and the address dialog are held as functions, so a caller can replace
  // them and run the handlers without modal windows.
  askName = [](QString& name) {
    name.clear();
    return ShowArchInputBox(u"Новая сортировка"_qs, u"Имя сортировки"_qs, name);
  };
  showMessage = [this](const QString& text) { QMessageBox::warning(this, u"Сортировка"_qs, text); };
  askYesNo = [this](const QString& text) {
    return QMessageBox::question(this, u"Сортировка"_qs, text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
  };
  runAddressee = [](Tfrm_abadd& d) { return d.exec(); };

  connect(ListView1, &QTreeWidget::itemSelectionChanged, this, &Tfrm_sort::ListView1SelectItem);
  connect(Button3, &QPushButton::clicked, this, &Tfrm_sort::Button3Click);
  connect(Button4, &QPushButton::clicked, this, &Tfrm_sort::Button4Click);
  connect(Button1, &QPushButton::clicked, this, &Tfrm_sort::Button1Click);
  // Closing a visible QDialog leads to reject and from there to done, so this button, the window
  // frame and Escape share the question about saving.
  connect(Button2, &QPushButton::clicked, this, &QDialog::close);
  connect(SpeedButton1, &QToolButton::clicked, this, &Tfrm_sort::SpeedButton1Click);
  connect(SpeedButton3, &QToolButton::clicked, this, &Tfrm_sort::SpeedButton3Click);
  connect(SpeedButton4, &QToolButton::clicked, this, &Tfrm_sort::SpeedButton4Click);
  // The clicked signal comes from the user's action and not from setChecked, so filling the form
  // does not write back to the rule.
  connect(CheckBox1, &QCheckBox::clicked, this, &Tfrm_sort::CheckBox1Click);

  // FormCreate.
  guard = false;
  file = TSortEditor::SortFile();
  editor.Create(file);
  // There is no selection yet; ListView1SelectItem turns these and the save button on once a rule
  // is selected.
  EnableRuleControls(false);
  Button1->setEnabled(false);
  DnTargets().Register(this, TDnTargetRank::SortRuleAddresses);
}

Tfrm_sort::~Tfrm_sort() { DnTargets().Unregister(this); }

void Tfrm_sort::EnableRuleControls(bool on) {
  for (QWidget* w : std::initializer_list<QWidget*>{Edit3, Label2, ListBox1, SpeedButton1, SpeedButton3,
                                                    SpeedButton4, CheckBox1})
    w->setEnabled(on);
}

void Tfrm_sort::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

// Starts each showing from the stored rules. The right side is cleared first, so an empty list
// shows no remains of an earlier rule; otherwise selecting row 0 fills it.
void Tfrm_sort::FormShow() {
  ListView1->clear();
  editor.Show(file);
  Edit3->clear();
  ListBox1->clear();
  CheckBox1->setChecked(false);
  FillRows();
  if (ListView1->topLevelItemCount() > 0) SelectOnly(0);
  // Reset last, so that nothing done while filling counts as an edit.
  editor.Changes = 0;
}

// Rebuilds the rows in the order of EditSorts, which the row numbers depend on. Signals are
// blocked so that ListView1SelectItem does not see a half-filled list. The selection is lost, and
// callers restore it.
void Tfrm_sort::FillRows() {
  const QSignalBlocker block(ListView1);
  ListView1->clear();
  for (const TSort& r : editor.EditSorts) new QTreeWidgetItem(ListView1, {AbQt(r.name), AbQt(r.folderName)});
}

void Tfrm_sort::SelectOnly(int row) { SelectOnlyListRow(ListView1, row); }

std::vector<size_t> Tfrm_sort::SelectedRows() const { return SelectedListRows(ListView1); }

// Refuses just a multiple selection: two rows give the message and false, but no row at all gives
// true. Callers that need a rule test for an empty selection themselves.
bool Tfrm_sort::OneSelected() {
  if (SelectedRows().size() > 1) {
    showMessage(AbQt(kMoreThanOne));
    return false;
  }
  return true;
}

// With several rows selected, the last one in SelectedRows is shown. An empty selection leaves the
// right side untouched, which is why Button4Click clears it itself.
void Tfrm_sort::ListView1SelectItem() {
  // While guard is false CheckBox1Click does nothing, so setting the box here is not taken for the
  // user's change.
  guard = false;
  const std::vector<size_t> rows = SelectedRows();
  if (!rows.empty() && rows.back() < editor.EditSorts.size()) {
    EnableRuleControls(true);
    Button1->setEnabled(true);
    const TSort& r = editor.EditSorts[rows.back()];
    Edit3->setText(AbQt(r.name));
    CheckBox1->setChecked(r.enabled != 0);
    ListBox1->clear();
    for (const std::string& s : r.senders) ListBox1->addItem(AbQt(s));
  }
  guard = true;
}

void Tfrm_sort::Button3Click() {
  QString name;
  if (!askName(name) || name.isEmpty()) return;
  // The editor answers with the text of a refusal; an empty string means the rule was created.
  if (const std::string refusal = editor.CreateRule(AbCp(name)); !refusal.empty()) {
    showMessage(AbQt(refusal));
    return;
  }
  FillRows();
  // The new rule is expected at the end of EditSorts, hence the last row.
  SelectOnly(ListView1->topLevelItemCount() - 1);
}

// The editor decides what is removed and returns the messages to show, the rows that stay selected
// and one row to move to, negative for none. Those numbers are applied after FillRows, so they
// count in the refreshed list.
void Tfrm_sort::Button4Click() {
  const TSortEditor::Removal r = editor.RemoveRules(SelectedRows());
  for (const std::string& m : r.messages) showMessage(AbQt(m));
  FillRows();
  ListView1->clearSelection();
  for (size_t k : r.kept)
    if (QTreeWidgetItem* item = ListView1->topLevelItem(static_cast<int>(k))) item->setSelected(true);
  if (r.select >= 0) {
    if (QTreeWidgetItem* item = ListView1->topLevelItem(r.select)) {
      item->setSelected(true);
      ListView1->scrollToItem(item);
    }
  }
  if (ListView1->selectedItems().isEmpty()) {
    Edit3->clear();
    ListBox1->clear();
  }
}

void Tfrm_sort::Button1Click() {
  if (editor.Changes <= 0) return;
  guard = false;
  // Read before FillRows, which drops the selection. Of several selected rows only the last is
  // selected again.
  const std::vector<size_t> rows = SelectedRows();
  editor.Save(file);
  FillRows();
  if (!rows.empty()) SelectOnly(static_cast<int>(rows.back()));
  ListView1->setFocus();
  guard = true;
}

// Opens the picker with the rule's present senders. With an address book they are looked up there;
// without one each is added as an unknown name. A result other than kOk leaves the editor's rules
// as they are.
void Tfrm_sort::SpeedButton1Click() {
  if (!OneSelected() || !picker) return;
  const std::vector<size_t> rows = SelectedRows();
  std::vector<std::string> senders;
  if (!rows.empty() && rows.back() < editor.EditSorts.size()) senders = editor.EditSorts[rows.back()].senders;
  if (addressBook) {
    addressBook->LoadAB();
    picker->picker.FillForNames(addressBook->book, senders, " ");
  } else {
    picker->picker.Clear();
    for (const std::string& dn : senders) picker->picker.AddUnknown(dn, " ", true);
  }
  picker->Button1->setEnabled(false);
  picker->Button3->setEnabled(true);
  picker->Refill();
  if (picker->runModal() != Tfrm_group::kOk) return;
  // The picker's choice is read back from ListBox1, where TargetClear and TargetAdd put it, and
  // given to the selected rows.
  editor.ReplaceSenders(rows, ShownSenders());
}

void Tfrm_sort::SpeedButton3Click() {
  if (!OneSelected()) return;
  // The address dialog is reused, so its mode, groups and buttons are set before each run.
  frm_abadd->mode = 0;
  frm_abadd->GroupBox2->hide();
  frm_abadd->GroupBox3->hide();
  frm_abadd->Button1->setEnabled(true);
  frm_abadd->Button3->setEnabled(false);
  if (runAddressee(*frm_abadd) != QDialog::Accepted) return;
  const std::string dn = BuildAbDN(frm_abadd->Country(), frm_abadd->Org(), frm_abadd->Name());
  if (const std::string refusal = editor.AddSender(SelectedRows(), dn); !refusal.empty()) {
    showMessage(AbQt(refusal));
    return;
  }
  // A name that is already shown does not get a second line.
  if (!TargetHolds(dn)) ListBox1->addItem(AbQt(dn));
}

void Tfrm_sort::SpeedButton4Click() {
  if (ListView1->topLevelItemCount() == 0 || editor.EditSorts.empty()) return;
  if (!OneSelected()) return;
  const std::vector<size_t> rows = SelectedRows();
  if (rows.empty()) return;
  std::vector<size_t> lines;
  for (QListWidgetItem* item : ListBox1->selectedItems()) lines.push_back(static_cast<size_t>(ListBox1->row(item)));
  // selectedItems() promises no order, and the removal below needs ascending line numbers.
  std::sort(lines.begin(), lines.end());
  const bool disabled = editor.RemoveSenders(rows.back(), lines);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    std::unique_ptr<QListWidgetItem> gone(ListBox1->takeItem(static_cast<int>(*it)));
  // The editor reports that the rule is now switched off, and the box has to follow.
  if (disabled) {
    const QSignalBlocker block(CheckBox1);
    CheckBox1->setChecked(false);
  }
}

void Tfrm_sort::CheckBox1Click() {
  if (!guard || ListView1->topLevelItemCount() == 0 || editor.EditSorts.empty()) return;
  if (!OneSelected()) return;
  const std::vector<size_t> rows = SelectedRows();
  if (rows.empty()) return;
  if (const std::string refusal = editor.SetEnabled(rows.back(), CheckBox1->isChecked()); !refusal.empty())
    showMessage(AbQt(refusal));
}

void Tfrm_sort::FormClose() {
  {
    // Emptying the list must not run ListView1SelectItem while the dialog is closing.
    const QSignalBlocker block(ListView1);
    ListView1->clear();
  }
  const bool save = editor.Changes > 0 && askYesNo(u"Были произведены изменения. Сохранить ?"_qs);
  editor.Close(file, save);
}

// FormClose comes first, while isVisible() is still true. The test keeps a second call on an
// already hidden dialog from asking and closing the editor again.
void Tfrm_sort::done(int result) {
  if (isVisible()) FormClose();
  QDialog::done(result);
}

// Reads the lines on screen, which may differ from the rule in the editor while the picker is at
// work.
std::vector<std::string> Tfrm_sort::ShownSenders() const {
  std::vector<std::string> out;
  for (int i = 0; i < ListBox1->count(); ++i) out.push_back(AbCp(ListBox1->item(i)->text()));
  return out;
}

size_t Tfrm_sort::TargetRule() const {
  const std::vector<size_t> rows = SelectedRows();
  return rows.empty() ? 0 : rows.back();
}

bool Tfrm_sort::TargetHolds(const std::string& dn) const {
  const std::vector<std::string> shown = ShownSenders();
  return std::find(shown.begin(), shown.end(), dn) != shown.end();
}

// Changes the list box alone; the rule gets the names when SpeedButton1Click calls ReplaceSenders.
void Tfrm_sort::TargetAdd(const std::string& dn) { ListBox1->addItem(AbQt(dn)); }

void Tfrm_sort::TargetClear() {
  // The number of shown lines tells the editor how many senders to drop, so it must be taken
  // before the list is cleared.
  editor.DropFirstSenders(TargetRule(), static_cast<size_t>(ListBox1->count()));
  ListBox1->clear();
}

bool Tfrm_sort::TargetRefuses(const std::string& dn, bool via_group) const {
  return editor.SenderTaken(dn, via_group, SelectedRows(), TargetRule(), static_cast<size_t>(ListBox1->count()));
}
