// What the two rule forms (incoming filters, distribution) share: the list
// of entries on the left, the column of the entry's fields on the right,
// the buttons "Создать", "Удалить", "Сохранить", "Закрыть", their hooks for
// the modal parts, and the DN target whose shown name list the contact
// picker rewrites.
#pragma once
#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "rules/dn_targets.h"
#include "rules/target_picker.h"

class QListWidget;
class QPushButton;
class QVBoxLayout;
class Tfrm_abadd;

class TRuleForm : public QDialog, public IDnTarget {
  Q_OBJECT
 public:
  struct Texts {
    QString caption;       // the form's
    QString listTitle;     // above the entry list
    QString nameCaption;   // the name box of "Создать"
    QString namePrompt;
    QString closeCaption;  // the close question's
  };
  TRuleForm(const Texts& texts, TDnTargetRank rank, QWidget* parent);
  ~TRuleForm() override;

  bool Ready = false;
  QListWidget* ListBox2;  // entries
  QPushButton* Button3;   // "Создать"
  QPushButton* Button4;   // "Удалить"
  QPushButton* Button1;   // "Сохранить"
  QPushButton* Button2;   // "Закрыть"
  Tfrm_abadd* frm_abadd;

  virtual void FormShow() = 0;
  virtual void FormClose() = 0;
  void Button2Click() { close(); }

  // IDnTarget: the name list the form shows (set by the form).
  bool TargetVisible() const override;
  bool TargetHolds(const std::string& dn) const override;
  // The picker's "ОК" empties the list shown before it writes its names.
  void TargetClear();

  // Hooks for the modal parts; tests replace them.
  std::function<bool(QString&)> askName;
  std::function<void(const QString&)> showMessage;
  std::function<bool(const QString&)> askYesNo;  // the close question
  std::function<int(Tfrm_abadd&)> runAddressee;  // QDialog result
  ITargetPicker* picker = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override { close(); }

  // The column of the entry's fields.
  QVBoxLayout* FieldColumn() const { return fields_; }
  void SetPickedList(QListWidget* list) { picked_list_ = list; }
  void Tell(const std::string& message);
  // The one entry commands work on: -1 (with the refusal shown when
  // several are selected) when there is none among count entries.
  int CommandRow(size_t count);
  // Empties the entry list without selection signals.
  void ClearEntries();
  // A button of the field column whose hint is its text.
  QPushButton* HintButton(const char16_t* text);
  // The addressee dialog for one DN (add mode, DN group only).
  bool AskAddressee(std::string& dn);
  // Runs the picker with the names current chosen; true with the lines it
  // left in the list shown when it closed through its "ОК".
  bool PickNames(const std::vector<std::string>& current, std::vector<std::string>& lines);
  // True while the picker writes into the list shown.
  bool Picking() const { return picking_; }
  // Makes sure the list shown was emptied for the picker's names.
  void StartPickedLines() const;

 private:
  QVBoxLayout* fields_;
  QListWidget* picked_list_ = nullptr;
  bool picking_ = false;
  mutable bool picked_ = false;
};
