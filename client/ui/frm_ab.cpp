/*
 * Puts a TAddressBook on screen and turns clicks into changes to it. The form owns the book, and
 * TAbListModel reads rows straight from it, so a list row number is also the index into
 * book.addressees. Commands follow one path: read the selection, ask through a replaceable hook,
 * change the book, save it, then refresh the widgets. Group and member rows carry raw pointers to
 * records the book owns, so they must be rebuilt whenever those records are replaced. Columns have
 * a logical tag and a visual position; the book stores sorting and order by position, and the
 * header translates between the two.
 */
#include "ui/frm_ab.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "foundation/logger.h"
#include "rules/dn_targets.h"
#include "ui/frm_ab_box.h"
#include "ui/frm_abadd.h"

namespace {
// Indexed by logical column, so the order must match the tags that data() uses: 0 name, 1 DN, 2
// info.
const char16_t* const kColumnTitles[3] = {u"Имя", u"Адрес (в формате DN)", u"Дополнительная информация"};

// The request's texts go to message boxes, the session log pane and the
// main window's controls.
class TAbRequestWindowUi : public IAbRequestUi {
 public:
  explicit TAbRequestWindowUi(Tfrm_ab& form) : form_(form) {}
  void ShowRequestMessage(const std::string& text, const std::string& caption) override {
    QMessageBox::warning(&form_, AbQt(caption), AbQt(text));
  }
  // The text goes in as an argument to "%s", so a percent sign inside it is printed and not read
  // as a format.
  void WritePane(const std::string& text, bool error) override {
    WriteLogPane(form_.logPane, error ? clRed : clBlack, error ? kLogPaneBold : kLogPaneRegular, "%s", text.c_str());
  }
  void SetMainControlsEnabled(bool enabled) override { EnableMainControls(enabled); }
  // The hook is optional; with none set, the page switch is skipped and the request carries on.
  void ShowMainPage(int page) override {
    if (form_.showMainPage) form_.showMainPage(page);
  }
  void CloseAddressBook() override { form_.close(); }

 private:
  Tfrm_ab& form_;
};

// The item constructor appends the row to the list, which then owns it. The record stays the
// book's: the row keeps a bare pointer, good only as long as the record lives.
QTreeWidgetItem* addressee_row(QTreeWidget* list, TAddrBook* a) {
  auto* item = new QTreeWidgetItem(list, {AbQt(a->name), AbQt(a->dn), AbQt(a->info)});
  item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(a)));
  return item;
}
}  // namespace

// A valid parent would be a table cell, and cells have no children, so Qt expects 0 there;
// otherwise a flat table would look like a tree.
int TAbListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(book_.addressees.size());
}
int TAbListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant TAbListModel::data(const QModelIndex& index, int role) const {
  // The book's vector can be shorter than the row asked for, so the index is checked against the
  // current size before it is used.
  if (!index.isValid() || index.row() >= static_cast<int>(book_.addressees.size())) return {};
  const TAddrBook& a = *book_.addressees[static_cast<size_t>(index.row())];
  if (role == Qt::DisplayRole) return AbQt(index.column() == 0 ? a.name : index.column() == 1 ? a.dn : a.info);
  // Gives the text colour by the record's state: 0 black, 1 green, 2 red. Another state falls
  // through to an empty value, which leaves the colour to the view.
  if (role == Qt::ForegroundRole) {
    if (a.state == 0) return QColor(Qt::black);
    if (a.state == 1) return QColor(0, 128, 0);
    if (a.state == 2) return QColor(Qt::red);
  }
  return {};
}

// The section is a logical column, so a title travels with its column when the user drags it
// elsewhere.
QVariant TAbListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 3)
    return QString::fromUtf16(kColumnTitles[section]);
  return QAbstractTableModel::headerData(section, orientation, role);
}

// Announces changed contents without a model reset, so it fits only changes that keep the number
// of rows, such as a sort or an edited record. An empty book is skipped because index(rowCount() -
// 1, 2) would ask for row -1.
void TAbListModel::Redraw() {
  if (!book_.addressees.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, 2));
}

