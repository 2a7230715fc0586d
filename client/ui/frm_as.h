// The automatic distribution form: rules that send every file put into a
// folder to their recipients or to a bulletin board of the store, edited
// on a working copy and saved to data\as.dat, after which the rules in
// force (`Rules`, read by the exchange engine) are reloaded. It takes names
// from the address book and the contact picker as a DN target, and lists
// the boards over a store connection of its own.
#pragma once
#include <QDialog>
#include <functional>

#include "rules/dn_targets.h"
#include "rules/rule_editor.h"
#include "rules/target_picker.h"
#include "ui/rule_form_helpers.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QToolButton;
class TCArch;
class Tfrm_abadd;

class Tfrm_as : public QDialog, public IDnTarget {
  Q_OBJECT
 public:
  explicit Tfrm_as(QWidget* parent = nullptr);
  ~Tfrm_as() override;

  TAsRules rules;
  TasList& Rules = rules.Rules;
  TasList& EditRules = rules.EditRules;
  TAsEditor editor{rules};
  bool Ready = false;

  QListWidget* ListBox2;       // rules
  QLineEdit* Edit1;            // name, never enabled
  QListWidget* ListView1;      // recipients
  QPushButton* SpeedButton3;   // "Добавить получателя"
  QPushButton* SpeedButton1;   // "Адресная книга"
  QPushButton* SpeedButton4;   // "Удалить получателя"
  QLineEdit* Edit2;            // folder
  QToolButton* SpeedButton2;   // folder browser
  QLineEdit* Edit3;            // subject
  QCheckBox* CheckBox2;        // "Указать имя файла"
  QCheckBox* CheckBox3;        // "Отправлять на доску объявлений"
  QComboBox* ComboBox1;        // boards
  QLabel* Label6;              // "Дождитесь загрузки списка"
  QCheckBox* CheckBox1;        // "Включено"
  QPushButton* Button3;        // "Создать"
  QPushButton* Button4;        // "Удалить"
  QPushButton* Button1;        // "Сохранить"
  QPushButton* Button2;        // "Закрыть"
  Tfrm_abadd* frm_abadd;

  void FormShow();
  void FormClose();
  void ListBox2Click();
  void Button3Click();
  void Button4Click();
  void Button1Click();
  void Button2Click();
  void SpeedButton1Click();
  void SpeedButton2Click();
  void SpeedButton3Click();
  void SpeedButton4Click();
  void Edit1Change();
  void Edit2Change();
  void Edit3Change();
  void CheckBox1Click();
  void CheckBox2Click();
  void CheckBox3Click();
  void ComboBox1Select();
  // Fills the board list from the store (directory 2 of the own name's
  // organisation address); failures only log.
  void LoadDesktopFolders();

  // IDnTarget: the recipient list of the shown rule.
  bool TargetVisible() const override;
  bool TargetHolds(const std::string& dn) const override;
  void TargetAdd(const std::string& dn) override;
  // The picker's "ОК" empties the list shown before it writes its names.
  void TargetClear();

  // The client's gateway for the board listing; none: the listing fails.
  TCArch* gateway = nullptr;
  // Hooks for the modal parts; tests replace them.
  std::function<bool(QString&)> askName;              // "Имя рассылки"
  std::function<void(const QString&)> showMessage;
  std::function<bool(const QString&)> askYesNo;       // the close question
  std::function<int(Tfrm_abadd&)> runAddressee;       // QDialog result
  FolderAsk askFolder;
  ITargetPicker* picker = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override { close(); }

 private:
  int CommandRule();
  int ShownRule() const;
  void ListNames();
  void SelectAndShow(int rule);
  void ShowRecipients(int rule);
  // What a load of the rules leaves in the rule fields.
  void ClearRuleFields();
  // The board view: the organisation address as the only recipient shown,
  // no subject and no recipient buttons; off, the recipient buttons again.
  void ShowBoardMode(bool on);
  void Tell(const std::string& message);
  // While the picker runs, its first name empties the recipient lines.
  void StartPickedLines() const;
  bool picking_ = false;
  mutable bool picked_ = false;
};
