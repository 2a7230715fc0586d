/*
 * Serves mail records, home-page rows or folder summaries to a Qt item view as one flat table. One
 * of the Show methods picks the source and keeps a plain pointer to it, but tells the view
 * nothing, so SetItemCount has to follow before the view learns of the change. For each cell the
 * view calls data, which maps the column to its tag, builds the texts of the whole row once and
 * picks one by that tag. Row texts stay in a one-row cache that has to be dropped whenever the
 * source, the options or the rows change. The file and envelope icons are painted in code on first
 * request.
 */
#include "ui/message_list_model.h"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyle>
#include <array>

#include "ui/qt_text.h"

namespace {

// The subject of a delivery confirmation kept in Sent.
constexpr char kStoredConfirmation[] = "#confirmation#";

// Red sits in the lowest byte and blue in the third: 0x00FF8040 gives red 64, green 128, blue 255.
QColor ToColor(TColor c) {
  return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

// A sheet of paper with a coloured band and a short label: the file icons.
QPixmap FilePixmap(int size, const QColor& band, const QString& label) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;
  QPainterPath sheet;
  sheet.moveTo(s * 0.18, s * 0.04);
  sheet.lineTo(s * 0.62, s * 0.04);
  sheet.lineTo(s * 0.84, s * 0.26);
  sheet.lineTo(s * 0.84, s * 0.96);
  sheet.lineTo(s * 0.18, s * 0.96);
  sheet.closeSubpath();
  p.setPen(QPen(QColor(90, 90, 90), 1));
  p.setBrush(Qt::white);
  p.drawPath(sheet);
  p.fillRect(QRectF(s * 0.18, s * 0.56, s * 0.66, s * 0.3), band);
  // At 16 pixels the label would be 3 pixels high and unreadable, so only the band is drawn; at 32
  // it is 7 pixels high.
  if (size >= 24 && !label.isEmpty()) {
    QFont f = QApplication::font();
    f.setPixelSize(static_cast<int>(s * 0.22));
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(s * 0.18, s * 0.56, s * 0.66, s * 0.3), Qt::AlignCenter, label);
  }
  return pm;
}

// An envelope, closed while unread, open once read, with the replied
// (arrow back) or forwarded (arrow on) mark.
QPixmap EnvelopePixmap(int size, bool read, int mark) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;
  const QRectF body(s * 0.06, s * 0.3, s * 0.88, s * 0.56);
  p.setPen(QPen(QColor(70, 70, 70), 1));
  p.setBrush(read ? QColor(250, 250, 240) : QColor(255, 226, 120));
  // The raised flap goes down first, so that the body drawn next covers its base line.
  if (read) {
    QPolygonF flap({QPointF(body.left(), body.top()), QPointF(s * 0.5, s * 0.08), QPointF(body.right(), body.top())});
    p.drawPolygon(flap);
  }
  p.drawRect(body);
  p.drawLine(body.topLeft(), QPointF(s * 0.5, body.top() + body.height() * 0.55));
  p.drawLine(body.topRight(), QPointF(s * 0.5, body.top() + body.height() * 0.55));
  // Mark 1 draws a green arrow pointing left, any other nonzero mark a blue one pointing right.
  // The sign of dx turns the arrow head back towards the tail.
  if (mark != 0) {
    p.setPen(QPen(mark == 1 ? QColor(0, 110, 0) : QColor(0, 60, 170), std::max(1.5, s / 10)));
    const qreal y = s * 0.9;
    const QPointF from(mark == 1 ? s * 0.95 : s * 0.45, y), to(mark == 1 ? s * 0.45 : s * 0.95, y);
    p.drawLine(from, to);
    const qreal dx = mark == 1 ? s * 0.15 : -s * 0.15;
    p.drawLine(to, QPointF(to.x() + dx, y - s * 0.1));
    p.drawLine(to, QPointF(to.x() + dx, y + s * 0.1));
  }
  return pm;
}

