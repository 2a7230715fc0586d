/*
 * Presents named filter lists and edits a working copy of them, `EditFilters`, while `Filters`
 * holds the lists in force. Selecting a row in `ListBox2` runs `ListBox2Click`, which fills the
 * right-hand pane from the working copy. A command button first finds its list, hands the change
 * to `editor`, and redraws the affected part from the working copy, so the widgets follow the data
 * and not the reverse. `editor.Changes` decides whether saving or asking is needed, and `Ready` is
 * down while code fills the pane, so that its own writes do not pass for edits. `FormShow` has to
 * load the working copy before a command can find a list.
 */
#include "ui/frm_filtr.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "foundation/logger.h"
#include "ui/frm_abadd.h"
#include "ui/frm_filtr_item.h"
#include "ui/rule_form_helpers.h"

Tfrm_filtr::Tfrm_filtr(QWidget* parent)
    : TRuleForm({u"Автоматическая фильтрация входящих сообщений"_qs, u"Список фильтров"_qs, u"Новый список фильтров"_qs,
                 u"Имя списка"_qs, u"Фильтрация"_qs},
                TDnTargetRank::FilterSenders, parent) {
  setProperty("helpContext", 125);  // help page of the incoming filters
  QVBoxLayout* right = FieldColumn();
  right->addWidget(new QLabel(u"Название"_qs, this));
  Edit1 = new QLineEdit(this);
  right->addWidget(Edit1);

  right->addWidget(new QLabel(u"От кого (Список DN имен пользователей)"_qs, this));
  ListBox1 = new QListWidget(this);
  ListBox1->setSelectionMode(QAbstractItemView::ExtendedSelection);
  right->addWidget(ListBox1, 1);
  auto* senderButtons = new QHBoxLayout;
  SpeedButton3 = HintButton(u"Добавить получателя");
  SpeedButton1 = HintButton(u"Адресная книга");
  SpeedButton4 = HintButton(u"Удалить получателя");
  for (auto* b : {SpeedButton3, SpeedButton1, SpeedButton4}) senderButtons->addWidget(b);
  senderButtons->addStretch();
  right->addLayout(senderButtons);

  right->addWidget(new QLabel(u"Фильтры"_qs, this));
  ListView1 = new QTreeWidget(this);
  ListView1->setRootIsDecorated(false);
  ListView1->setSelectionMode(QAbstractItemView::ExtendedSelection);
  ListView1->setHeaderLabels({u"Название"_qs, u"Маска"_qs, u"и/или"_qs, u"Тема"_qs, u"Каталог"_qs});
  // There are five columns but four widths: the last section of a tree header stretches by
  // default, so the folder column takes the remaining space.
  const int widths[4] = {110, 90, 50, 110};
  for (int i = 0; i < 4; ++i) ListView1->setColumnWidth(i, widths[i]);
  right->addWidget(ListView1, 1);
  auto* filterButtons = new QHBoxLayout;
  SpeedButton5 = HintButton(u"Добавить фильтр");
  SpeedButton6 = HintButton(u"Удалить фильтр");
  SpeedButton7 = HintButton(u"Изменить фильтр");
  for (auto* b : {SpeedButton5, SpeedButton6, SpeedButton7}) filterButtons->addWidget(b);
  filterButtons->addStretch();
  right->addLayout(filterButtons);
  CheckBox1 = new QCheckBox(u"Включено"_qs, this);
  right->addWidget(CheckBox1);
  SetPickedList(ListBox1);
  resize(800, 560);  // whole on a screen of 800 x 600

  // Built once and used again by `SpeedButton5Click` and `SpeedButton7Click`, so each of them must
  // set the fields and the enabled button before running it.
  frm_filtr_item = new Tfrm_filtr_item(this);
  runItem = [](Tfrm_filtr_item& d) { return d.exec(); };

  connect(ListBox2, &QListWidget::itemSelectionChanged, this, &Tfrm_filtr::ListBox2Click);
  connect(Button3, &QPushButton::clicked, this, &Tfrm_filtr::Button3Click);
  connect(Button4, &QPushButton::clicked, this, &Tfrm_filtr::Button4Click);
  connect(Button1, &QPushButton::clicked, this, &Tfrm_filtr::Button1Click);
  connect(SpeedButton1, &QPushButton::clicked, this, &Tfrm_filtr::SpeedButton1Click);
  connect(SpeedButton3, &QPushButton::clicked, this, &Tfrm_filtr::SpeedButton3Click);
  connect(SpeedButton4, &QPushButton::clicked, this, &Tfrm_filtr::SpeedButton4Click);
  connect(SpeedButton5, &QPushButton::clicked, this, &Tfrm_filtr::SpeedButton5Click);
  connect(SpeedButton6, &QPushButton::clicked, this, &Tfrm_filtr::SpeedButton6Click);
  connect(SpeedButton7, &QPushButton::clicked, this, &Tfrm_filtr::SpeedButton7Click);
  // A user's click only: the form sets the box itself while it shows a list.
  connect(CheckBox1, &QCheckBox::clicked, this, &Tfrm_filtr::CheckBox1Click);
  // Unlike `clicked`, `textChanged` also fires when `ShowList` sets the text, which is why
  // `Edit1Change` has to look at `Ready`.
  connect(Edit1, &QLineEdit::textChanged, this, &Tfrm_filtr::Edit1Change);

  // FormCreate
  LogMessage(false, 'I', 256, "Загрузка формы фильтрации");
  Ready = false;
  // The lists in force are read here and not in `FormShow`, so they are available even if the form
  // is never shown.
  TFiltrRules::LoadFilters(TFiltrRules::FiltersFile(), Filters);
  // Nothing can be edited until a list is selected. `ListBox2Click` enables the same controls
  // except `Edit1`, which therefore stays disabled.
  for (QWidget* w : std::initializer_list<QWidget*>{Edit1, CheckBox1, ListBox1, ListView1, SpeedButton1, SpeedButton3,
                                                    SpeedButton4, SpeedButton5, SpeedButton6, SpeedButton7, Button1})
    w->setEnabled(false);
}

