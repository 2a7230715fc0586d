// The traffic administration dialog "Настройки трафика": behind a password
// of its own it switches the monthly limit of outgoing volume, sets it in
// megabytes and lets the volume a month leaves unused flow into the next
// months from an activation date. Four panels, one visible at a time:
// login, first password, password change and the limits.
#pragma once
#include <QDialog>
#include <string>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TUpDown;

class TfrmAdmin : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kHelpContext = 119;
  static constexpr int kPasswordLength = 64;

  explicit TfrmAdmin(QWidget* parent = nullptr);

  QGroupBox* Panel1;  // login
  QLineEdit* Edit1;
  QPushButton* Button1;  // "Вход"
  QPushButton* Button9;  // "Сменить пароль"
  QPushButton* Button2;  // "Отмена"

  QGroupBox* Panel4;  // first password
  QLineEdit* Edit5;
  QLineEdit* Edit6;
  QPushButton* Button7;  // "Вход"
  QPushButton* Button8;  // "Отмена"

  QGroupBox* Panel2;  // password change
  QLineEdit* Edit2;   // old
  QLineEdit* Edit3;   // new
  QLineEdit* Edit4;   // repeated
  QPushButton* Button4;  // "Изменить"
  QPushButton* Button3;  // "Отмена"

  QGroupBox* Panel3;  // limits
  QCheckBox* CheckBox1;  // "Исходящий"
  QLineEdit* Edit7;      // megabytes
  TUpDown* UpDown1;
  QComboBox* ComboBox1;  // "Месяц"
  QCheckBox* CheckBox3;  // "Накопление трафика"
  QLabel* Label8;        // "Дата активации счетчика"
  QDateEdit* DateTimePicker1;
  QPushButton* Button6;  // "Применить"
  QPushButton* Button5;  // "Отмена"

  void FormShow();
  void Button1Click();
  void Button9Click();
  void Button4Click();
  void Button7Click();
  void Button6Click();
  void CheckBox1Click();
  void CheckBox3Click();
  void Edit7Change();
  void Button2Click();
  void Button3Click();
  void Button5Click();
  void Button8Click();
  void FormClose();

  // Makes panel the only visible one; the dialog's height follows it.
  void ShowPanel(QGroupBox* panel);
  QGroupBox* VisiblePanel() const;

 protected:
  void showEvent(QShowEvent* event) override;
  // Every way out (the cancels, the apply, the window's close, Esc) ends here.
  void done(int result) override;

 private:
  static QLineEdit* PasswordEdit(QWidget* parent);
  void Message(const char* text);
  // The typed password as the settings compare it (Windows-1251, upper case).
  static std::string Password(const QLineEdit* edit);
};
