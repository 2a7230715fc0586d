/*
 * Shows a fixed-width dialog whose middle panel changes with the request kind that is checked. The
 * constructor makes the permanent controls and ends in rgWhatClick, which frees the previous
 * kind's controls, resets the panel and creates what the new kind needs. For kinds 4 and 6,
 * EditChange then keeps the two action buttons off until both edits hold text. Those buttons close
 * the dialog with a result code, after which Edit1Text, Edit2Text, FromDate and ToDate give the
 * values for the kind still checked. In kind 4 the contact picker reaches edit1 through the Target
 * methods.
 */
#include "ui/frm_request.h"

#include <QButtonGroup>
#include <QDateEdit>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

#include "foundation/settings.h"
#include "ui/frm_ab.h"
#include "ui/frm_abadd.h"
#include "ui/frm_group.h"

namespace {
// The position in this table is the radio button's id and the kind number that rgWhatClick,
// DatesAccepted, FromDate and ToDate compare with, so reordering the texts changes what each
// choice does. The constructor's loop repeats the length 7.
const char16_t* const kKinds[7] = {u"Протоколы",
                                   u"Биллинг",
                                   u"Расшифровка биллинга",
                                   u"Проверка сервера",
                                   u"Восстановление сообщения",
                                   u"Запрос на сертификат",
                                   u"Запрос на статус сообщения"};
constexpr int kWidth = 375;
constexpr int kRowHeight = 22;

// The edits' values become "Name: value" lines of the request body.
QString OneLine(QString text) {
  // A line break inside a value would start a new line of the body: "x\r\nName: y" comes out as
  // "xName: y".
  text.remove(u'\r');
  text.remove(u'\n');
  return text;
}

QDateEdit* DatePicker(QWidget* parent) {
  auto* d = new QDateEdit(QDate::currentDate(), parent);
  d->setCalendarPopup(true);
  d->setDisplayFormat(u"dd.MM.yyyy"_qs);
  return d;
}
}  // namespace

TfrmRequest::TfrmRequest(QWidget* owner) : QDialog(owner) {
  setWindowTitle(u"Запросы"_qs);
  setProperty("helpContext", kHelpContext);
  auto* top = new QVBoxLayout(this);
  top->setSizeConstraint(QLayout::SetFixedSize);  // sizes itself to its contents
  top->setContentsMargins(0, 0, 0, 0);
  top->setSpacing(0);

  rgWhat = new QGroupBox(this);
  rgWhat->setToolTip(u"Тип запроса"_qs);
  rgWhat->setFixedWidth(kWidth);
  auto* items = new QVBoxLayout(rgWhat);
  items->setSpacing(2);
  items->setContentsMargins(8, 4, 8, 4);
  rgWhatItems = new QButtonGroup(this);
  for (int i = 0; i < 7; ++i) {
    auto* r = new QRadioButton(QString::fromUtf16(kKinds[i]), rgWhat);
    // The id equals the index, so checkedId() gives the kind directly.
    rgWhatItems->addButton(r, i);
    items->addWidget(r);
  }
  rgWhatItems->button(0)->setChecked(true);
  top->addWidget(rgWhat);

  Panel2 = new QWidget(this);
  // This panel has no layout: its children are placed by coordinates, and rgWhatClick must set the
  // height by hand to fit them.
  Panel2->setFixedSize(kWidth, 30);
  Label1 = new QLabel(u"Дата"_qs, Panel2);
  Label1->setGeometry(8, 6, 36, 18);
  lbFrom = new QLabel(u"с"_qs, Panel2);
  lbFrom->setGeometry(48, 6, 14, 18);
  deFrom = DatePicker(Panel2);
  deFrom->setToolTip(u"Начальная дата запроса"_qs);
  deFrom->setGeometry(64, 4, 120, kRowHeight);
  lbTo = new QLabel(u"по"_qs, Panel2);
  lbTo->setGeometry(192, 6, 20, 18);
  deTo = DatePicker(Panel2);
  deTo->setToolTip(u"Конечная дата запроса"_qs);
  deTo->setGeometry(216, 4, 120, kRowHeight);
  top->addWidget(Panel2);

  Panel1 = new QWidget(this);
  Panel1->setFixedWidth(kWidth);
  auto* buttons = new QHBoxLayout(Panel1);
  btnOk = new QPushButton(u"Подготовить"_qs, Panel1);
  btnOk->setToolTip(u"Подготовить запрос"_qs);
  btnOk->setDefault(true);
  btnSend = new QPushButton(u"Отправить"_qs, Panel1);
  btnSend->setToolTip(u"Подготовить и отправить запрос"_qs);
  BitBtn1 = new QPushButton(u"Закрыть"_qs, Panel1);
  buttons->addWidget(btnOk);
  buttons->addWidget(btnSend);
  buttons->addStretch();
  buttons->addWidget(BitBtn1);
  top->addWidget(Panel1);

  showMessage = [this](const QString& text) { QMessageBox::warning(this, windowTitle(), text); };
  // The global is read once, here; a picker created later has to be assigned to the member.
  picker = frm_group;
  connect(rgWhatItems, &QButtonGroup::idClicked, this, [this] { rgWhatClick(); });
  connect(btnOk, &QPushButton::clicked, this, &TfrmRequest::btnOkClick);
  connect(btnSend, &QPushButton::clicked, this, &TfrmRequest::btnSendClick);
  connect(BitBtn1, &QPushButton::clicked, this, &TfrmRequest::BitBtn1Click);
  DnTargets().Register(this, TDnTargetRank::ServiceRequest);
  // Checking button 0 above emits no idClicked, so the first kind's state is set up by this direct
  // call.
  rgWhatClick();
}

