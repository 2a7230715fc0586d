// The traffic journal viewer "Трафик": the journal lines of today, of the
// current month or of a date interval, with the received and sent totals.
// It only reads; the journal's readers fill its list.
#pragma once
#include <QDate>
#include <QDialog>
#include <QIcon>
#include <vector>

#include "foundation/traffic.h"

class QDateEdit;
class QGroupBox;
class QRadioButton;
class QTableWidget;

class TfrmTraffic : public QDialog, public ITrafficView {
  Q_OBJECT
 public:
  static constexpr int kHelpContext = 128;
  // Item data of a row: its kind (0 a journal line, 1 and 2 the totals) and
  // its image (-1 none).
  static constexpr int kKindRole = Qt::UserRole;
  static constexpr int kImageRole = Qt::UserRole + 1;

  explicit TfrmTraffic(QWidget* parent = nullptr);

  QGroupBox* GroupBox1;  // "Показать трафик"
  QRadioButton* RadioButton2;  // "За день"
  QRadioButton* RadioButton1;  // "За месяц"
  QRadioButton* RadioButton3;  // "В интервале дат : с"
  QDateEdit* DateTimePicker1;
  QDateEdit* DateTimePicker2;
  QTableWidget* ListView1;
  // Image 0 received, 1 sent, 2 attached file.
  std::vector<QIcon> images;

  // The journal read; null: the run's (Traffic).
  TTraffic* journal = nullptr;

  void FormShow();
  void RadioButton2Click();
  void RadioButton1Click();
  void RadioButton3Click();
  void DateTimePicker1CloseUp();
  void DateTimePicker2CloseUp();
  // The totals stand out: light green and light pink, in bold.
  void ListView1CustomDrawItem(int row);

  // ITrafficView
  void ClearRows() override;
  void AddRow(const TrafficRow& row) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  template <typename Reader>
  void Fill(Reader read);
  void ShowIntervalView();
  TTraffic* Journal() const { return journal ? journal : Traffic; }
};
