/*
 * Steps the number in a line edit, whose text is the only stored value.
 */
#include "ui/up_down.h"

#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

TUpDown::TUpDown(QLineEdit* associate, int min, int max, QWidget* parent)
    : QWidget(parent), edit_(associate), min_(min), max_(max) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  up = new QToolButton(this);
  up->setArrowType(Qt::UpArrow);
  down = new QToolButton(this);
  down->setArrowType(Qt::DownArrow);
  for (QToolButton* b : {up, down}) {
    b->setAutoRepeat(true);
    b->setFixedSize(16, 11);
    col->addWidget(b);
  }
  connect(up, &QToolButton::clicked, this, &TUpDown::StepUp);
  connect(down, &QToolButton::clicked, this, &TUpDown::StepDown);
}

// Empty, non-numeric or overflowing text counts as min_: with range 5 to 10, stepping up from an
// empty edit gives 6.
int TUpDown::Position() const {
  bool ok = false;
  const int v = edit_->text().toInt(&ok);
  return ok ? std::clamp(v, min_, max_) : min_;
}

void TUpDown::SetPosition(int value) {
  const QString text = QString::number(std::clamp(value, min_, max_));
  // setText clears the undo history and moves the cursor, so equal text is left alone.
  if (edit_->text() != text) edit_->setText(text);
}
