// The filter panel pane (Panel5) above the message list: the text to look
// for, the fields to look in, the day and its kind, and the size switch
// kept but never shown. It is restored from the settings object's filter
// values and read as the list's search. Every change of a control is
// written into the settings object at once and saved while "Сохранить
// фильтр:" is checked; the two buttons and Enter in the text field ask the
// window to list the folder again.
#pragma once
#include <QCheckBox>
#include <QDateEdit>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <functional>

#include "foundation/vector_tree.h"

class QButtonGroup;
class TPReg;

class TFilterPanel : public QFrame {
  Q_OBJECT

 public:
  explicit TFilterPanel(QWidget* parent = nullptr);

  // The settings object the handlers write (asked for at each change, so
  // a settings object that went is never touched); none by default.
  void Bind(std::function<TPReg*()> settings);
  // The fields from the saved filter while it is on (the day otherwise
  // today), without signals; the day and size choices enabled by their
  // switches. Null: only today's date.
  void Restore(const TPReg* reg);
  // What the message list looks for.
  TSearchPanel Search() const;

  // The date kinds a folder of the role offers (roles 1 and 10 not
  // "Создан", 2 only "Создан", 3 only "Отправлен", others all three);
  // -1 keeps the last folder's role, and "Дата" turned on offers the same
  // kinds. The text field is usable while a text box is checked, otherwise
  // emptied and disabled.
  void UpdateFilterControls(int role);

  // ---- The handlers, named after their controls ----
  void CheckBox1Click();  // "Сохранить фильтр:"
  void CheckBox2Click();  // "Референс"
  void CheckBox3Click();  // "Тема"
  void CheckBox4Click();  // "От кого"
  void CheckBox5Click();  // "Кому"
  void CheckBox6Click();  // "Дата"
  void CheckBox7Click();  // "Размер (байт)"
  void RadioButton1Click();  // the three size comparisons
  void RadioButton8Click();  // the three date kinds
  void DateTimePicker1Change();
  void FilterInputChange();
  void FilterInputKeyPress(int key);  // 13: list again
  void SpeedButton1Click();  // "Сбросить фильтр"
  void SpeedButton2Click();  // "Применить фильтр"

 signals:
  // The folder is to be listed again from the page (-1: the first page).
  void RefreshList(int page);

 private:
  TPReg* Settings() const;
  // Saves the settings while the filter is kept.
  void SaveWhileKept();
  // The date kinds the folder's role offers, all off without by_date.
  void EnableDateKinds(bool by_date);

  QCheckBox *CheckBox1, *CheckBox2, *CheckBox3, *CheckBox4, *CheckBox5, *CheckBox6, *CheckBox7;
  QLineEdit* FilterInput;
  QRadioButton *RadioButton1, *RadioButton2, *RadioButton3, *RadioButton8, *RadioButton9, *RadioButton10;
  QDateEdit* DateTimePicker1;
  QPushButton *SpeedButton1, *SpeedButton2;
  QButtonGroup *date_kinds_, *size_kinds_;
  std::function<TPReg*()> settings_;
  int role_ = 0;  // the role of the folder the controls were set for
};
