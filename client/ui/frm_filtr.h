// The incoming-filter form: filter lists with their senders and filters,
// edited on a working copy and saved to data\filtr.dat, after which the
// lists in force (`Filters`, read by the receive path) are reloaded. Shown
// modelessly; it takes names from the address book and the contact picker
// as a DN target.
#pragma once
#include <QDialog>
#include <functional>

#include "rules/dn_targets.h"
#include "rules/filter_editor.h"
#include "rules/target_picker.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTreeWidget;
class Tfrm_abadd;
class Tfrm_filtr_item;

class Tfrm_filtr : public QDialog, public IDnTarget {
  Q_OBJECT
 public:
  explicit Tfrm_filtr(QWidget* parent = nullptr);
  ~Tfrm_filtr() override;

  TFiltrRules rules;
  TfiltrList& Filters = rules.Filters;
  TfiltrList& EditFilters = rules.EditFilters;
  TFiltrEditor editor{rules};
  bool Ready = false;

  QListWidget* ListBox2;   // filter lists
  QLineEdit* Edit1;        // list name, never enabled
  QListWidget* ListBox1;   // senders
  QPushButton* SpeedButton3;  // "Добавить получателя"
  QPushButton* SpeedButton1;  // "Адресная книга"
  QPushButton* SpeedButton4;  // "Удалить получателя"
  QTreeWidget* ListView1;  // filters
  QPushButton* SpeedButton5;  // "Добавить фильтр"
  QPushButton* SpeedButton6;  // "Удалить фильтр"
  QPushButton* SpeedButton7;  // "Изменить фильтр"
  QCheckBox* CheckBox1;    // "Включено"
  QPushButton* Button3;    // "Создать"
  QPushButton* Button4;    // "Удалить"
  QPushButton* Button1;    // "Сохранить"
  QPushButton* Button2;    // "Закрыть"
  Tfrm_filtr_item* frm_filtr_item;
  Tfrm_abadd* frm_abadd;

  void FormShow();
  void FormClose();
  void ListBox2Click();
  void Button3Click();
  void Button4Click();
  void Button1Click();
  void Button2Click();
  void SpeedButton1Click();
  void SpeedButton3Click();
  void SpeedButton4Click();
  void SpeedButton5Click();
  void SpeedButton6Click();
  void SpeedButton7Click();
  void CheckBox1Click();
  void Edit1Change();
  static void DeselectAll(QListWidget* list);

  // IDnTarget: the sender list of the shown filter list.
  bool TargetVisible() const override;
  bool TargetHolds(const std::string& dn) const override;
  void TargetAdd(const std::string& dn) override;
  // The picker's "ОК" empties the list shown before it writes its names.
  void TargetClear();

  // Hooks for the modal parts; tests replace them.
  std::function<bool(QString&)> askName;              // "Имя списка"
  std::function<void(const QString&)> showMessage;
  std::function<bool(const QString&)> askYesNo;       // the close question
  std::function<int(Tfrm_filtr_item&)> runItem;       // QDialog result
  std::function<int(Tfrm_abadd&)> runAddressee;       // QDialog result
  ITargetPicker* picker = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override { close(); }

 private:
  // The one list commands work on; -1 (with the refusal shown when several
  // are selected) when there is none.
  int CommandList();
  void ListNames();
  void ShowList(int list);
  void ShowSenders(int list);
  void ShowFilters(int list);
  std::vector<size_t> SelectedFilterRows() const;
  std::vector<std::string> SenderLines() const;
  void Tell(const std::string& message);
  // While the picker runs, its first name empties the sender lines.
  void StartPickedLines() const;
  bool picking_ = false;
  mutable bool picked_ = false;
};
