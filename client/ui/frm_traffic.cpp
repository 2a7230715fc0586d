/*
 * Builds the traffic window and turns the chosen period into a reading of the journal. Opening the
 * window, clicking a radio button or changing a date leads to Fill, which runs ShowDay, ShowMonth
 * or ShowInterval with the window as the view to be filled. The rows come in through AddRow, which
 * stores their kind and image in the cells and has the totals styled from that data. What counts
 * as today is taken from platform::now_seconds.
 */
#include "ui/frm_traffic.h"

#include <QApplication>
#include <QDateEdit>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <ctime>

#include "platform/clock.h"
#include "ui/frm_main.h"
#include "ui/qt_text.h"

namespace {

// Row backgrounds picked by kind: this one for kind 1, the next for kind 2.
const QColor kReceivedTotal(200, 246, 179);
const QColor kSentTotal(246, 179, 200);

// An arrow down (received) or up (sent) in the row's colour.
QIcon Arrow(bool down, const QColor& color) {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(color.darker(140));
  p.setBrush(color);
  QPolygon arrow({QPoint(5, 1), QPoint(11, 1), QPoint(11, 8), QPoint(15, 8), QPoint(8, 15), QPoint(1, 8),
                  QPoint(5, 8)});
  // Mirrors the arrow about y = 8: the tip goes from 15 to 1, the shaft's end from 1 to 15, and
  // the shoulders at 8 stay.
  if (!down)
    for (QPoint& pt : arrow) pt.setY(16 - pt.y());
  p.drawPolygon(arrow);
  return QIcon(pm);
}

// A sheet with a folded corner.
QIcon Sheet() {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setPen(QColor(90, 90, 90));
  p.setBrush(QColor(250, 250, 240));
  p.drawPolygon(QPolygon({QPoint(3, 1), QPoint(10, 1), QPoint(13, 4), QPoint(13, 14), QPoint(3, 14)}));
  p.drawLine(10, 1, 10, 4);
  p.drawLine(10, 4, 13, 4);
  for (int y = 6; y <= 12; y += 2) p.drawLine(5, y, 11, y);
  return QIcon(pm);
}

// The result is in local time, so its date is the user's calendar day.
QDateTime Now() {
  return QDateTime::fromSecsSinceEpoch(platform::now_seconds());
}

// Starts disabled, since the window opens with the day view chosen; RadioButton3Click enables the
// pickers.
QDateEdit* Picker(QWidget* parent) {
  auto* d = new QDateEdit(parent);
  d->setCalendarPopup(true);
  d->setDisplayFormat(u"dd.MM.yyyy"_qs);
  d->setEnabled(false);
  return d;
}

}  // namespace

