/*
 * Shows two lists of contacts and passes every move, sort, search and confirmation on to picker,
 * which holds the rows. After each change Refill rebuilds both lists from picker.available and
 * picker.chosen in their order, so a row's position in a list is also its index in the picker. The
 * lists must therefore never sort themselves, and code that changes the picker directly has to
 * call Refill. Results leave in two ways: PickGroupMembers returns the chosen contacts after
 * "Сохранить", while "ОК" goes through the picker's Confirm.
 */
#include "ui/frm_group.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "common/widgets/screen_fit.h"
#include "ui/frm_abadd.h"
#include "ui/list_rows.h"

Tfrm_group* frm_group = nullptr;

namespace {
// Both lists come from here, so they share columns and selection rules. Several rows can be
// selected at once, and the move buttons take them together.
QTreeWidget* ContactList(QWidget* parent) {
  auto* list = new QTreeWidget(parent);
  list->setHeaderLabels({u"Имя"_qs, u"Адрес (в формате DN)"_qs, u"Дополнительная информация"_qs});
  list->setRootIsDecorated(false);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setAllColumnsShowFocus(true);
  list->setUniformRowHeights(true);
  list->setStyleSheet(u"QTreeView::item { border-right: 1px solid #d0d0d0; border-bottom: 1px solid #d0d0d0; }"_qs);
  list->setColumnWidth(0, 100);
  list->setColumnWidth(1, 220);
  list->setColumnWidth(2, 200);
  list->setMinimumWidth(300);
  return list;
}

QToolButton* MoveButton(const QString& text, const QString& hint, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setText(text);
  b->setToolTip(hint);
  b->setFixedSize(32, 26);
  return b;
}

// Clearing the list also drops its selection, so after each Refill the user starts with nothing
// selected. Rows are appended in the order of the vector, which keeps positions and indexes equal.
void Fill(QTreeWidget* list, const std::vector<TPickRow>& rows) {
  list->clear();
  const QIcon icons[2] = {list->style()->standardIcon(QStyle::SP_FileIcon),
                          list->style()->standardIcon(QStyle::SP_DirIcon)};
  for (const TPickRow& r : rows) {
    auto* item = new QTreeWidgetItem(list, {AbQt(r.caption), AbQt(r.dn), AbQt(r.info)});
    // Groups get the folder icon at index 1, all other rows the file icon at index 0.
    item->setIcon(0, icons[r.image == TGroupPicker::kImageGroup ? 1 : 0]);
  }
}
}  // namespace

Tfrm_group::Tfrm_group(QWidget* parent) : QDialog(parent) {
  // The first form made takes the global pointer; later ones leave it alone while it is set.
  if (!frm_group) frm_group = this;
  setWindowTitle(u"Управление группой"_qs);
  auto* top = new QVBoxLayout(this);
  auto* lists = new QHBoxLayout;
  top->addLayout(lists, 1);

  auto* left = new QVBoxLayout;
  left->addWidget(new QLabel(u"Доступные контакты"_qs, this));
  auto* search = new QHBoxLayout;
  Edit1 = new QLineEdit(this);
  Edit1->setToolTip(u"Поиск"_qs);
  SpeedButton5 = new QToolButton(this);
  SpeedButton5->setText(u"Найти далее"_qs);
  SpeedButton5->setToolTip(u"Найти следующий"_qs);
  search->addWidget(Edit1, 1);
  search->addWidget(SpeedButton5);
  left->addLayout(search);
  ListView1 = ContactList(this);
  left->addWidget(ListView1, 1);
  lists->addLayout(left, 1);

  auto* moves = new QVBoxLayout;
  moves->addStretch();
  SpeedButton1 = MoveButton(u">"_qs, u"Переместить отмеченные контакты в выбранные"_qs, this);
  SpeedButton3 = MoveButton(u">>"_qs, u"Переместить все контакты в выбранные"_qs, this);
  SpeedButton2 = MoveButton(u"<"_qs, u"Убрать отмеченные контакты из выбранных"_qs, this);
  SpeedButton4 = MoveButton(u"<<"_qs, u"Убрать все контакты из выбранных"_qs, this);
  for (auto* b : {SpeedButton1, SpeedButton3, SpeedButton2, SpeedButton4}) moves->addWidget(b);
  moves->addStretch();
  lists->addLayout(moves);

  auto* right = new QVBoxLayout;
  right->addWidget(new QLabel(u"Выбранные контакты"_qs, this));
  ListView2 = ContactList(this);
  right->addWidget(ListView2, 1);
  lists->addLayout(right, 1);

  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  Button1 = new QPushButton(u"Сохранить"_qs, this);
  Button2 = new QPushButton(u"Закрыть"_qs, this);
  Button3 = new QPushButton(u"ОК"_qs, this);
  Button3->setDefault(true);
  for (auto* b : {Button3, Button1, Button2}) bottom->addWidget(b);
  top->addLayout(bottom);
  resize(1120, 440);
  FitToScreen(*this);

  QHeaderView* header = ListView1->header();
  header->setSectionsClickable(true);
  header->setSectionsMovable(false);
  // The arrow is switched on without the widget's own sorting, because the order comes from the
  // picker.
  header->setSortIndicatorShown(true);

  runModal = [this] { return exec(); };
  showMessage = [this](const QString& text) { QMessageBox::warning(this, windowTitle(), text); };
  // QLineEdit has no signal for a mouse click, so eventFilter watches for it.
  Edit1->installEventFilter(this);

  connect(header, &QHeaderView::sectionClicked, this, &Tfrm_group::ListView1ColumnClick);
  // The header's own clicks and resizes move the arrow; put it back.
  connect(header, &QHeaderView::sortIndicatorChanged, this, [this] { ShowArrows(); });
  connect(SpeedButton1, &QToolButton::clicked, this, &Tfrm_group::SpeedButton1Click);
  connect(SpeedButton2, &QToolButton::clicked, this, &Tfrm_group::SpeedButton2Click);
  connect(SpeedButton3, &QToolButton::clicked, this, &Tfrm_group::SpeedButton3Click);
  connect(SpeedButton4, &QToolButton::clicked, this, &Tfrm_group::SpeedButton4Click);
  // A double click runs the same handler as the button. The clicked item is not passed on: the
  // handler moves the selected rows.
  connect(ListView1, &QTreeWidget::itemDoubleClicked, this, &Tfrm_group::SpeedButton1Click);
  connect(ListView2, &QTreeWidget::itemDoubleClicked, this, &Tfrm_group::SpeedButton2Click);
  connect(Edit1, &QLineEdit::textChanged, this, &Tfrm_group::Edit1Change);
  connect(SpeedButton5, &QToolButton::clicked, this, &Tfrm_group::SpeedButton5Click);
  // Each button ends the dialog with its own code. Esc gives 0 instead, which PickGroupMembers
  // also treats as not saved.
  connect(Button1, &QPushButton::clicked, this, [this] { done(kSave); });
  connect(Button2, &QPushButton::clicked, this, [this] { done(kClose); });
  connect(Button3, &QPushButton::clicked, this, &Tfrm_group::Button3Click);

  // FormCreate.
  picker.FormCreate();
  Refill();
}

