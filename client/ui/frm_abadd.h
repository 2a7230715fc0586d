// The addressee dialog: a DN from country, organisation and name, a full
// name and additional information. In add mode it offers the last values
// (LastAddrC, LastAddrO, LastAddrCN) and the recent-value lists "HAC",
// "HAO", "HACN" of the settings, and stores them on OK.
#pragma once
#include <QDialog>
#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;

// Windows-1251 texts of the client and Qt strings.
QString AbQt(const std::string& cp1251);
std::string AbCp(const QString& text);

class Tfrm_abadd : public QDialog {
  Q_OBJECT
 public:
  explicit Tfrm_abadd(QWidget* parent = nullptr);

  int mode = 0;  // 0 add, 1 change

  QGroupBox* GroupBox1;  // "Имя адресата в формате DN"
  QGroupBox* GroupBox2;  // "Ф.И.О. адресата"
  QGroupBox* GroupBox3;  // "Дополнительная информация"
  QComboBox* ComboBox1;  // country
  QComboBox* ComboBox2;  // organisation
  QComboBox* ComboBox3;  // name
  QLineEdit* Edit1;      // full name
  QLineEdit* Edit2;      // information
  QPushButton* Button1;  // "Добавить"
  QPushButton* Button3;  // "Изменить"
  QPushButton* Button2;  // "Отмена"

  void FormShow();
  void Button1Click();
  void Button3Click();
  void ComboBox1Change(QComboBox* box);
  // The DN of the three combo texts (Windows-1251).
  std::string BuiltDN() const;
  std::string Country() const;
  std::string Org() const;
  std::string Name() const;

  // Runs the dialog (through `run`) in add mode with only its DN part: the
  // name and information groups hidden, "Добавить" on, "Изменить" off.
  // Returns run's result.
  int RunForDN(const std::function<int(Tfrm_abadd&)>& run);

  // Shows a refusal; tests replace it.
  std::function<void(const QString&)> showMessage;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Confirm(bool need_name);
};
