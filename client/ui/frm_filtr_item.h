// The dialog that enters one incoming filter: name, file-name mask, subject
// mask, their AND/OR combination and the folder the attachments go to.
#pragma once
#include <QDialog>
#include <functional>

#include "rules/filters.h"
#include "ui/rule_form_helpers.h"

class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;

class Tfrm_filtr_item : public QDialog {
  Q_OBJECT
 public:
  explicit Tfrm_filtr_item(QWidget* parent = nullptr);

  QLineEdit* Edit1;             // name
  QLineEdit* Edit2;             // file-name mask
  QLineEdit* Edit4;             // subject mask
  QRadioButton* RadioButton1;   // "Тема и маска"
  QRadioButton* RadioButton2;   // "Тема или маска"
  QLineEdit* Edit3;             // folder
  QToolButton* SpeedButton2;    // folder browser
  QPushButton* Button1;         // "Создать"
  QPushButton* Button2;         // "Изменить"
  QPushButton* Button3;         // "Отмена"

  void Edit1Change();
  void SpeedButton2Click();
  void Button1Click();
  void Button2Click();
  void Button3Click();

  // Empties the four fields ("Тема или маска" stays as it was).
  void Clear();
  // The fields as a filter, and a filter into the fields.
  Tfiltr_item Item() const;
  void SetItem(const Tfiltr_item& item);

  // Tests replace these.
  std::function<void(const QString&)> showMessage;
  FolderAsk askFolder;
};