Tfrm_group::~Tfrm_group() {
  // A second form going away must not clear the pointer to the first.
  if (frm_group == this) frm_group = nullptr;
}

void Tfrm_group::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

// A click in the search field repeats the search for the text already there. The event is then
// passed on, so the click still places the cursor.
bool Tfrm_group::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Edit1 && event->type() == QEvent::MouseButtonPress) Edit1Change();  // Edit1Click
  return QDialog::eventFilter(watched, event);
}

// Runs on every show event, after the caller has filled the picker, and redraws because the
// picker's FormShow may change what is listed.
void Tfrm_group::FormShow() {
  picker.FormShow();
  Refill();
}

void Tfrm_group::ShowArrows() {
  QHeaderView* header = ListView1->header();
  // Setting the arrow would otherwise emit sortIndicatorChanged, which is connected to this very
  // method.
  const QSignalBlocker block(header);
  // Direction 0 is ascending and any other value descending: column 0 with direction 1 puts a
  // descending arrow on "Имя".
  header->setSortIndicator(picker.sortColumn, picker.sortDirection == 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void Tfrm_group::Refill() {
  Fill(ListView1, picker.available);
  Fill(ListView2, picker.chosen);
  ShowArrows();
}

void Tfrm_group::SpeedButton1Click() {
  picker.MoveToChosen(SelectedListRows(ListView1), DnTargets().Visible(TDnTargetRank::ServiceRequest));
  Refill();
}

void Tfrm_group::SpeedButton2Click() {
  picker.MoveToAvailable(SelectedListRows(ListView2));
  Refill();
}

void Tfrm_group::SpeedButton3Click() {
  picker.MoveAllToChosen();
  Refill();
}

void Tfrm_group::SpeedButton4Click() {
  picker.MoveAllToAvailable();
  Refill();
}

// The picker decides the new direction and reorders its rows; Refill then shows both the order and
// the arrow.
void Tfrm_group::ListView1ColumnClick(int position) {
  picker.SortByColumn(position);
  Refill();
}

// Row is an index into the available rows, valid for ListView1 because Refill keeps the same
// order. Without a match the current selection stays.
void Tfrm_group::SelectFound(std::optional<size_t> row) {
  if (row) SelectOnlyListRow(ListView1, static_cast<int>(*row));
}

void Tfrm_group::Edit1Change() { SelectFound(picker.Search(AbCp(Edit1->text()))); }

void Tfrm_group::SpeedButton5Click() { SelectFound(picker.FindNext(AbCp(Edit1->text()))); }

// All messages are shown first, whether or not the dialog then closes. Without result.close it
// stays open for another try.
void Tfrm_group::Button3Click() {
  const TGroupPicker::Confirmation result = picker.Confirm();
  for (const std::string& m : result.messages) showMessage(AbQt(m));
  if (result.close) done(kOk);
}

// Starts from an empty picker, so nothing remains of an earlier use of the form. The contacts are
// passed as pointers, and chosen is replaced only after "Сохранить"; with any other result the
// caller's list is unchanged.
bool Tfrm_group::PickGroupMembers(const std::vector<TAddrBook*>& available, std::vector<TAddrBook*>& chosen) {
  picker.Clear();
  for (TAddrBook* a : available) picker.AddAddressee(a);
  for (TAddrBook* a : chosen) picker.AddAddressee(a, true);
  // The form may be used again for another purpose, so both buttons are set on each call and not
  // just once.
  Button1->setEnabled(true);
  Button3->setEnabled(false);
  Refill();
  const int result = runModal();
  if (result != kSave) return false;
  chosen = picker.ChosenAddressees();
  return true;
}
