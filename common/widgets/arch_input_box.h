// The name input box: a small modal dialog for the name of a new object
// (a sorting rule, a distribution rule, a filter list, an archive) that lets
// only Latin and Russian letters, digits, "_", "." and blanks through and
// refuses an empty answer.
#pragma once
#include <QDialog>
#include <QString>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

class Tfrm_arch_input_box : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kMaxLength = 64;
  explicit Tfrm_arch_input_box(QWidget* parent = nullptr);

  QLabel* Label1;
  QLineEdit* Edit1;
  QPushButton* Button1;  // "Принять"
  QPushButton* Button2;  // "Отмена"

  void Button1Click();
  void Edit1Change();
  // True for a character the name may hold.
  static bool Allowed(QChar c);

  // Shows a refusal; tests replace it.
  std::function<void(const QString&)> showMessage;
};

// Asks for a name: true and value = the accepted text (never empty), or
// false and value emptied. value also gives the start text.
bool ShowArchInputBox(const QString& caption, const QString& prompt, QString& value);
