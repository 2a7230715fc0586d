// The message information dialog "Информация о сообщении": the delivery
// confirmations per recipient, the signatures and the status text of one
// message, shown from the pages the signature commands fill.
#pragma once
#include <QDialog>

struct TSignPages;
class QAction;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTextEdit;
class QTreeWidget;

class Tfrm_sign : public QDialog {
  Q_OBJECT
 public:
  explicit Tfrm_sign(QWidget* parent = nullptr);

  QTabWidget* PageControl1;
  QWidget *TabSheet1, *TabSheet2, *TabSheet3;  // "Подтверждения", "Подписи", "Статус"
  QTreeWidget* lvHint;                         // "Кому", "Подтверждение"
  QMenu* pmHint;
  QAction* N69;  // "Копировать в буфер обмена"
  QPlainTextEdit* Memo1;
  QPlainTextEdit* Memo2;
  QPushButton* Button1;  // "Закрыть"
  QTextEdit* rHint;      // hidden: the copied lines

  // Fills the pages (texts in Windows-1251).
  void Fill(const TSignPages& pages);
  void Button1Click();
  void N69Click();
};