// Builds the widgets, then the default hooks, then the connections, and loads the book last, so
// everything the load may touch already exists.
Tfrm_ab::Tfrm_ab(QWidget* parent) : QDialog(parent) {
  LogMessage(false, 'I', 256, "Загрузка формы адресной книги");
  setWindowTitle(u"Адресная книга"_qs);
  setProperty("helpContext", 130);  // help page of the address book
  auto* top = new QHBoxLayout(this);
  PageControl1 = new QTabWidget(this);
  top->addWidget(PageControl1, 1);

  model_ = new TAbListModel(book, this);
  // From here on the book reports resets and the export state to the model, so this has to come
  // before the first load.
  book.SetView(model_);
  ListView1 = new QTableView;
  ListView1->setModel(model_);
  ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView1->setSelectionMode(QAbstractItemView::ExtendedSelection);
  ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListView1->setShowGrid(true);
  ListView1->verticalHeader()->hide();
  ListView1->verticalHeader()->setDefaultSectionSize(20);
  QHeaderView* header = ListView1->horizontalHeader();
  header->setSectionsMovable(true);
  header->setSectionsClickable(true);
  header->setSortIndicatorShown(true);
  header->setHighlightSections(false);
  ListView1->setColumnWidth(0, 200);
  ListView1->setColumnWidth(1, 150);
  // The info column is 150 wide, or as wide as its title when that is wider.
  ListView1->setColumnWidth(2, std::max(150, header->sectionSizeHint(2)));
  header->setStretchLastSection(true);
  PageControl1->addTab(ListView1, u"Список адресов"_qs);

  auto* groupPage = new QWidget;
  auto* groupLayout = new QHBoxLayout(groupPage);
  auto* left = new QVBoxLayout;
  left->addWidget(new QLabel(u"Список групп"_qs));
  ListView2 = new QTreeWidget;
  ListView2->setHeaderLabels({u"Название"_qs});
  ListView2->setRootIsDecorated(false);
  left->addWidget(ListView2);
  auto* right = new QVBoxLayout;
  right->addWidget(new QLabel(u"Состав группы"_qs));
  ListView3 = new QTreeWidget;
  ListView3->setHeaderLabels({u"Имя"_qs, u"Адрес"_qs, u"Информация"_qs});
  ListView3->setRootIsDecorated(false);
  ListView3->setColumnWidth(0, 100);
  ListView3->setColumnWidth(1, 200);
  right->addWidget(ListView3);
  groupLayout->addLayout(left, 1);
  groupLayout->addLayout(right, 3);
  PageControl1->addTab(groupPage, u"Группы адресов"_qs);

  auto* buttons = new QVBoxLayout;
  Add_button = new QPushButton(u"Добавить"_qs, this);
  Edit_button = new QPushButton(u"Изменить"_qs, this);
  Delete_button = new QPushButton(u"Удалить"_qs, this);
  Export_button = new QPushButton(u"Экспорт"_qs, this);
  Import_button = new QPushButton(u"Импорт"_qs, this);
  Select_button = new QPushButton(u"Выбрать"_qs, this);
  Close_button = new QPushButton(u"Закрыть"_qs, this);
  Select_button->setDefault(true);
  Select_button->hide();
  for (auto* b : {Add_button, Edit_button, Delete_button, Export_button, Import_button}) buttons->addWidget(b);
  buttons->addStretch();
  buttons->addWidget(Close_button);
  top->addLayout(buttons);
  resize(800, 440);

  // One dialog serves both adding and editing. It keeps its state between runs, which is why each
  // command sets the mode, buttons and title again before running it.
  frm_abadd = new Tfrm_abadd(this);
  runAddressee = [](Tfrm_abadd& d) { return d.exec(); };
  askGroupName = [this](QString& name) {
    bool ok = false;
    name = QInputDialog::getText(this, u"Имя новой группы"_qs, u"Введите имя"_qs, QLineEdit::Normal, {}, &ok);
    return ok;
  };
  showMessage = [this](const QString& text) { QMessageBox::warning(this, windowTitle(), text); };
  askYesNo = [this](const QString& text) {
    return QMessageBox::question(this, u"Адресная книга"_qs, text) == QMessageBox::Yes;
  };
  // Returns an empty string when the user cancels, and both callers take that as the signal to
  // stop. Saving uses a dialog object because the static helper has no way to set a default
  // suffix: "book" typed without an extension comes back as "book.qab".
  askFile = [this](bool save) {
    const QString filter = u"Адресная книга Pelmora 5 (*.qab)"_qs;
    if (save) {
      QFileDialog dialog(this, {}, {}, filter);
      dialog.setAcceptMode(QFileDialog::AcceptSave);
      dialog.setDefaultSuffix(u"qab"_qs);
      return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
    }
    return QFileDialog::getOpenFileName(this, {}, {}, filter);
  };
  askImportSource = [this] {
    Tfrm_ab_box box(this);
    return box.exec();
  };
  // The book does not know the button; it calls SetExportEnabled on its view, and the model passes
  // the value on through this hook.
  model_->onExportEnabled = [this](bool on) { Export_button->setEnabled(on); };

  connect(header, &QHeaderView::sectionClicked, this, &Tfrm_ab::ListView1ColumnClick);
  connect(header, &QHeaderView::sectionMoved, this, [this] { ListView1ColumnDragged(); });
  connect(ListView1->selectionModel(), &QItemSelectionModel::selectionChanged, this, &Tfrm_ab::UpdateButtons);
  connect(ListView1, &QTableView::doubleClicked, this, &Tfrm_ab::Select_buttonClick);
  connect(ListView2, &QTreeWidget::itemSelectionChanged, this, &Tfrm_ab::ListView2SelectItem);
  connect(Add_button, &QPushButton::clicked, this, &Tfrm_ab::Add_buttonClick);
  connect(Edit_button, &QPushButton::clicked, this, &Tfrm_ab::Edit_buttonClick);
  connect(Delete_button, &QPushButton::clicked, this, &Tfrm_ab::Delete_buttonClick);
  connect(Export_button, &QPushButton::clicked, this, &Tfrm_ab::Export_buttonClick);
  connect(Import_button, &QPushButton::clicked, this, &Tfrm_ab::Import_buttonClick);
  connect(Select_button, &QPushButton::clicked, this, &Tfrm_ab::Select_buttonClick);
  connect(Close_button, &QPushButton::clicked, this, &QDialog::close);
  // The same Edit, Delete and Select buttons serve both tabs, so their state is worked out again
  // at each tab change.
  connect(PageControl1, &QTabWidget::currentChanged, this, [this] { UpdateButtons(); });

  book.sortColumn = 0;
  book.sortDirection = 0;
  ShowSortArrows();
  // The stored order has to be read before it can be applied. The drag handler is already
  // connected at this point, which is why ApplyColumnOrder silences the header.
  book.LoadColumns();
  ApplyColumnOrder();
  LoadAB();
}

