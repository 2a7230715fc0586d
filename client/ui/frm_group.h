// The contact picker "Управление группой": available and chosen contacts,
// the four moves, the sorted and searchable available list, and "ОК",
// which writes the chosen names into the dialog that asked for them. The
// rows and their rules live in `picker`; the form shows them.
#pragma once
#include <QDialog>
#include <functional>

#include "rules/ab_group_picker.h"
#include "rules/contact_picker.h"

class QLineEdit;
class QPushButton;
class QToolButton;
class QTreeWidget;

class Tfrm_group : public QDialog, public IAbGroupPicker {
  Q_OBJECT
 public:
  // Modal results.
  static constexpr int kSave = 1;   // "Сохранить"
  static constexpr int kClose = 2;  // "Закрыть"
  static constexpr int kOk = 6;     // "ОК" delivered

  explicit Tfrm_group(QWidget* parent = nullptr);
  ~Tfrm_group() override;

  TGroupPicker picker;

  QLineEdit* Edit1;           // search
  QToolButton* SpeedButton5;  // find next
  QTreeWidget* ListView1;     // available
  QTreeWidget* ListView2;     // chosen
  QToolButton* SpeedButton1;  // ">"
  QToolButton* SpeedButton3;  // ">>"
  QToolButton* SpeedButton2;  // "<"
  QToolButton* SpeedButton4;  // "<<"
  QPushButton* Button1;       // "Сохранить"
  QPushButton* Button2;       // "Закрыть"
  QPushButton* Button3;       // "ОК"

  void FormShow();
  void SpeedButton1Click();
  void SpeedButton2Click();
  void SpeedButton3Click();
  void SpeedButton4Click();
  void ListView1ColumnClick(int position);
  void Edit1Change();
  void SpeedButton5Click();
  void Button3Click();
  // Shows the picker's rows again after the caller filled `picker`.
  void Refill();

  // The address book's group editing: "Сохранить" on, "ОК" off.
  bool PickGroupMembers(const std::vector<TAddrBook*>& available, std::vector<TAddrBook*>& chosen) override;

  // Hooks for the modal parts; tests replace them.
  std::function<int()> runModal;
  std::function<void(const QString&)> showMessage;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowArrows();
  void SelectFound(std::optional<size_t> row);
};

// The picker of the run (the first one made), null before and after.
extern Tfrm_group* frm_group;