void Tfrm_filtr::DeselectAll(QListWidget* list) {
  // Without the block, clearing would emit `itemSelectionChanged` and run `ListBox2Click` with no
  // row selected, blanking the pane for a moment.
  const QSignalBlocker block(list);
  list->clearSelection();
}

void Tfrm_filtr::ListNames() {
  // Keeps `ListBox2Click` from running while the rows are only partly rebuilt and do not yet match
  // `EditFilters`. Callers select a row and redraw the pane themselves.
  const QSignalBlocker block(ListBox2);
  ListBox2->clear();
  for (const Tfiltr& l : EditFilters) ListBox2->addItem(AbQt(l.name));
}

void Tfrm_filtr::FormShow() {
  editor.Show(TFiltrRules::FiltersFile());
  ListNames();
  if (!EditFilters.empty()) {
    SelectOnly(ListBox2, 0);
    ListBox2Click();
  }
  ListBox2->setFocus();
  // Counting starts here, after the pane is filled, so `FormClose` asks only about what happened
  // while the form was open.
  editor.Changes = 0;
}

void Tfrm_filtr::FormClose() {
  ClearEntries();
  // With no changes the question is skipped, because `&&` stops at the first false operand.
  // `Close` runs in either case; after a "no" the file and `Filters` stay as they were and the
  // working copy is emptied.
  const bool save = editor.Changes > 0 && askYesNo(u"Были произведены изменения. Сохранить ?"_qs);
  editor.Close(TFiltrRules::FiltersFile(), save);
  ShowList(-1);
}

void Tfrm_filtr::ListBox2Click() {
  Ready = false;
  // With no row selected the controls keep their present state, and the sender and filter commands
  // turn a negative row away themselves.
  const int list = LastSelectedRow(ListBox2);
  if (list >= 0)
    for (QWidget* w : std::initializer_list<QWidget*>{CheckBox1, ListBox1, ListView1, SpeedButton1, SpeedButton3,
                                                      SpeedButton4, SpeedButton5, SpeedButton6, SpeedButton7, Button1})
      w->setEnabled(true);
  ShowList(list);
  Ready = true;
}

void Tfrm_filtr::ShowList(int list) {
  // Any row outside the working copy becomes -1 for the helpers, which then just clear their
  // widgets. `FormClose` relies on this to blank the pane.
  const bool shown = list >= 0 && list < static_cast<int>(EditFilters.size());
  Edit1->setText(shown ? AbQt(EditFilters[static_cast<size_t>(list)].name) : QString());
  CheckBox1->setChecked(shown && EditFilters[static_cast<size_t>(list)].enabled == 1);
  ShowFilters(shown ? list : -1);
  ShowSenders(shown ? list : -1);
}

