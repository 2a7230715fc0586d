// The session-log browser "Протоколы": the day folders of the client's log
// (data\logs\yyyymmdd\ of the work folder) for a chosen year and month,
// newest first; a day's log or its folder opens with the desktop's program.
#pragma once
#include <QDialog>
#include <string>

class QAction;
class QComboBox;
class QLineEdit;
class QTreeWidget;
class TUpDown;

class Tfrm_protokol : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kHelpContext = 112;
  static constexpr int kFirstYear = 2004;
  static constexpr int kLastYear = 2054;

  explicit Tfrm_protokol(QWidget* parent = nullptr);

  QLineEdit* Edit1;  // the year, changed through UpDown1 only
  TUpDown* UpDown1;
  QComboBox* ComboBox1;  // the months
  QTreeWidget* ListView1;
  QAction* N1;  // "Открыть"

  void FormShow();
  void Edit1Change();
  void ComboBox1Change();
  void ListView1DblClick();
  void N1Click();
  // Newest day first: item 2's caption against item 1's, ignoring case.
  static int ListView1Compare(const QString& item1, const QString& item2);

  // The search pattern of the last listing (Windows-1251).
  const std::string& Pattern() const { return pattern_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void List();
  // The selected day folder as a program path, empty when none is selected.
  std::string SelectedFolder() const;

  std::string pattern_;
};