// Members are destroyed before the base class deletes the child objects, so the book goes before
// the model. Detaching the view first keeps the book from calling it during teardown.
Tfrm_ab::~Tfrm_ab() { book.SetView(nullptr); }

// Each show event reads the stored book again, so record and group pointers taken before it must
// not be used afterwards.
void Tfrm_ab::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  LoadAB();
}

void Tfrm_ab::closeEvent(QCloseEvent* event) {
  Select_button->setEnabled(true);
  QDialog::closeEvent(event);
}

// Member rows are dropped first because they point at records the load replaces. The group list is
// refilled afterwards from the new groups, and the buttons come last since they depend on the
// selection.
void Tfrm_ab::LoadAB() {
  ListView3->clear();
  book.LoadAB();
  FillGroups();
  ShowSortArrows();
  UpdateButtons();
}

void Tfrm_ab::SaveAB() { book.SaveAB(); }

// Keeps each group's address in its row, where SelectedGroup finds it. Call this after each change
// to book.groups, or a row could lead to a group that is gone.
void Tfrm_ab::FillGroups() {
  ListView2->clear();
  for (auto& g : book.groups) {
    auto* item = new QTreeWidgetItem(ListView2, {AbQt(g->name)});
    item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(g.get())));
  }
}

// Places columns from left to right; position i receives the column whose tag is columnOrder[i].
// With 2, 0, 1, the first step moves info from position 2 to 0, giving info, name, DN, and the
// other two steps find their columns already in place.
void Tfrm_ab::ApplyColumnOrder() {
  QHeaderView* header = ListView1->horizontalHeader();
  // Each move would otherwise emit sectionMoved, and ListView1ColumnDragged would overwrite
  // columnOrder with a half-finished order while this loop is still reading it.
  const QSignalBlocker block(header);
  for (int i = 0; i < 3; ++i) {
    const int tag = book.columnOrder[static_cast<size_t>(i)];
    if (tag < 0 || tag > 2) continue;  // an unknown tag moves nothing
    header->moveSection(header->visualIndex(tag), i);
  }
}

