// The automatic distribution form: rules that send every file put into a
// folder to their recipients or to a bulletin board of the store, edited
// on a working copy and saved to data\as.dat, after which the rules in
// force (`Rules`, read by the exchange engine) are reloaded. It takes names
// from the address book and the contact picker as a DN target, and lists
// the boards over a store connection of its own.
#pragma once
#include "rules/rule_editor.h"
#include "ui/rule_form.h"
#include "ui/rule_form_helpers.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;
class TCArch;

class Tfrm_as : public TRuleForm {
  Q_OBJECT
 public:
  explicit Tfrm_as(QWidget* parent = nullptr);

  TAsRules rules;
  TasList& Rules = rules.Rules;
  TasList& EditRules = rules.EditRules;
  TAsEditor editor{rules};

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

  void FormShow() override;
  void FormClose() override;
  void ListBox2Click();
  void Button3Click();
  void Button4Click();
  void Button1Click();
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

  // IDnTarget: the picker's names go into the recipient lines (the own
  // name refused); a name chosen in the address book is added as a
  // recipient.
  void TargetAdd(const std::string& dn) override;

  // The client's gateway for the board listing; none: the listing fails.
  TCArch* gateway = nullptr;
  FolderAsk askFolder;  // tests replace it

 private:
  int CommandRule() { return CommandRow(EditRules.size()); }
  int ShownRule() const;
  void ListNames();
  void SelectAndShow(int rule);
  void ShowRecipients(int rule);
  // What a load of the rules leaves in the rule fields.
  void ClearRuleFields();
  // The board view: the organisation address as the only recipient shown,
  // no subject and no recipient buttons; off, the recipient buttons again.
  void ShowBoardMode(bool on);
};
