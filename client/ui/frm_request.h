// The service-request dialog "Запросы": one of seven kinds of request to the
// network's centre and the fields that kind needs. It builds and sends
// nothing; the exchange engine reads the kind, the modal result and the
// values. It takes a sender chosen in the contact picker into its first
// edit (kind 4), as a target of the name-target registry.
#pragma once
#include <QDate>
#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "rules/dn_targets.h"

class QButtonGroup;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QWidget;
class Tfrm_ab;
class Tfrm_group;

class TfrmRequest : public QDialog, public IDnTarget {
  Q_OBJECT
 public:
  // Modal results.
  static constexpr int kPrepare = 1;  // "Подготовить"
  static constexpr int kSend = 6;     // "Отправить"
  static constexpr int kClose = 7;    // "Закрыть"
  static constexpr int kHelpContext = 123;

  explicit TfrmRequest(QWidget* owner = nullptr);
  ~TfrmRequest() override;

  QGroupBox* rgWhat;
  QButtonGroup* rgWhatItems;
  QWidget* Panel2;
  QLabel* Label1;
  QLabel* lbFrom;
  QDateEdit* deFrom;
  QLabel* lbTo;
  QDateEdit* deTo;
  QWidget* Panel1;
  QPushButton* btnOk;
  QPushButton* btnSend;
  QPushButton* BitBtn1;

  // Controls of the kind shown; null while they do not exist.
  QLineEdit* edit1 = nullptr;
  QLineEdit* edit2 = nullptr;
  std::vector<QLabel*> labels;
  QDateEdit* dateFrom = nullptr;
  QDateEdit* dateTo = nullptr;
  QToolButton* pickButton = nullptr;

  int ItemIndex() const;  // RequestKind
  void SetItemIndex(int index);

  void rgWhatClick();
  void EditChange();
  bool CheckDates(const QDate& start, const QDate& end);
  void btnOkClick();
  void btnSendClick();
  void BitBtn1Click() { done(kClose); }
  void PickSenderClick();

  // The values the service request writes into the body (Windows-1251).
  std::string Edit1Text() const;
  std::string Edit2Text() const;
  // The kind's first (or only) date and its end date.
  QDate FromDate() const;
  QDate ToDate() const;

  // The picker and the address book that "…" fills it from.
  Tfrm_group* picker = nullptr;
  Tfrm_ab* addressBook = nullptr;
  // Shows the date refusal; tests replace it.
  std::function<void(const QString&)> showMessage;

  // The sender edit as a target of the contact picker.
  bool TargetVisible() const override { return isVisible(); }
  bool TargetHolds(const std::string& dn) const override;
  void TargetAdd(const std::string& dn) override;
  void TargetClear() override;

 private:
  void FreeDynamic();
  QLineEdit* MakeEdit(int left, int top, int width);
  QLabel* MakeLabel(const QString& text, int top, bool bold = false);
  QDateEdit* MakeDate(int left, int top, int width);
  bool DatesAccepted();
};
