/*
 * Puts one model and one selection behind two stacked views, so a change of style only changes
 * which view shows. Rows arrive as a bare count: setting it resets the model, and the selection
 * and focus are read before and put back after. Stored layouts and the sort arrow name columns by
 * tag, while Qt's header calls take sections; moving a column changes only its visual position.
 * Columns must therefore exist before a layout or an arrow is applied. Key presses and context
 * menu requests of both views leave as signals, and a key's receiver can keep it from the view.
 */
#include "ui/message_list_view.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOption>
#include <QStyledItemDelegate>
#include <algorithm>

#include "ui/qt_text.h"

namespace {

// Summary rows are indented by their depth below the summarised folder.
class TIndentDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const int depth = index.column() == 0 ? index.data(TMessageListModel::kIndentRole).toInt() : 0;
    if (depth <= 0) {
      QStyledItemDelegate::paint(painter, option, index);
      return;
    }
    QStyleOptionViewItem shifted = option;
    // Moves only the left edge, 16 pixels per level, and by no more than the cell's width: depth 3
    // in a 40 pixel cell gives min(48, 40) = 40, an empty rectangle rather than a negative width.
    shifted.rect.adjust(std::min(depth * 16, option.rect.width()), 0, 0, 0);
    QStyledItemDelegate::paint(painter, shifted, index);
  }
};

// The header's sort arrow points up while the list is sorted ascending and
// down while descending; Qt's own styles draw it the other way round.
class THeaderArrowStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  // Swaps the direction in a copy, since the option is const; other primitives, and an arrow
  // without header options, are drawn unchanged.
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    if (element == PE_IndicatorHeaderArrow) {
      if (const auto* header = qstyleoption_cast<const QStyleOptionHeader*>(option)) {
        QStyleOptionHeader flipped = *header;
        if (header->sortIndicator == QStyleOptionHeader::SortUp)
          flipped.sortIndicator = QStyleOptionHeader::SortDown;
        else if (header->sortIndicator == QStyleOptionHeader::SortDown)
          flipped.sortIndicator = QStyleOptionHeader::SortUp;
        QProxyStyle::drawPrimitive(element, &flipped, painter, widget);
        return;
      }
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
  }
};

}  // namespace

TMessageListView::TMessageListView(QWidget* parent) : QStackedWidget(parent) {
  model_ = new TMessageListModel(this);
  report_ = new QTreeView(this);
  report_->setObjectName(QStringLiteral("lvDataReport"));
  report_->setModel(model_);
  report_->setRootIsDecorated(false);
  report_->setItemsExpandable(false);
  report_->setUniformRowHeights(true);
  report_->setAllColumnsShowFocus(true);
  report_->setSelectionBehavior(QAbstractItemView::SelectRows);
  report_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  report_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  report_->setContextMenuPolicy(Qt::CustomContextMenu);
  // The view does not own its delegate, so the parent given here is what deletes it.
  report_->setItemDelegate(new TIndentDelegate(report_));
  report_->setIconSize(QSize(16, 16));
  QHeaderView* header = report_->header();
  header->setSectionsMovable(true);
  header->setSectionsClickable(true);
  header->setStretchLastSection(false);
  header->setSortIndicatorShown(false);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  auto* arrows = new THeaderArrowStyle();
  // setStyle does not take ownership either; the header as parent frees the style.
  arrows->setParent(header);
  header->setStyle(arrows);

  icons_ = new QListView(this);
  icons_->setObjectName(QStringLiteral("lvDataIcons"));
  icons_->setModel(model_);
  // Both views must already have the same model, because a selection model belongs to one model.
  // Calling setModel on either view later would give it a selection of its own again.
  icons_->setSelectionModel(report_->selectionModel());
  icons_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  icons_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  icons_->setContextMenuPolicy(Qt::CustomContextMenu);
  icons_->setUniformItemSizes(true);
  icons_->setResizeMode(QListView::Adjust);
  icons_->setMovement(QListView::Static);

  addWidget(report_);
  addWidget(icons_);
  setCurrentWidget(report_);
  for (QAbstractItemView* v : {static_cast<QAbstractItemView*>(report_), static_cast<QAbstractItemView*>(icons_)}) {
    v->installEventFilter(this);
    // The point comes in the viewport's coordinates, so each view's own viewport maps it.
    connect(v, &QWidget::customContextMenuRequested, this,
            [this, v](const QPoint& at) { emit ContextPopup(v->viewport()->mapToGlobal(at)); });
  }
  // One connection serves both views, as they share this selection model.
  connect(report_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { emit Changed(); });
  // A model reset clears the selection without emitting selectionChanged, so a new item count is
  // announced separately.
  connect(model_, &TMessageListModel::ItemCountChanged, this, [this] { emit Changed(); });
}

