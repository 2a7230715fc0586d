// The find dialog "Поиск": the text to look for in the message list and
// whether case and the whole text count.
#pragma once
#include <QDialog>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TfrmFind : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kHelpContext = 121;

  explicit TfrmFind(QWidget* parent = nullptr);

  QLabel* Label1;        // "Искать:"
  QLineEdit* edFind;
  QCheckBox* cbCase;     // "С учетом регистра"
  QCheckBox* cbFull;     // "Полное вхождение"
  QPushButton* btnOK;    // OK
  QPushButton* btnClose; // "Закрыть"
};

// Shows the dialog with the text and the two switches; when the user
// confirms, they take the dialog's values and the result is true.
bool ShowFindDialog(std::string& text, bool& match_case, bool& whole_text);
