// The incoming-filter form: filter lists with their senders and filters,
// edited on a working copy and saved to data\filtr.dat, after which the
// lists in force (`Filters`, read by the receive path) are reloaded. Shown
// modelessly; it takes names from the address book and the contact picker
// as a DN target.
#pragma once
#include "rules/filter_editor.h"
#include "ui/rule_form.h"

class QCheckBox;
class QLineEdit;
class QTreeWidget;
class Tfrm_filtr_item;

class Tfrm_filtr : public TRuleForm {
  Q_OBJECT
 public:
  explicit Tfrm_filtr(QWidget* parent = nullptr);

  TFiltrRules rules;
  TfiltrList& Filters = rules.Filters;
  TfiltrList& EditFilters = rules.EditFilters;
  TFiltrEditor editor{rules};

  QLineEdit* Edit1;           // list name, never enabled
  QListWidget* ListBox1;      // senders
  QPushButton* SpeedButton3;  // "Добавить получателя"
  QPushButton* SpeedButton1;  // "Адресная книга"
  QPushButton* SpeedButton4;  // "Удалить получателя"
  QTreeWidget* ListView1;     // filters
  QPushButton* SpeedButton5;  // "Добавить фильтр"
  QPushButton* SpeedButton6;  // "Удалить фильтр"
  QPushButton* SpeedButton7;  // "Изменить фильтр"
  QCheckBox* CheckBox1;       // "Включено"
  Tfrm_filtr_item* frm_filtr_item;

  void FormShow() override;
  void FormClose() override;
  void ListBox2Click();
  void Button3Click();
  void Button4Click();
  void Button1Click();
  void SpeedButton1Click();
  void SpeedButton3Click();
  void SpeedButton4Click();
  void SpeedButton5Click();
  void SpeedButton6Click();
  void SpeedButton7Click();
  void CheckBox1Click();
  void Edit1Change();
  static void DeselectAll(QListWidget* list);

  // IDnTarget: the picker's names go into the sender lines; a name chosen
  // in the address book is added as a sender.
  void TargetAdd(const std::string& dn) override;

  std::function<int(Tfrm_filtr_item&)> runItem;  // QDialog result; tests replace it

 private:
  int CommandList() { return CommandRow(EditFilters.size()); }
  void ListNames();
  void ShowList(int list);
  void ShowSenders(int list);
  void ShowFilters(int list);
  std::vector<size_t> SelectedFilterRows() const;
};
