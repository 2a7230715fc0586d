// The question box of the address book's import: from the server, from a
// file, or cancel.
#pragma once
#include <QDialog>

class QPushButton;

class Tfrm_ab_box : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kFromServer = 1;
  static constexpr int kFromFile = 6;
  static constexpr int kCancel = 2;
  explicit Tfrm_ab_box(QWidget* owner);
  QPushButton* ServerButton;
  QPushButton* FileButton;
  QPushButton* CancelButton;
};
