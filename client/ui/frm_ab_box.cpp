/*
 * Asks where to import the address book from and hands the answer back as the dialog's result
 * code, which Import_buttonClick compares with the class constants.
 */
#include "ui/frm_ab_box.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

Tfrm_ab_box::Tfrm_ab_box(QWidget* owner) : QDialog(owner) {
  setWindowTitle(u"Адресная книга"_qs);
  auto* top = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  auto* picture = new QLabel(this);
  picture->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
  row->addWidget(picture);
  row->addWidget(new QLabel(u"Загрузить адресную книгу :"_qs, this), 1);
  top->addLayout(row);
  auto* buttons = new QHBoxLayout;
  ServerButton = new QPushButton(u"С сервера"_qs, this);
  FileButton = new QPushButton(u"Из файла"_qs, this);
  CancelButton = new QPushButton(u"Отмена"_qs, this);
  for (auto* b : {ServerButton, FileButton, CancelButton}) buttons->addWidget(b);
  top->addLayout(buttons);
  // done() closes the box and makes exec() return the given code. Escape or the window's close
  // button gives QDialog::Rejected, 0, which is none of the three codes, so the caller does
  // nothing, as with Cancel.
  connect(ServerButton, &QPushButton::clicked, this, [this] { done(kFromServer); });
  connect(FileButton, &QPushButton::clicked, this, [this] { done(kFromFile); });
  connect(CancelButton, &QPushButton::clicked, this, [this] { done(kCancel); });
  layout()->setSizeConstraint(QLayout::SetFixedSize);  // sizes itself to its content
}
