// The address book form: the address list (rows on demand, coloured by the
// last server reply, movable and sortable columns), the groups, and the
// commands of the address book.
#pragma once
#include <QAbstractTableModel>
#include <QDialog>
#include <functional>

#include "foundation/main_window_helpers.h"
#include "rules/ab_group_picker.h"
#include "rules/ab_request.h"
#include "rules/address_book.h"

class QLabel;
class QPushButton;
class QTabWidget;
class QTableView;
class QTreeWidget;
class Tfrm_abadd;

// The address list's rows, fetched from the book when drawn. Columns are
// the tags 0 name, 1 DN, 2 info.
class TAbListModel : public QAbstractTableModel, public IAddressBookView {
  Q_OBJECT
 public:
  explicit TAbListModel(TAddressBook& book, QObject* parent = nullptr) : QAbstractTableModel(parent), book_(book) {}
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  void AddressBookAboutToReset() override { beginResetModel(); }
  void AddressBookReset() override { endResetModel(); }
  void SetExportEnabled(bool enabled) override {
    if (onExportEnabled) onExportEnabled(enabled);
  }
  void Redraw();
  std::function<void(bool)> onExportEnabled;

 private:
  TAddressBook& book_;
};

class Tfrm_ab : public QDialog {
  Q_OBJECT
 public:
  explicit Tfrm_ab(QWidget* parent = nullptr);
  ~Tfrm_ab() override;

  TAddressBook book;
  std::vector<std::unique_ptr<TAddrBook>>& addressees = book.addressees;
  std::vector<std::unique_ptr<TGroupBook>>& groups = book.groups;

  QTabWidget* PageControl1;
  QTableView* ListView1;    // addresses
  QTreeWidget* ListView2;   // groups
  QTreeWidget* ListView3;   // members of the selected group
  QPushButton* Add_button;
  QPushButton* Edit_button;
  QPushButton* Delete_button;
  QPushButton* Export_button;
  QPushButton* Import_button;
  QPushButton* Select_button;
  QPushButton* Close_button;
  Tfrm_abadd* frm_abadd;

  void LoadAB();
  void SaveAB();
  void ClearAB() { book.ClearAB(); }
  void ApplyColumnOrder();
  void ListView1ColumnClick(int logical);
  void ListView1ColumnDragged();
  void UpdateButtons();
  void ListView2SelectItem();
  void Add_buttonClick();
  void Edit_buttonClick();
  void Delete_buttonClick();
  void Select_buttonClick();
  void Export_buttonClick();
  void Import_buttonClick();
  // The selected address rows, in list order.
  std::vector<int> SelectedRows() const;
  void SelectRows(const std::vector<int>& rows);

  // Hooks for the modal parts; tests replace them.
  std::function<int(Tfrm_abadd&)> runAddressee;                          // QDialog result
  std::function<bool(QString&)> askGroupName;                            // "Имя новой группы"
  std::function<void(const QString&)> showMessage;                       // refusals
  std::function<bool(const QString&)> askYesNo;                          // delete questions
  std::function<QString(bool save)> askFile;                             // ".qab" dialogs
  std::function<int()> askImportSource;                                  // Tfrm_ab_box result
  IAbGroupPicker* groupPicker = nullptr;
  // The address-book request: without a revocation state or a sender
  // "С сервера" does nothing. Without requestUi the form speaks through
  // message boxes, the session log pane logPane, EnableMainControls and
  // showMainPage (the main window's page control).
  IRevState* revState = nullptr;
  IRequestSender* requestSender = nullptr;
  IAbRequestUi* requestUi = nullptr;
  ILogPane* logPane = nullptr;
  std::function<void(int)> showMainPage;
  std::function<std::string()> lastClientDN;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void ShowSortArrows();
  void ReSort();
  void FillMembers(const TGroupBook* group);
  void FillGroups();
  TGroupBook* SelectedGroup() const;
  bool OnGroupTab() const;
  TAbListModel* model_;
  std::unique_ptr<IAbRequestUi> windowUi_;
};
