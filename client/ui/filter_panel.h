// The filter panel pane (Panel5) above the message list: the text to look
// for, the fields to look in, the day and its kind, and the size switch
// kept but never shown. It is restored from the settings object's filter
// values and read as the list's search.
#pragma once
#include <QCheckBox>
#include <QDateEdit>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "foundation/vector_tree.h"

class TPReg;

class TFilterPanel : public QFrame {
  Q_OBJECT

 public:
  explicit TFilterPanel(QWidget* parent = nullptr);

  // The fields from the saved filter while it is on (the day otherwise
  // today), without signals; the day and size choices enabled by their
  // switches. Null: only today's date.
  void Restore(const TPReg* reg);
  // What the message list looks for.
  TSearchPanel Search() const;

 private:
  QCheckBox *CheckBox1, *CheckBox2, *CheckBox3, *CheckBox4, *CheckBox5, *CheckBox6, *CheckBox7;
  QLineEdit* FilterInput;
  QRadioButton *RadioButton1, *RadioButton2, *RadioButton3, *RadioButton8, *RadioButton9, *RadioButton10;
  QDateEdit* DateTimePicker1;
  QPushButton *SpeedButton1, *SpeedButton2;
};