TfrmTraffic::TfrmTraffic(QWidget* parent) : QDialog(parent) {
  setWindowTitle(u"Трафик"_qs);
  setProperty("helpContext", kHelpContext);
  // AddRow indexes this list by TrafficRow::image, so the order must stay: received, sent,
  // attached file.
  images = {Arrow(true, QColor(70, 160, 60)), Arrow(false, QColor(60, 110, 200)), Sheet()};
  auto* top = new QVBoxLayout(this);

  GroupBox1 = new QGroupBox(u"Показать трафик"_qs, this);
  auto* choice = new QHBoxLayout(GroupBox1);
  RadioButton2 = new QRadioButton(u"За день"_qs, GroupBox1);
  RadioButton1 = new QRadioButton(u"За месяц"_qs, GroupBox1);
  RadioButton3 = new QRadioButton(u"В интервале дат : с"_qs, GroupBox1);
  DateTimePicker1 = Picker(GroupBox1);
  DateTimePicker2 = Picker(GroupBox1);
  RadioButton2->setChecked(true);
  choice->addWidget(RadioButton2);
  choice->addWidget(RadioButton1);
  choice->addWidget(RadioButton3);
  choice->addWidget(DateTimePicker1);
  choice->addWidget(new QLabel(u"по"_qs, GroupBox1));
  choice->addWidget(DateTimePicker2);
  choice->addStretch();
  top->addWidget(GroupBox1);

  ListView1 = new QTableWidget(0, 5, this);
  ListView1->setHorizontalHeaderLabels(
      {u"Дата"_qs, u"Время"_qs, u"Пользователь"_qs, u"Размер"_qs, u"Имя файла"_qs});
  const int widths[] = {150, 100, 100, 100, 150};
  for (int c = 0; c < 5; ++c) ListView1->setColumnWidth(c, widths[c]);
  ListView1->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  ListView1->horizontalHeader()->setHighlightSections(false);
  ListView1->verticalHeader()->hide();
  ListView1->verticalHeader()->setDefaultSectionSize(20);
  ListView1->setShowGrid(true);
  ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView1->setSelectionMode(QAbstractItemView::ExtendedSelection);
  ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListView1->setWordWrap(false);
  ListView1->setIconSize(QSize(16, 16));
  top->addWidget(ListView1, 1);
  resize(696, 480);

  // The clicked signal comes from a click and not from setChecked, so setting a choice in code
  // fills nothing. The dateChanged signal does come from setDate, which is why FormShow has to
  // block it.
  connect(RadioButton2, &QRadioButton::clicked, this, &TfrmTraffic::RadioButton2Click);
  connect(RadioButton1, &QRadioButton::clicked, this, &TfrmTraffic::RadioButton1Click);
  connect(RadioButton3, &QRadioButton::clicked, this, &TfrmTraffic::RadioButton3Click);
  connect(DateTimePicker1, &QDateEdit::dateChanged, this, &TfrmTraffic::DateTimePicker1CloseUp);
  connect(DateTimePicker2, &QDateEdit::dateChanged, this, &TfrmTraffic::DateTimePicker2CloseUp);
}

// A window kept between openings is refilled here when it is shown again.
void TfrmTraffic::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

// Every filling runs under the hourglass with the list's updates held.
template <typename Reader>
void TfrmTraffic::Fill(Reader read) {
  // Override cursors are stacked, so this one needs the matching restore below. The width check
  // further down only ever widens the first column; its cast is needed because QTableView makes
  // sizeHintForColumn protected, while QAbstractItemView has it public.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  ListView1->setUpdatesEnabled(false);
  // With no journal the list is emptied, so that rows of an earlier period do not stay under a new
  // choice.
  if (TTraffic* j = Journal())
    read(*j);
  else
    ClearRows();
  // The totals' titles are read in full.
  if (static_cast<QAbstractItemView*>(ListView1)->sizeHintForColumn(0) > ListView1->columnWidth(0))
    ListView1->resizeColumnToContents(0);
  ListView1->setUpdatesEnabled(true);
  QApplication::restoreOverrideCursor();
  // Lets the waiting repaint happen now. Waiting clicks are delivered too, so another Fill may run
  // inside this call; by then the updates and the cursor are already restored.
  QCoreApplication::processEvents();
}

void TfrmTraffic::FormShow() {
  if (frm_main) {
    // Over the main window.
    const QRect m = frm_main->geometry();
    // Half of the difference in size goes on each side: a window 696 wide over a main window 1000
    // wide at x = 100 lands at 100 + 304 / 2 = 252.
    move(m.x() + (m.width() - width()) / 2, m.y() + (m.height() - height()) / 2);
  }
  const QDate today = Now().date();
  {
    // Setting them is no choice of the user's.
    const QSignalBlocker b1(DateTimePicker1), b2(DateTimePicker2);
    DateTimePicker1->setDate(today);
    DateTimePicker2->setDate(today);
  }
  const int64_t now = platform::now_seconds();
  // The radio choice outlasts closing, so the last view is repeated. An interval starts over as
  // today to today, because both dates have just been reset.
  if (RadioButton2->isChecked())
    Fill([&](TTraffic& j) { j.ShowDay(*this, now); });
  else if (RadioButton1->isChecked())
    Fill([&](TTraffic& j) { j.ShowMonth(*this, now); });
  else
    ShowIntervalView();
}

