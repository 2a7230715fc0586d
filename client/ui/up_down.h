// TUpDown: the pair of arrow buttons beside an edit that steps the number
// the edit shows within a range, as the forms' up-down controls do. The
// edit stays the place the value is read from.
#pragma once
#include <QWidget>

class QLineEdit;
class QToolButton;

class TUpDown : public QWidget {
  Q_OBJECT
 public:
  TUpDown(QLineEdit* associate, int min, int max, QWidget* parent = nullptr);

  int Min() const { return min_; }
  int Max() const { return max_; }
  // The edit's number (the range's bottom when it holds none), kept in range.
  int Position() const;
  // Writes the value, kept in range, into the edit.
  void SetPosition(int value);
  void StepUp() { SetPosition(Position() + 1); }
  void StepDown() { SetPosition(Position() - 1); }

  QToolButton* up;
  QToolButton* down;

 private:
  QLineEdit* edit_;
  int min_, max_;
};