void Tfrm_filtr::ShowSenders(int list) {
  ListBox1->clear();
  if (list < 0) return;
  for (const std::string& s : EditFilters[static_cast<size_t>(list)].senders) ListBox1->addItem(AbQt(s));
  // Read again from the data because a sender command can change the flag: removing the last
  // sender of an enabled list sets `enabled` to 0, and the box has to follow.
  CheckBox1->setChecked(EditFilters[static_cast<size_t>(list)].enabled == 1);
}

// Rows are added in the order of `filters`, so a row number is also an index into that vector;
// `SelectedFilterRows` depends on it. The columns follow the header labels, not the field order of
// `Tfiltr_item`, where the folder comes second.
void Tfrm_filtr::ShowFilters(int list) {
  ListView1->clear();
  if (list < 0) return;
  for (const Tfiltr_item& f : EditFilters[static_cast<size_t>(list)].filters)
    new QTreeWidgetItem(ListView1, {AbQt(f.name), AbQt(f.fileMask), f.combination == 1 ? u"или"_qs : u"и"_qs,
                                    AbQt(f.subjectMask), AbQt(f.directory)});
  // This also takes back a tick that a refused `CheckBox1Click` left in the box.
  CheckBox1->setChecked(EditFilters[static_cast<size_t>(list)].enabled == 1);
}

// Walks the rows from the top so that the indices come out ascending, whatever order the user
// selected them in.
std::vector<size_t> Tfrm_filtr::SelectedFilterRows() const {
  std::vector<size_t> rows;
  for (int i = 0; i < ListView1->topLevelItemCount(); ++i)
    if (ListView1->topLevelItem(i)->isSelected()) rows.push_back(static_cast<size_t>(i));
  return rows;
}

void Tfrm_filtr::Button3Click() {
  QString entered;
  if (!askName(entered)) return;
  // `CreateList` reports a refusal as text, so success is recognised by the vector having grown. A
  // new list is appended, which makes `back()` and `size() - 1` the right places to find it.
  const size_t before = EditFilters.size();
  Tell(editor.CreateList(AbCp(entered)));
  if (EditFilters.size() == before) return;
  ListBox2->addItem(AbQt(EditFilters.back().name));
  DeselectAll(ListBox2);
  SelectOnly(ListBox2, static_cast<int>(EditFilters.size()) - 1);
  ListBox2Click();
}

void Tfrm_filtr::Button4Click() {
  const std::vector<size_t> selected = SelectedRows(ListBox2);
  if (selected.empty()) return;
  // Must be worked out before `DeleteLists`, which shifts the indices. Enabled lists survive
  // deletion: with list 0 enabled, list 1 disabled and both selected, `removed` is {1}, one list
  // is left and row 0 is selected afterwards.
  std::vector<size_t> removed;
  for (size_t i : selected)
    if (i < EditFilters.size() && !EditFilters[i].enabled) removed.push_back(i);
  Tell(editor.DeleteLists(selected));
  ListNames();
  SelectOnly(ListBox2, RowAfterRemoval(selected, removed, EditFilters.size()));
  ListBox2Click();
  ListBox2->setFocus();
}

void Tfrm_filtr::CheckBox1Click() {
  if (!Ready) return;
  // A negative row means there is no single list to act on. With two lists selected the user is
  // told so by `CommandList`, and the handler simply returns.
  const int list = CommandList();
  if (list < 0) return;
  // A refusal leaves the list as it was and the box as clicked.
  Tell(editor.SetEnabled(static_cast<size_t>(list), CheckBox1->isChecked()));
}

void Tfrm_filtr::Edit1Change() {
  if (!Ready) return;
  const int list = LastSelectedRow(ListBox2);
  // `FormClose` blanks `Edit1` without lowering `Ready`, so this can run when the working copy is
  // already empty; the range check ends it there.
  if (list < 0 || list >= static_cast<int>(EditFilters.size())) return;
  EditFilters[static_cast<size_t>(list)].name = AbCp(Edit1->text());
  ListBox2->item(list)->setText(Edit1->text());
  ++editor.Changes;
}