void TfrmTraffic::RadioButton2Click() {
  DateTimePicker1->setEnabled(false);
  DateTimePicker2->setEnabled(false);
  // Read at the click, so a window left open past midnight shows the new day.
  const int64_t now = platform::now_seconds();
  Fill([&](TTraffic& j) { j.ShowDay(*this, now); });
}

void TfrmTraffic::RadioButton1Click() {
  DateTimePicker1->setEnabled(false);
  DateTimePicker2->setEnabled(false);
  const int64_t now = platform::now_seconds();
  Fill([&](TTraffic& j) { j.ShowMonth(*this, now); });
}

// Enabling the pickers sends no dateChanged, so the interval they already hold is shown
// explicitly.
void TfrmTraffic::RadioButton3Click() {
  DateTimePicker1->setEnabled(true);
  DateTimePicker2->setEnabled(true);
  ShowIntervalView();
}

// Wired to dateChanged, so it runs for a typed date as well as one picked in the calendar, and not
// when the calendar closes on the same date.
void TfrmTraffic::DateTimePicker1CloseUp() { ShowIntervalView(); }
void TfrmTraffic::DateTimePicker2CloseUp() { ShowIntervalView(); }

// Passes the two dates on as year-month-day text, in the order of the pickers and without swapping
// them.
void TfrmTraffic::ShowIntervalView() {
  const std::string first = FromQ(DateTimePicker1->date().toString(u"yyyy-MM-dd"_qs));
  const std::string last = FromQ(DateTimePicker2->date().toString(u"yyyy-MM-dd"_qs));
  Fill([&](TTraffic& j) { j.ShowInterval(*this, first, last); });
}

// Dropping the rows deletes their items but keeps the headings and the column widths.
void TfrmTraffic::ClearRows() { ListView1->setRowCount(0); }

void TfrmTraffic::AddRow(const TrafficRow& row) {
  // The count before the insertion is the index of the new last row, so rows stay in the order
  // they are handed over.
  const int r = ListView1->rowCount();
  ListView1->insertRow(r);
  // The order must match the column headings set in the constructor.
  const std::string* cells[] = {&row.date, &row.time, &row.users, &row.size, &row.name};
  for (int c = 0; c < 5; ++c) {
    // The table takes ownership of the item in setItem.
    auto* item = new QTableWidgetItem(ToQ(*cells[c]));
    item->setData(kKindRole, row.kind);
    ListView1->setItem(r, c, item);
  }
  QTableWidgetItem* caption = ListView1->item(r, 0);
  caption->setData(kImageRole, row.image);
  // An image of -1 means none; the upper check keeps an index beyond the list from being read.
  if (row.image >= 0 && row.image < static_cast<int>(images.size())) caption->setIcon(images[row.image]);
  // Comes after the cells are set, because it styles only items that already exist.
  ListView1CustomDrawItem(r);
}

// Runs once for a row as it is added, not on painting: the colour and the font are stored in the
// items. Kind 0 returns early and keeps the list's default look.
void TfrmTraffic::ListView1CustomDrawItem(int row) {
  QTableWidgetItem* caption = ListView1->item(row, 0);
  if (!caption) return;
  const int kind = caption->data(kKindRole).toInt();
  if (kind != 1 && kind != 2) return;
  // Copied from the list's font, so the totals differ in weight only.
  QFont bold = ListView1->font();
  bold.setBold(true);
  for (int c = 0; c < ListView1->columnCount(); ++c) {
    if (QTableWidgetItem* item = ListView1->item(row, c)) {
      item->setBackground(kind == 1 ? kReceivedTotal : kSentTotal);
      item->setFont(bold);
    }
  }
}
