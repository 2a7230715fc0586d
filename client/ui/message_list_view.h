// The message list pane (lvData): one model shown as a report (QTreeView
// with a movable header) or as icons, small icons or a list (QListView),
// with one selection shared by the views; the tree model's list columns
// (IListColumns) and a folder's records shown with the folder's columns.
// Keys and the context menu of whichever view shows are handed to the
// window.
#pragma once
#include <QListView>
#include <QStackedWidget>
#include <QTreeView>
#include <vector>

#include "foundation/vector_tree.h"
#include "ui/message_list_model.h"

class TMessageListView : public QStackedWidget, public IListColumns {
  Q_OBJECT

 public:
  enum class Style { Icon, SmallIcon, List, Report };

  explicit TMessageListView(QWidget* parent = nullptr);

  TMessageListModel* Model() const { return model_; }
  QTreeView* Report() const { return report_; }
  QListView* Icons() const { return icons_; }
  QHeaderView* Header() const;
  QItemSelectionModel* Selection() const;

  void SetViewStyle(Style style);
  Style ViewStyle() const { return style_; }
  // The view that shows now.
  QAbstractItemView* Current() const;

  // Rows selected, ascending; the row that has the focus (-1 without one).
  std::vector<int> SelectedRows() const;
  int SelectedCount() const;
  int FocusedRow() const;
  void SelectAll();
  void ClearSelection();
  void SelectRow(int row);  // selects it alone and gives it the focus
  // Shows or hides the report's column headers (ShowColumnHeaders).
  void SetHeadersVisible(bool visible);
  void FocusList();

  // Sets the item count, keeping the selection of rows that remain, with
  // the settings the texts follow.
  void SetRowCount(int count, int size_view, bool read_head, bool show_c);
  // Adds the columns of a folder's records (by its role and image).
  void AddFolderColumns(const TVectorTreeStruct& folder);
  // The column tags in the order they show; the widths by tag (0 for a
  // tag without a column).
  std::vector<int> ColumnOrder() const;
  std::vector<int> ColumnWidths() const;
  // Moves the columns into a stored order of tags and gives them stored
  // widths by tag (100 for a tag without one); empty widths keep theirs.
  void ApplyColumnLayout(const std::vector<int>& order, const std::vector<int>& widths);
  // The sort arrow on the column with the tag (descending: pointing down),
  // none for a tag without a column.
  void ShowSortArrow(int tag, int descending);
  // The width that shows a column caption whole beside the sort arrow, in
  // the header's font.
  int CaptionWidth(const std::string& caption) const;

  // ---- IListColumns ----
  int ColumnCount() const override;
  int ColumnTag(int column) const override;
  std::string ColumnCaption(int column) const override;
  void AddColumn(const std::string& caption, int width, int tag) override;

 signals:
  // A key went down in the list; handled keys are not passed on.
  void KeyDown(int key, Qt::KeyboardModifiers modifiers, bool* handled);
  // The context menu is asked for at a point of the list (global).
  void ContextPopup(const QPoint& global);
  // The selection changed (lvDataChange).
  void Changed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TMessageListModel* model_;
  QTreeView* report_;
  QListView* icons_;
  Style style_ = Style::Report;
};
