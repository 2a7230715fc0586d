// The message list's rows as a Qt model. It keeps no rows of its own: its
// row count is set by the window to the number of records behind the
// current view, and each visible cell is produced on demand from the
// folder's message records, the home listing or the folder summary. Header
// section i is the column with tag i; the view moves sections, never the
// model's columns.
#pragma once
#include <QAbstractTableModel>
#include <QIcon>
#include <memory>
#include <string>
#include <vector>

#include "foundation/home_list.h"
#include "foundation/vector_tree.h"
#include "ui/message_list_cells.h"

// The images of the list: file icons 0 to 13 and message images 14 to 19
// (imSmallZapas, ilLargeZapas), the folder images of the summary (imlAll).
class TListImages {
 public:
  static QIcon Item(int index);    // 0..19
  static QIcon Folder(int image);  // a folder of the summary
};

class TMessageListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  // Where the rows come from, by the selected folder's treestate.
  enum class Source { None, Records, Home, Summary };
  // The item data of a row, beside the display roles.
  static constexpr int kItemDataRole = Qt::UserRole;
  static constexpr int kIndentRole = Qt::UserRole + 1;

  explicit TMessageListModel(QObject* parent = nullptr);

  // The rows' source; the count stays until SetItemCount.
  void ShowRecords(TVectorTreeStruct* folder);
  void ShowHome(const THomeList* rows, TVectorTreeStruct* folder);
  void ShowSummary(const std::vector<std::unique_ptr<TLVFolder>>* rows, TVectorTreeStruct* folder);
  void ShowNothing(TVectorTreeStruct* folder);
  Source CurrentSource() const { return source_; }
  TVectorTreeStruct* Folder() const { return folder_; }

  // The item count (OwnerData): resets the view.
  void SetItemCount(int count);
  int ItemCount() const { return count_; }

  // Columns in creation order (creation position = tag).
  void AddColumn(const TListColumn& column);
  void ClearColumns();
  int ColumnCount() const { return static_cast<int>(columns_.size()); }
  const TListColumn& Column(int index) const { return columns_[static_cast<size_t>(index)]; }
  // The index of the column with the tag, -1 without one.
  int ColumnOfTag(int tag) const;

  // The settings the texts follow (SizeView, ReadHead, ShowC).
  void SetOptions(int size_view, bool read_head, bool show_c = false);

  // The record or listing row behind a row; null when the row has none.
  TRecord* RecordAt(int row) const;
  THomeTbl* HomeRowAt(int row) const;
  // The text of a row's cell in the column with the tag.
  std::string CellText(int row, int tag) const;
  // Redraws every row.
  void RepaintAll();

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 signals:
  void ItemCountChanged();

 private:
  const std::vector<std::string>& Cells(int row) const;
  const std::string& CellAt(int row, int tag) const;
  TCellLook Look(int row, int tag, const std::string& text) const;
  TLookContext Context() const;

  Source source_ = Source::None;
  TVectorTreeStruct* folder_ = nullptr;
  const THomeList* home_ = nullptr;
  const std::vector<std::unique_ptr<TLVFolder>>* summary_ = nullptr;
  int count_ = 0;
  std::vector<TListColumn> columns_;
  int size_view_ = 0;
  bool read_head_ = false;
  bool show_c_ = false;
  // The texts of the row asked for last: the roles of one cell and the
  // cells of one row are asked for one after the other.
  mutable int cached_row_ = -1;
  mutable std::vector<std::string> cached_cells_;
};