QHeaderView* TMessageListView::Header() const { return report_->header(); }

QItemSelectionModel* TMessageListView::Selection() const { return report_->selectionModel(); }

void TMessageListView::SetViewStyle(Style style) {
  style_ = style;
  if (style == Style::Report) {
    setCurrentWidget(report_);
    return;
  }
  icons_->setViewMode(style == Style::Icon ? QListView::IconMode : QListView::ListMode);
  icons_->setIconSize(style == Style::Icon ? QSize(32, 32) : QSize(16, 16));
  // A list fills downwards and wraps into the next column; both icon styles fill across and wrap
  // into the next line.
  icons_->setFlow(style == Style::List ? QListView::TopToBottom : QListView::LeftToRight);
  icons_->setWrapping(true);
  icons_->setWordWrap(style == Style::Icon);
  // The invalid size turns the grid off for the list, whose items then take their own size with a
  // spacing of 2.
  icons_->setGridSize(style == Style::Icon ? QSize(96, 64) : style == Style::SmallIcon ? QSize(160, 20) : QSize());
  icons_->setSpacing(style == Style::List ? 2 : 0);
  icons_->setModelColumn(0);
  setCurrentWidget(icons_);
}

QAbstractItemView* TMessageListView::Current() const {
  return style_ == Style::Report ? static_cast<QAbstractItemView*>(report_) : static_cast<QAbstractItemView*>(icons_);
}

// selectedRows returns only rows selected in every column, which is why selections made here carry
// the Rows flag. Its order follows the selection ranges, hence the sort.
std::vector<int> TMessageListView::SelectedRows() const {
  std::vector<int> rows;
  for (const QModelIndex& i : Selection()->selectedRows(0)) rows.push_back(i.row());
  std::sort(rows.begin(), rows.end());
  return rows;
}

int TMessageListView::SelectedCount() const { return static_cast<int>(Selection()->selectedRows(0).size()); }

// The current row is separate from the selection and need not be selected.
int TMessageListView::FocusedRow() const {
  const QModelIndex i = Selection()->currentIndex();
  return i.isValid() ? i.row() : -1;
}

