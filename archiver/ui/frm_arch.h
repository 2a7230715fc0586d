// The settings dialog "Работа с архивами": automatic archiving, what to
// archive, the schedule and the archive folder.
#pragma once
#include <QDialog>

#include "archiver/engine/arch_settings.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimeEdit;
class QToolButton;

namespace archiver {

class Tfrm_arch : public QDialog {
  Q_OBJECT
 public:
  explicit Tfrm_arch(TPReg& settings, QWidget* parent = nullptr);

  void FormCreate();
  void FormShow();
  void CheckBox1Click();
  void ComboBox1Change();
  void Button8Click();      // "Сохранить"
  void SpeedButton2Click();  // the folder choice

  QCheckBox* CheckBox1;  // "Архивировать автоматически"
  QCheckBox* CheckBox2;  // "Архивировать каталог "Ошибочные""
  QCheckBox* CheckBox3;  // "Архивировать непрочитанные"
  QCheckBox* CheckBox4;  // "Синхронизировать с файловой системой"
  QLabel *LabelPeriod, *LabelTime, *LabelMonth, *LabelDay, *LabelWeek;
  QComboBox* ComboBox1;  // period
  QTimeEdit* DateTimePicker1;
  QComboBox* ComboBox4;  // month
  QComboBox* ComboBox3;  // day
  QComboBox* ComboBox2;  // week day
  QLineEdit* Edit1;      // "Путь сохранения архива"
  QToolButton* SpeedButton2;
  QPushButton* Button8;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TPReg& settings_;
};

}  // namespace archiver