// The inverse of ApplyColumnOrder: records which logical column now stands at each position and
// stores it at once.
void Tfrm_ab::ListView1ColumnDragged() {
  QHeaderView* header = ListView1->horizontalHeader();
  for (int i = 0; i < 3; ++i) book.columnOrder[static_cast<size_t>(i)] = header->logicalIndex(i);
  book.SaveColumns();
}

void Tfrm_ab::ShowSortArrows() {
  QHeaderView* header = ListView1->horizontalHeader();
  // The sort column is a position; the header marks a logical column.
  header->setSortIndicator(header->logicalIndex(book.sortColumn),
                           book.sortDirection == 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
}

// The header reports a logical column but the book sorts by position. With the columns shown as
// info, name, DN, a click on the name arrives as 0 and is passed on as 1.
void Tfrm_ab::ListView1ColumnClick(int logical) {
  book.SortByColumn(ListView1->horizontalHeader()->visualIndex(logical));
  ShowSortArrows();
  model_->Redraw();
}

void Tfrm_ab::ReSort() {
  book.ReSortByName();
  ShowSortArrows();
  model_->Redraw();
}

std::vector<int> Tfrm_ab::SelectedRows() const {
  std::vector<int> rows;
  for (const QModelIndex& i : ListView1->selectionModel()->selectedRows()) rows.push_back(i.row());
  // The selection model promises no particular order, and callers such as Edit_buttonClick rely on
  // the front being the topmost selected row.
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Each select() adds to what is already selected, so the old selection is cleared first. The Rows
// flag widens column 0 to the full row, which selectedRows() needs in order to report it.
void Tfrm_ab::SelectRows(const std::vector<int>& rows) {
  ListView1->clearSelection();
  for (int r : rows)
    ListView1->selectionModel()->select(model_->index(r, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// The index follows the order of the addTab calls in the constructor: 0 is the address list, 1 the
// groups.
bool Tfrm_ab::OnGroupTab() const { return PageControl1->currentIndex() == 1; }

// Returns null when nothing is selected. The pointer is borrowed from the book and ends with the
// next load or the group's deletion.
TGroupBook* Tfrm_ab::SelectedGroup() const {
  const auto items = ListView2->selectedItems();
  if (items.isEmpty()) return nullptr;
  return static_cast<TGroupBook*>(items.first()->data(0, Qt::UserRole).value<void*>());
}

// On the group tab the buttons depend on whether a group is selected; on the address tab they
// depend on the number of selected rows. Editing needs exactly one row, because the dialog holds a
// single record, while deletion takes several.
void Tfrm_ab::UpdateButtons() {
  if (OnGroupTab()) {
    const bool on = SelectedGroup() != nullptr;
    Delete_button->setEnabled(on);
    Select_button->setEnabled(on);
    Edit_button->setEnabled(on);
    return;
  }
  const size_t n = SelectedRows().size();
  if (n == 0) {
    Delete_button->setEnabled(false);
    Select_button->setEnabled(false);
    Edit_button->setEnabled(false);
  } else if (n == 1) {
    Delete_button->setEnabled(true);
    Select_button->setEnabled(true);
    Edit_button->setEnabled(true);
  } else {
    Edit_button->setEnabled(false);
    Delete_button->setEnabled(true);
  }
}

void Tfrm_ab::FillMembers(const TGroupBook* group) {
  ListView3->clear();
  if (!group) return;
  for (TAddrBook* m : group->members) addressee_row(ListView3, m);
}

// Starts from the state for no selection and enables the buttons only if a group is found, so
// clearing the selection also empties the member list.
void Tfrm_ab::ListView2SelectItem() {
  Delete_button->setEnabled(false);
  Select_button->setEnabled(false);
  Edit_button->setEnabled(false);
  ListView3->clear();
  if (TGroupBook* g = SelectedGroup()) {
    FillMembers(g);
    Delete_button->setEnabled(true);
    Select_button->setEnabled(true);
    Edit_button->setEnabled(true);
  }
}

// Adds a group or an addressee, depending on the tab. A cancelled dialog or a refused value
// returns before the shared save at the end, leaving the book and its files as they were.
void Tfrm_ab::Add_buttonClick() {
  if (OnGroupTab()) {
    QString entered;
    if (!askGroupName(entered)) return;
    const std::string name = AbCp(entered);
    if (const std::string refusal = CheckNewGroupName(book, name); !refusal.empty()) {
      showMessage(AbQt(refusal));
      return;
    }
    auto group = std::make_unique<TGroupBook>();
    group->name = name;
    // Numbers the group one past the last one in the list: after a last id of 7 the new group gets
    // 8, and the first group in an empty book gets 0.
    group->id = book.groups.empty() ? 0 : book.groups.back()->id + 1;
    if (groupPicker) {
      std::vector<TAddrBook*> available, chosen;
      for (auto& a : book.addressees) available.push_back(a.get());
      // Cancelling the member choice does not cancel the group; it is still added, with no
      // members.
      if (groupPicker->PickGroupMembers(available, chosen)) group->members = chosen;
    }
    book.groups.push_back(std::move(group));
    FillGroups();
    ListView2->setCurrentItem(ListView2->topLevelItem(ListView2->topLevelItemCount() - 1));
    ListView2SelectItem();
  } else {
    frm_abadd->mode = 0;
    frm_abadd->GroupBox2->show();
    frm_abadd->GroupBox3->show();
    frm_abadd->Button1->setEnabled(true);
    frm_abadd->Button3->setEnabled(false);
    frm_abadd->setWindowTitle(u"Добавление адресата"_qs);
    if (runAddressee(*frm_abadd) != QDialog::Accepted) return;
    const std::string dn = frm_abadd->BuiltDN();
    // The comparison is exact, so DNs that differ only in letter case count as different
    // addressees.
    for (const auto& a : book.addressees)
      if (a->dn == dn) {
        showMessage(AbQt("Пользователь [" + dn + "] уже существует!"));
        return;
      }
    // The form appends to the vector itself, so it has to bracket the change with the reset pair;
    // without it the view would go on using the old row count.
    model_->AddressBookAboutToReset();
    // Runs before the new record is appended, so it sees only those already in the book.
    book.RenumberNegativeIds();
    auto a = std::make_unique<TAddrBook>();
    a->name = AbCp(frm_abadd->Edit1->text());
    a->dn = dn;
    a->info = AbCp(frm_abadd->Edit2->text());
    book.addressees.push_back(std::move(a));
    model_->AddressBookReset();
  }
  SaveAB();
  ReSort();
  UpdateButtons();
}

void Tfrm_ab::Edit_buttonClick() {
  if (OnGroupTab()) {
    TGroupBook* g = SelectedGroup();
    if (!g || !groupPicker) return;
    std::vector<TAddrBook*> available, chosen;
    for (auto& a : book.addressees) {
      // Members are matched by id, not by pointer, so each addressee lands in exactly one of the
      // two lists offered to the picker.
      const bool member =
          std::any_of(g->members.begin(), g->members.end(), [&](const TAddrBook* m) { return m->id == a->id; });
      (member ? chosen : available).push_back(a.get());
    }
    // The group is changed only after the picker is accepted; cancelling leaves its members and
    // the files alone.
    if (!groupPicker->PickGroupMembers(available, chosen)) return;
    g->members = chosen;
    SaveAB();
    FillMembers(g);
    return;
  }
  frm_abadd->mode = 1;
  frm_abadd->GroupBox2->show();
  frm_abadd->GroupBox3->show();
  frm_abadd->Button3->setEnabled(true);
  frm_abadd->Button1->setEnabled(false);
  const std::vector<int> rows = SelectedRows();
  if (rows.empty()) return;
  const int row = rows.front();
  // The record is held through a unique_ptr, so this reference stays good while the dialog runs as
  // long as the record itself is not removed.
  TAddrBook& a = *book.addressees[static_cast<size_t>(row)];
  frm_abadd->ComboBox1->setEditText(AbQt(GetDNC(a.dn)));
  frm_abadd->ComboBox2->setEditText(AbQt(GetDNO(a.dn)));
  frm_abadd->ComboBox3->setEditText(AbQt(GetDNCN(a.dn)));
  frm_abadd->Edit1->setText(AbQt(a.name));
  frm_abadd->Edit2->setText(AbQt(a.info));
  frm_abadd->setWindowTitle(u"Редактирование адресата"_qs);
  if (runAddressee(*frm_abadd) != QDialog::Accepted) return;
  const std::string dn = frm_abadd->BuiltDN();
  // The edited row is left out of the check; otherwise saving a record with its DN unchanged would
  // be refused as a duplicate of itself.
  for (size_t i = 0; i < book.addressees.size(); ++i)
    if (static_cast<int>(i) != row && book.addressees[i]->dn == dn) {
      showMessage(AbQt("Пользователь [" + dn + "] уже существует!"));
      return;
    }
  a.name = AbCp(frm_abadd->Edit1->text());
  a.dn = dn;
  a.info = AbCp(frm_abadd->Edit2->text());
  // Only a save and a repaint follow: the row count has not changed, so no model reset is needed,
  // and this command asks for no new sort.
  SaveAB();
  model_->Redraw();
}

void Tfrm_ab::Delete_buttonClick() {
  // The whole form is disabled while the question is open and the book changes. Both branches run
  // on to the end, where it is enabled again.
  setEnabled(false);
  if (OnGroupTab()) {
    TGroupBook* g = SelectedGroup();
    if (g && askYesNo(u"Вы действительно хотите удалить группу ?"_qs)) {
      // The member rows go before the group does, and FillGroups follows the erase directly
      // because the old group row still carries the erased group's address.
      ListView3->clear();
      std::erase_if(book.groups, [&](const std::unique_ptr<TGroupBook>& x) { return x.get() == g; });
      FillGroups();
      SaveAB();
    }
  } else {
    const std::vector<int> rows = SelectedRows();
    if (!rows.empty() && askYesNo(u"Вы действительно хотите удалить адресата ?"_qs)) {
      // Rows are turned into ids before anything is removed, since row numbers shift with each
      // deletion. Deletion goes by id, so other records sharing a selected id go too.
      std::vector<int32_t> ids;
      for (int r : rows) ids.push_back(book.addressees[static_cast<size_t>(r)]->id);
      book.DeleteAddresseesById(ids);
      SaveAB();
      LoadAB();
      ListView3->clear();
    }
  }
  setEnabled(true);
  UpdateButtons();
}

// Offers the selected DNs to the registered targets. If one takes them the form closes; otherwise
// the click means edit, which is how a double click on a row opens the addressee dialog when there
// is nobody to deliver to.
void Tfrm_ab::Select_buttonClick() {
  std::vector<std::string> dns;
  for (int r : SelectedRows()) dns.push_back(book.addressees[static_cast<size_t>(r)]->dn);
  if (DnTargets().Deliver(dns))
    close();
  else
    Edit_buttonClick();
}

void Tfrm_ab::Export_buttonClick() {
  const QString file = askFile(true);
  if (file.isEmpty()) return;
  book.ExportAB(std::filesystem::path(file.toStdString()));
  model_->Redraw();
}

void Tfrm_ab::Import_buttonClick() {
  const int choice = askImportSource();
  if (choice == Tfrm_ab_box::kFromFile) {
    const QString file = askFile(false);
    if (file.isEmpty()) return;
    // Member rows hold raw record pointers, so they are dropped before the import touches the
    // book. The groups, the sort arrow and the buttons are then brought into line with the result.
    ListView3->clear();
    book.ImportABFile(std::filesystem::path(file.toStdString()));
    FillGroups();
    ShowSortArrows();
    UpdateButtons();
  } else if (choice == Tfrm_ab_box::kFromServer) {
    if (!revState || !requestSender) return;
    // The form's own request interface is created on first use and kept for later requests. A
    // requestUi supplied from outside takes its place.
    if (!requestUi && !windowUi_) windowUi_ = std::make_unique<TAbRequestWindowUi>(*this);
    // With no lastClientDN hook the request is made with an empty client DN.
    SendAddressBookRequest(lastClientDN ? lastClientDN() : std::string(), *revState, *requestSender,
                           requestUi ? *requestUi : *windowUi_);
  }
}