void Tfrm_filtr::SpeedButton3Click() {
  const int list = CommandList();
  if (list < 0) return;
  std::string dn;
  if (!AskAddressee(dn)) return;
  const std::string message = editor.AddSender(static_cast<size_t>(list), dn);
  ShowSenders(list);
  Tell(message);
}

// While the picker is open, `TargetAdd` writes the names to `ListBox1` only. The working copy
// changes once, in `ReplaceSenders`.
void Tfrm_filtr::SpeedButton1Click() {
  const int list = CommandList();
  std::vector<std::string> lines;
  if (list < 0 || !PickNames(EditFilters[static_cast<size_t>(list)].senders, lines)) return;
  const std::string message = editor.ReplaceSenders(static_cast<size_t>(list), lines);
  // Redrawn even when there is a message, since part of the pick may have been taken. Picking Y,
  // X, Y where X conflicts with another list stores Y alone and reports the conflict.
  ShowSenders(list);
  Tell(message);
}

void Tfrm_filtr::SpeedButton4Click() {
  const int list = CommandList();
  if (list < 0) return;
  // Rows of `ListBox1` serve directly as sender indices, because `ShowSenders` adds them in order.
  editor.RemoveSenders(static_cast<size_t>(list), SelectedRows(ListBox1));
  ShowSenders(list);
}

void Tfrm_filtr::SpeedButton5Click() {
  const int list = CommandList();
  if (list < 0) return;
  Tfrm_filtr_item& d = *frm_filtr_item;
  d.Clear();
  d.Button1->setEnabled(true);
  d.Button2->setEnabled(false);
  if (runItem(d) != QDialog::Accepted) return;
  const std::string message = editor.AddFilter(static_cast<size_t>(list), d.Item());
  ShowFilters(list);
  Tell(message);
}

void Tfrm_filtr::SpeedButton7Click() {
  const int list = CommandList();
  if (list < 0) return;
  const std::vector<size_t> rows = SelectedFilterRows();
  const auto& filters = EditFilters[static_cast<size_t>(list)].filters;
  // Exactly one filter must be selected; with none or several the command does nothing and gives
  // no message.
  if (rows.size() != 1 || rows.front() >= filters.size()) return;
  Tfrm_filtr_item& d = *frm_filtr_item;
  d.SetItem(filters[rows.front()]);
  d.Button2->setEnabled(true);
  d.Button1->setEnabled(false);
  // A cancelled dialog still raises the count, so closing the form afterwards asks about saving.
  if (runItem(d) != QDialog::Accepted) {
    ++editor.Changes;  // counted as the command always did
    return;
  }
  const std::string message = editor.ChangeFilter(static_cast<size_t>(list), rows.front(), d.Item());
  ShowFilters(list);
  Tell(message);
}

void Tfrm_filtr::SpeedButton6Click() {
  const int list = CommandList();
  if (list < 0) return;
  editor.RemoveFilters(static_cast<size_t>(list), SelectedFilterRows());
  ShowFilters(list);
}

void Tfrm_filtr::Button1Click() {
  Ready = false;
  if (editor.Changes > 0) {
    // The row is noted before `Save` and selected again afterwards, so the user stays on the same
    // list while the pane is redrawn from the saved data.
    const int list = LastSelectedRow(ListBox2);
    editor.Save(TFiltrRules::FiltersFile());
    SelectOnly(ListBox2, list);
    ListBox2Click();
    ListBox2->setFocus();
  }
  // `ListBox2Click` has already raised `Ready` after a save; this line matters when there was
  // nothing to save.
  Ready = true;
}

void Tfrm_filtr::TargetAdd(const std::string& dn) {
  if (Picking()) {
    // Runs for each delivered name, yet names already added by the same pick remain: picking Y and
    // Z leaves both in the box.
    StartPickedLines();
    ListBox1->addItem(AbQt(dn));
    return;
  }
  // Chosen in the address book: taken as an added sender.
  const int list = LastSelectedRow(ListBox2);
  // Unlike the buttons, this path ignores a missing or multiple selection silently instead of
  // telling the user.
  if (list < 0 || list >= static_cast<int>(EditFilters.size()) || SelectedRows(ListBox2).size() > 1) return;
  const std::string message = editor.AddSender(static_cast<size_t>(list), dn);
  ShowSenders(list);
  Tell(message);
}