QIcon MakeItemIcon(int index) {
  struct FileKind {
    QColor band;
    const char16_t* label;
  };
  // The position in this table is the icon index callers pass in, so reordering or inserting
  // entries changes which icon a row gets. An empty label leaves a plain band.
  static const std::array<FileKind, 14> kFiles = {{
      {QColor(0, 102, 204), u"HTM"},  {QColor(120, 120, 120), u"EXE"}, {QColor(150, 100, 0), u"HLP"},
      {QColor(200, 30, 30), u"PDF"},  {QColor(120, 60, 150), u"ZIP"},  {QColor(80, 80, 160), u"REG"},
      {QColor(90, 90, 90), u"TXT"},   {QColor(170, 170, 170), u""},    {QColor(30, 130, 60), u"XLS"},
      {QColor(40, 80, 180), u"DOC"},  {QColor(210, 120, 0), u"IMG"},   {QColor(0, 130, 130), u"H"},
      {QColor(0, 100, 100), u"C"},    {QColor(170, 40, 110), u"CMS"},
  }};
  QIcon icon;
  // Both sizes go into one QIcon and Qt picks the fitting one. An index that belongs to neither
  // range adds nothing, and the icon stays null.
  for (int size : {16, 32}) {
    if (index >= 0 && index < static_cast<int>(kFiles.size())) {
      const FileKind& f = kFiles[static_cast<size_t>(index)];
      icon.addPixmap(FilePixmap(size, f.band, QString::fromUtf16(f.label)));
    } else if (index >= kFirstMessageImage && index < kImageCount) {
      // The parity gives read or unread and the half gives the mark: k = 3 is read and replied, k
      // = 4 is unread and forwarded.
      const int k = index - kFirstMessageImage;  // 0..5: unread, read; none, replied, forwarded
      icon.addPixmap(EnvelopePixmap(size, k % 2 == 1, k / 2 == 0 ? 0 : k / 2 == 1 ? 1 : 2));
    }
  }
  return icon;
}

}  // namespace

QIcon TListImages::Item(int index) {
  // The array starts with null icons and each is painted on first use, because pixmaps need a
  // running QApplication.
  static std::array<QIcon, kImageCount> icons;
  if (index < 0 || index >= kImageCount) return {};
  QIcon& icon = icons[static_cast<size_t>(index)];
  if (icon.isNull()) icon = MakeItemIcon(index);
  return icon;
}

// The index is ignored: every folder gets the directory icon of the current style.
QIcon TListImages::Folder(int) { return QApplication::style()->standardIcon(QStyle::SP_DirIcon); }

TMessageListModel::TMessageListModel(QObject* parent) : QAbstractTableModel(parent) {}

// The folder is borrowed and read again on every call, so it must outlive its use here. A null
// folder leaves the model without a source.
void TMessageListModel::ShowRecords(TVectorTreeStruct* folder) {
  source_ = folder ? Source::Records : Source::None;
  folder_ = folder;
  cached_row_ = -1;
}

// Here the rows decide whether there is a source; the folder only supplies context and may be
// null.
void TMessageListModel::ShowHome(const THomeList* rows, TVectorTreeStruct* folder) {
  source_ = rows ? Source::Home : Source::None;
  home_ = rows;
  folder_ = folder;
  cached_row_ = -1;
}

void TMessageListModel::ShowSummary(const std::vector<std::unique_ptr<TLVFolder>>* rows, TVectorTreeStruct* folder) {
  source_ = rows ? Source::Summary : Source::None;
  summary_ = rows;
  folder_ = folder;
  cached_row_ = -1;
}

void TMessageListModel::ShowNothing(TVectorTreeStruct* folder) {
  source_ = Source::None;
  folder_ = folder;
  cached_row_ = -1;
}