// The registry was given this object's address, so the entry has to go before the object does.
TfrmRequest::~TfrmRequest() { DnTargets().Unregister(this); }

int TfrmRequest::ItemIndex() const { return rgWhatItems->checkedId(); }

// An index without a button leaves the choice as it was. setChecked does not emit idClicked, so
// the caller must run rgWhatClick itself to bring the panel into line.
void TfrmRequest::SetItemIndex(int index) {
  if (QAbstractButton* b = rgWhatItems->button(index)) b->setChecked(true);
}

void TfrmRequest::FreeDynamic() {
  // Each control is taken back from the panel and freed.
  auto drop = [](QWidget* w) {
    if (!w) return;
    w->setParent(nullptr);
    std::unique_ptr<QWidget> gone(w);
  };
  for (QWidget* w : std::initializer_list<QWidget*>{edit1, edit2, dateFrom, dateTo, pickButton}) drop(w);
  for (QLabel* l : labels) drop(l);
  // EditChange, the value readers and the Target methods test these pointers to learn whether the
  // kind has the control, so none may be left dangling.
  edit1 = edit2 = nullptr;
  dateFrom = dateTo = nullptr;
  pickButton = nullptr;
  labels.clear();
}

// The validator stops typed or pasted line breaks, but QLineEdit does not apply it to setText;
// callers that set text pass it through OneLine first. The textChanged signal comes for both, so
// EditChange runs either way.
QLineEdit* TfrmRequest::MakeEdit(int left, int top, int width) {
  auto* e = new QLineEdit(Panel2);
  e->setGeometry(left, top, width, kRowHeight);
  e->setValidator(new QRegularExpressionValidator(QRegularExpression(u"[^\\r\\n]*"_qs), e));
  connect(e, &QLineEdit::textChanged, this, &TfrmRequest::EditChange);
  // A child added to a panel that is already on screen stays hidden until it is shown.
  e->show();
  return e;
}

QLabel* TfrmRequest::MakeLabel(const QString& text, int top, bool bold) {
  auto* l = new QLabel(text, Panel2);
  if (bold) {
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
  }
  l->move(4, top);
  // Measured after the font is set, since bold text is wider.
  l->adjustSize();
  l->show();
  labels.push_back(l);
  return l;
}

QDateEdit* TfrmRequest::MakeDate(int left, int top, int width) {
  QDateEdit* d = DatePicker(Panel2);
  d->setGeometry(left, top, width, kRowHeight);
  d->show();
  return d;
}

// Starts from a common state, both buttons on and height 30, and the switch states just the
// differences. Kinds 0 to 3 need none: 0 shows one date, 1 and 2 show a range, 3 shows no date.
// Running it again for the same kind discards what was typed.
void TfrmRequest::rgWhatClick() {
  FreeDynamic();
  btnOk->setEnabled(true);
  btnSend->setEnabled(true);
  Panel2->setFixedHeight(30);
  const int kind = ItemIndex();
  const bool range = kind == 1 || kind == 2;
  Label1->setVisible(kind <= 2);
  deFrom->setVisible(kind <= 2);
  lbFrom->setVisible(range);
  lbTo->setVisible(range);
  deTo->setVisible(range);
  switch (kind) {
    case 4:
      btnOk->setEnabled(false);
      btnSend->setEnabled(false);
      Panel2->setFixedHeight(135);
      edit1 = MakeEdit(150, 4, 150);
      edit2 = MakeEdit(150, 28, 150);
      MakeLabel(u"От кого (DN или *)"_qs, 6);
      MakeLabel(u"Имя файла (или маска)"_qs, 30);
      MakeLabel(u"Период получения сообщения сервером"_qs, 54, true);
      MakeLabel(u"Дата с"_qs, 78);
      MakeLabel(u"Дата по"_qs, 102);
      dateFrom = MakeDate(150, 76, 150);
      dateTo = MakeDate(150, 100, 150);
      pickButton = new QToolButton(Panel2);
      pickButton->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
      pickButton->setToolTip(u"Адресная книга"_qs);
      pickButton->setGeometry(300, 4, kRowHeight, kRowHeight);
      connect(pickButton, &QToolButton::clicked, this, &TfrmRequest::PickSenderClick);
      pickButton->show();
      break;
    // No edits exist here, so EditChange is not triggered and this kind can be sent but not just
    // prepared.
    case 5:
      btnOk->setEnabled(false);
      break;
    case 6:
      btnOk->setEnabled(false);
      btnSend->setEnabled(false);
      Panel2->setFixedHeight(95);
      edit1 = MakeEdit(130, 4, 230);
      // Without PReg the name is empty, and an empty name keeps both buttons off.
      edit1->setText(OneLine(AbQt(PReg ? PReg->LastClientDN : std::string())));
      edit1->setEnabled(false);
      edit2 = MakeEdit(130, 28, 230);
      MakeLabel(u"От кого (DN)"_qs, 6);
      MakeLabel(u"Референс (32 символа)"_qs, 30);
      MakeLabel(u"Дата отправки"_qs, 54);
      dateFrom = MakeDate(130, 54, 230);
      break;
    default:
      break;
  }
  // Setting the own name above ran the change handler before the second
  // edit existed; the buttons start off either way.
  if (kind == 6) EditChange();
}