void TMessageListView::SelectAll() {
  // Without rows the last index below would be row -1, which is invalid.
  if (model_->rowCount() == 0) return;
  Selection()->select(QItemSelection(model_->index(0, 0), model_->index(model_->rowCount() - 1, 0)),
                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TMessageListView::ClearSelection() { Selection()->clearSelection(); }

// A row out of range leaves selection and focus as they were.
void TMessageListView::SelectRow(int row) {
  if (row < 0 || row >= model_->rowCount()) return;
  Selection()->setCurrentIndex(model_->index(row, 0),
                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TMessageListView::SetHeadersVisible(bool visible) { report_->setHeaderHidden(!visible); }

void TMessageListView::FocusList() { Current()->setFocus(); }

bool TMessageListView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && (watched == report_ || watched == icons_)) {
    auto* key = static_cast<QKeyEvent*>(event);
    bool handled = false;
    // The flag is a local that is read right after the emit, so a receiver must be connected
    // directly, not queued. If none sets it, the view handles the key as usual.
    emit KeyDown(key->key(), key->modifiers(), &handled);
    if (handled) return true;
  }
  return QStackedWidget::eventFilter(watched, event);
}

// Both are read first because the reset in SetItemCount drops them. With rows 1 and 4 selected,
// focus on 4 and a new count of 3, row 1 is selected again and no row has the focus.
void TMessageListView::SetRowCount(int count, int size_view, bool read_head, bool show_c) {
  const std::vector<int> rows = SelectedRows();
  const int focused = FocusedRow();
  model_->SetOptions(size_view, read_head, show_c);
  model_->SetItemCount(count);
  QItemSelection keep;
  for (int row : rows)
    if (row < count) keep.select(model_->index(row, 0), model_->index(row, 0));
  // NoUpdate moves the focus without selecting the row, which may not have been selected before.
  if (focused >= 0 && focused < count) Selection()->setCurrentIndex(model_->index(focused, 0), QItemSelectionModel::NoUpdate);
  if (!keep.isEmpty()) Selection()->select(keep, QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// Appends to the columns already there; clearing them is up to the caller.
void TMessageListView::AddFolderColumns(const TVectorTreeStruct& folder) {
  for (const TListColumn& c : ShowContColumns(folder.treeid, folder.imgid)) AddColumn(c.caption, c.width, c.tag);
}

// Walks the visual positions, so the result can be stored and given back to ApplyColumnLayout.
std::vector<int> TMessageListView::ColumnOrder() const {
  std::vector<int> order;
  for (int p = 0; p < model_->ColumnCount(); ++p) order.push_back(model_->Column(Header()->logicalIndex(p)).tag);
  return order;
}

// The position in the result is the tag, and only tags below the column count are reported.
std::vector<int> TMessageListView::ColumnWidths() const {
  std::vector<int> widths;
  for (int t = 0; t < model_->ColumnCount(); ++t) {
    const int column = model_->ColumnOfTag(t);
    widths.push_back(column >= 0 ? Header()->sectionSize(column) : 0);
  }
  return widths;
}

// Fills the positions from the left, starting from the order now shown. With columns 0 1 2 3 and
// order {2, 0}, tag 2 moves to the front, giving 2 0 1 3; tag 0 is then already in place. Tags not
// listed follow in their previous order, and an unknown tag leaves its position as it is.
void TMessageListView::ApplyColumnLayout(const std::vector<int>& order, const std::vector<int>& widths) {
  QHeaderView* header = Header();
  const int count = model_->ColumnCount();
  for (size_t i = 0; i < order.size() && static_cast<int>(i) < count; ++i) {
    const int logical = model_->ColumnOfTag(order[i]);
    if (logical < 0) continue;
    // Looked up anew each time, since every move shifts the sections in between.
    const int from = header->visualIndex(logical);
    if (from != static_cast<int>(i)) header->moveSection(from, static_cast<int>(i));
  }
  if (!widths.empty())
    for (int p = 0; p < count; ++p) {
      const int logical = header->logicalIndex(p);
      const int tag = model_->Column(logical).tag;
      // Widths are indexed by tag, not by position: with four widths, tag 5 has none stored and
      // takes the fallback.
      const bool stored = tag >= 0 && static_cast<size_t>(tag) < widths.size();
      // A column without a stored width shows its caption whole.
      header->resizeSection(logical, stored ? widths[static_cast<size_t>(tag)]
                                            : std::max(100, CaptionWidth(model_->Column(logical).caption)));
    }
}

// Any non-zero value means descending. This sets the arrow only and does not sort the rows.
void TMessageListView::ShowSortArrow(int tag, int descending) {
  // Header section i is the column with tag i, whatever order it shows in.
  if (tag < 0 || tag >= model_->ColumnCount()) {
    Header()->setSortIndicatorShown(false);
    return;
  }
  Header()->setSortIndicatorShown(true);
  Header()->setSortIndicator(tag, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

// ---- IListColumns ----

int TMessageListView::ColumnCount() const { return model_->ColumnCount(); }

// The column is the model's index, not the visual position. The model does not check it, so the
// range is tested here; the 0 for a bad index is also a valid tag.
int TMessageListView::ColumnTag(int column) const {
  return column >= 0 && column < ColumnCount() ? model_->Column(column).tag : 0;
}

std::string TMessageListView::ColumnCaption(int column) const {
  return column >= 0 && column < ColumnCount() ? model_->Column(column).caption : std::string();
}

// For a 60 pixel caption, a 12 pixel arrow and a margin of 4 the result is 60 + 12 + 16 = 88.
int TMessageListView::CaptionWidth(const std::string& caption) const {
  QHeaderView* header = Header();
  const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
  const int arrow = header->style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, header);
  return header->fontMetrics().horizontalAdvance(ToQ(caption)) + arrow + 4 * margin;
}

// Columns must be added in tag order from 0, because ShowSortArrow uses the tag as the section.
void TMessageListView::AddColumn(const std::string& caption, int width, int tag) {
  // A column without a stored width shows its caption whole in the
  // desktop's font, beside the sort arrow.
  width = std::max(width, CaptionWidth(caption));
  model_->AddColumn({caption, width, tag});
  // The section exists only once the model has the column, and the newest one is the last.
  report_->setColumnWidth(ColumnCount() - 1, width);
}