void TMessageListModel::SetItemCount(int count) {
  // Rows are inserted or removed, never reset: a reset would also reset the
  // header's sections, and with them the user's column order and widths.
  count = std::max(0, count);
  cached_row_ = -1;
  // Going from 3 rows to 5 inserts rows 3 and 4, then reports rows 0 to 2 as changed, since after
  // a switch of source the kept rows may show other items.
  if (count > count_) {
    beginInsertRows(QModelIndex(), count_, count - 1);
    const int kept = count_;
    count_ = count;
    endInsertRows();
    if (kept > 0 && ColumnCount() > 0) emit dataChanged(index(0, 0), index(kept - 1, ColumnCount() - 1));
  } else if (count < count_) {
    beginRemoveRows(QModelIndex(), count, count_ - 1);
    count_ = count;
    endRemoveRows();
    if (count > 0 && ColumnCount() > 0) emit dataChanged(index(0, 0), index(count - 1, ColumnCount() - 1));
  } else {
    RepaintAll();
  }
  emit ItemCountChanged();
}

// Columns are only appended. The tag in a column, not its position, selects the text from a row's
// cells.
void TMessageListModel::AddColumn(const TListColumn& column) {
  const int at = ColumnCount();
  beginInsertColumns(QModelIndex(), at, at);
  columns_.push_back(column);
  cached_row_ = -1;
  endInsertColumns();
}

void TMessageListModel::ClearColumns() {
  if (columns_.empty()) return;
  beginRemoveColumns(QModelIndex(), 0, ColumnCount() - 1);
  columns_.clear();
  endRemoveColumns();
}

int TMessageListModel::ColumnOfTag(int tag) const {
  for (int i = 0; i < ColumnCount(); ++i)
    if (columns_[static_cast<size_t>(i)].tag == tag) return i;
  return -1;
}

// This drops the cached texts but does not notify the view; RepaintAll makes it read the cells
// again.
void TMessageListModel::SetOptions(int size_view, bool read_head, bool show_c) {
  size_view_ = size_view;
  read_head_ = read_head;
  show_c_ = show_c;
  cached_row_ = -1;
}

// The row is checked against both the announced count and the real list, because the list can
// shrink before SetItemCount is called. In that gap the result is null and the row shows blank.
TRecord* TMessageListModel::RecordAt(int row) const {
  if (source_ != Source::Records || !folder_ || row < 0 || row >= count_) return nullptr;
  if (static_cast<size_t>(row) >= folder_->messages.size()) return nullptr;
  return folder_->messages[static_cast<size_t>(row)].get();
}

THomeTbl* TMessageListModel::HomeRowAt(int row) const {
  if (source_ != Source::Home || !home_ || row < 0 || row >= count_) return nullptr;
  if (static_cast<size_t>(row) >= home_->size()) return nullptr;
  return (*home_)[static_cast<size_t>(row)].get();
}

// The returned reference points into the cache, so a call for another row overwrites what it
// refers to. A row with no item yields an empty list, which is cached too. After a record is
// edited in place, RepaintAll is needed or the old texts remain.
const std::vector<std::string>& TMessageListModel::Cells(int row) const {
  if (row == cached_row_) return cached_cells_;
  std::vector<std::string> cells;
  if (TRecord* r = RecordAt(row)) {
    const TListKind kind = ListKindOf(folder_->treeid, folder_->imgid);
    // A stored delivery confirmation in Sent is shown only while ShowC is on.
    if (kind != TListKind::Sent || show_c_ || r->subject != kStoredConfirmation)
      cells = RecordCells(*r, kind, size_view_);
  } else if (THomeTbl* h = HomeRowAt(row)) {
    cells = HomeRowCells(*h, read_head_, size_view_);
  } else if (source_ == Source::Summary && summary_ && row >= 0 && row < count_ &&
             static_cast<size_t>(row) < summary_->size()) {
    cells = SummaryCells(*(*summary_)[static_cast<size_t>(row)]);
  }
  cached_row_ = row;
  cached_cells_ = std::move(cells);
  return cached_cells_;
}

const std::string& TMessageListModel::CellAt(int row, int tag) const {
  // A static string, so that the reference returned for a tag outside the row's cells stays valid.
  static const std::string empty;
  const std::vector<std::string>& cells = Cells(row);
  return tag >= 0 && static_cast<size_t>(tag) < cells.size() ? cells[static_cast<size_t>(tag)] : empty;
}

