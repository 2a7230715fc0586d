// The sorting-rule form "Автоматическая сортировка входящих сообщений": the
// rule list, the selected rule's senders and switch, and the commands of
// `editor`, which holds the rules in force for the receive runs. While it
// is visible the form's sender list takes names from the address book and
// the contact picker (name-target registry).
#pragma once
#include <QDialog>
#include <filesystem>
#include <functional>

#include "rules/dn_targets.h"
#include "rules/sort_rules.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QToolButton;
class QTreeWidget;
class TVectorTree;
class Tfrm_ab;
class Tfrm_abadd;
class Tfrm_group;

class Tfrm_sort : public QDialog, public IDnTarget {
  Q_OBJECT
 public:
  static constexpr int kHelpContext = 124;

  // tree: the main window's model (folders of the rules, database lock).
  explicit Tfrm_sort(TVectorTree* tree, QWidget* parent = nullptr);
  ~Tfrm_sort() override;

  TSortEditor editor;
  std::filesystem::path file;  // data\sort.dat of the work folder
  bool guard = false;          // clear while a rule is being shown

  QTreeWidget* ListView1;  // "Список сортировок"
  QPushButton* Button3;    // "Создать"
  QPushButton* Button4;    // "Удалить"
  QPushButton* Button1;    // "Сохранить"
  QPushButton* Button2;    // "Закрыть"
  QLineEdit* Edit3;        // "Наименование"
  QLabel* Label2;          // "От кого (DN имя пользователя)"
  QListWidget* ListBox1;
  QToolButton* SpeedButton1;  // "Адресная книга"
  QToolButton* SpeedButton3;  // "Добавить получателя"
  QToolButton* SpeedButton4;  // "Удалить получателя"
  QCheckBox* CheckBox1;       // "Включено"
  Tfrm_abadd* frm_abadd;

  void FormShow();
  void ListView1SelectItem();
  void Button3Click();
  void Button4Click();
  void Button1Click();
  void SpeedButton1Click();
  void SpeedButton3Click();
  void SpeedButton4Click();
  void CheckBox1Click();
  void FormClose();
  // Selected rule rows, top to bottom.
  std::vector<size_t> SelectedRows() const;

  // The picker and the address book behind "Адресная книга".
  Tfrm_group* picker = nullptr;
  Tfrm_ab* addressBook = nullptr;
  // Hooks for the modal parts; tests replace them.
  std::function<bool(QString&)> askName;                // ShowArchInputBox
  std::function<void(const QString&)> showMessage;      // refusals
  std::function<bool(const QString&)> askYesNo;         // the closing question
  std::function<int(Tfrm_abadd&)> runAddressee;

  // The sender list as a target of the address book and the picker.
  bool TargetVisible() const override { return isVisible(); }
  bool TargetHolds(const std::string& dn) const override;
  void TargetAdd(const std::string& dn) override;
  void TargetClear() override;
  bool TargetRefuses(const std::string& dn, bool via_group) const override;

 protected:
  void showEvent(QShowEvent* event) override;
  // Every way out ("Закрыть", the window's close, Esc) ends here.
  void done(int result) override;

 private:
  void FillRows();
  void SelectOnly(int row);
  void EnableRuleControls(bool on);
  bool OneSelected();
  // The picker's target rule: the last selected row, else the first rule.
  size_t TargetRule() const;
  std::vector<std::string> ShownSenders() const;
};