void TfrmRequest::EditChange() {
  btnOk->setEnabled(false);
  btnSend->setEnabled(false);
  if (edit1 && edit2 && !edit1->text().isEmpty() && !edit2->text().isEmpty()) {
    btnOk->setEnabled(true);
    btnSend->setEnabled(true);
  }
}

// Equal dates pass: 2 December to 2 December is accepted, while 2 December to 1 December shows the
// message and returns false.
bool TfrmRequest::CheckDates(const QDate& start, const QDate& end) {
  if (start > end) {
    showMessage(u"Ошибка выбора даты: начальная больше конечной"_qs);
    return false;
  }
  return true;
}

// For kinds other than 1 and 2 deTo is hidden and may hold an old date, so it is not compared.
bool TfrmRequest::DatesAccepted() {
  const int kind = ItemIndex();
  return (kind != 1 && kind != 2) || CheckDates(deFrom->date(), deTo->date());
}

// A refused range leaves the dialog open with its values, so the user can correct the dates.
void TfrmRequest::btnOkClick() {
  if (DatesAccepted()) done(kPrepare);
}

void TfrmRequest::btnSendClick() {
  if (DatesAccepted()) done(kSend);
}

// Offers the whole address book as possible senders. The modal result is not used, because the
// choice arrives through TargetClear and TargetAdd.
void TfrmRequest::PickSenderClick() {
  if (!picker || !addressBook) return;
  // The picker is shared with other forms, so the list left by the last use is dropped first.
  picker->picker.Clear();
  addressBook->LoadAB();
  // Raw pointers are handed over; the book keeps ownership of its entries.
  for (auto& a : addressBook->book.addressees) picker->picker.AddAddressee(a.get());
  picker->Button1->setEnabled(false);
  picker->SpeedButton3->setEnabled(false);
  picker->SpeedButton4->setEnabled(false);
  picker->Button3->setEnabled(true);
  picker->Refill();
  picker->runModal();
  // Given back for the next form that opens the same picker.
  picker->SpeedButton3->setEnabled(true);
  picker->SpeedButton4->setEnabled(true);
}

std::string TfrmRequest::Edit1Text() const { return edit1 ? AbCp(edit1->text()) : std::string(); }
std::string TfrmRequest::Edit2Text() const { return edit2 ? AbCp(edit2->text()) : std::string(); }

// Kinds 4 and 6 have a date edit of their own; the rest read deFrom, even when it is hidden. The
// null test covers the time between SetItemIndex and rgWhatClick, when the kind is new but its
// controls do not exist yet.
QDate TfrmRequest::FromDate() const {
  const int kind = ItemIndex();
  return kind == 4 || kind == 6 ? (dateFrom ? dateFrom->date() : QDate()) : deFrom->date();
}

// An invalid QDate means that the kind has no end date.
QDate TfrmRequest::ToDate() const {
  const int kind = ItemIndex();
  if (kind == 4) return dateTo ? dateTo->date() : QDate();
  return kind == 1 || kind == 2 ? deTo->date() : QDate();
}

bool TfrmRequest::TargetHolds(const std::string& dn) const { return edit1 && AbCp(edit1->text()) == dn; }

// Replaces the text instead of appending, so the last name added wins. Kinds without edits ignore
// the call.
void TfrmRequest::TargetAdd(const std::string& dn) {
  if (edit1) edit1->setText(OneLine(AbQt(dn)));
}

void TfrmRequest::TargetClear() {
  if (edit1) edit1->clear();
}