// Returns a copy, which outlives the next change of the row cache, unlike the reference from
// CellAt.
std::string TMessageListModel::CellText(int row, int tag) const { return CellAt(row, tag); }

TLookContext TMessageListModel::Context() const {
  TLookContext c;
  if (folder_) {
    c.treeid = folder_->treeid;
    c.imgid = folder_->imgid;
    c.treestate = folder_->treestate;
    c.folderName = folder_->name;
  }
  return c;
}

// The text passed in usually refers to the row cache, so nothing here may fetch another row's
// cells. Home rows get the default look.
TCellLook TMessageListModel::Look(int row, int tag, const std::string& text) const {
  if (TRecord* r = RecordAt(row)) return RecordLook(*r, Context(), tag == 0 ? -1 : tag, text);
  if (source_ == Source::Summary && summary_ && row >= 0 && static_cast<size_t>(row) < summary_->size())
    return SummaryLook(*(*summary_)[static_cast<size_t>(row)]);
  return {};
}

void TMessageListModel::RepaintAll() {
  cached_row_ = -1;
  if (count_ > 0 && ColumnCount() > 0) emit dataChanged(index(0, 0), index(count_ - 1, ColumnCount() - 1));
}

int TMessageListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count_; }

int TMessageListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : ColumnCount();
}

QVariant TMessageListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= count_) return {};
  const int row = index.row();
  // A column that has not been added falls back to its own number as the tag.
  const int tag = index.column() < ColumnCount() ? Column(index.column()).tag : index.column();
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
      return ToQ(CellAt(row, tag));
    case Qt::DecorationRole:
      // This is the model's column 0, so the icon travels with that column when the user drags it
      // elsewhere in the header.
      if (index.column() != 0) return {};
      if (TRecord* r = RecordAt(row)) return TListImages::Item(MessageImage(*r));
      if (THomeTbl* h = HomeRowAt(row)) return TListImages::Item(FileIconIndex(h->name));
      if (source_ == Source::Summary && summary_ && static_cast<size_t>(row) < summary_->size())
        return TListImages::Folder(static_cast<int>((*summary_)[static_cast<size_t>(row)]->imageIndex));
      return {};
    case Qt::FontRole: {
      const TCellLook look = Look(row, tag, CellAt(row, tag));
      // An empty value leaves the font to the view; only bold cells override it.
      if (!look.bold) return {};
      QFont f;
      f.setBold(true);
      return f;
    }
    case Qt::ForegroundRole: {
      // Home and summary rows return no text colour and so keep the view's palette.
      if (source_ != Source::Records) return {};
      const TCellLook look = Look(row, tag, CellAt(row, tag));
      return QColor(ToColor(look.text));
    }
    case Qt::BackgroundRole: {
      const TCellLook look = Look(row, tag, CellAt(row, tag));
      return look.background ? QVariant(QColor(ToColor(*look.background))) : QVariant();
    }
    // The item's address travels as an integer, without its type: the receiver must know whether
    // records or home rows are shown before casting it back, and use it only while the item
    // exists. Summary rows give no address.
    case kItemDataRole:
      if (TRecord* r = RecordAt(row)) return QVariant::fromValue(reinterpret_cast<quintptr>(r));
      if (THomeTbl* h = HomeRowAt(row)) return QVariant::fromValue(reinterpret_cast<quintptr>(h));
      return {};
    // Nesting is shown through this depth alone, as the table itself is flat; rows of other
    // sources report 0.
    case kIndentRole:
      if (source_ == Source::Summary && summary_ && static_cast<size_t>(row) < summary_->size())
        return static_cast<int>((*summary_)[static_cast<size_t>(row)]->depth);
      return 0;
    default:
      return {};
  }
}

QVariant TMessageListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount()) return {};
  if (role == Qt::DisplayRole) return ToQ(Column(section).caption);
  return {};
}

Qt::ItemFlags TMessageListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}
