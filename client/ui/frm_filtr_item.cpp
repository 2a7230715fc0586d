/*
 * Collects the fields of one filter in a modal dialog that serves both for creating and for
 * changing. The caller fills it with `Clear` or `SetItem`, enables the button that fits, runs it
 * and, if it was accepted, reads the result with `Item`. Creating is checked here and keeps the
 * dialog open on a refusal; a change is accepted at once, and what the editor then says is shown
 * by the caller.
 */
#include "ui/frm_filtr_item.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include "rules/filter_editor.h"
#include "ui/frm_abadd.h"
#include "ui/qt_text.h"

Tfrm_filtr_item::Tfrm_filtr_item(QWidget* parent) : QDialog(parent) {
  setWindowTitle(u"Новый фильтр"_qs);
  auto* top = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  form->setRowWrapPolicy(QFormLayout::WrapAllRows);
  Edit1 = new QLineEdit(this);
  Edit1->setMaxLength(64);
  Edit2 = new QLineEdit(this);
  Edit2->setMaxLength(64);
  Edit4 = new QLineEdit(this);
  Edit4->setMaxLength(255);
  Edit4->setToolTip(u"Пустое значение не учитывается. '*' учитывается любой текст."_qs);
  form->addRow(u"Название"_qs, Edit1);
  form->addRow(u"Маска имени файла вложения:"_qs, Edit2);
  form->addRow(u"Маска темы сообщения:"_qs, Edit4);
  top->addLayout(form);

  auto* choice = new QGroupBox(this);
  auto* radios = new QHBoxLayout(choice);
  RadioButton1 = new QRadioButton(u"Тема и маска"_qs, choice);
  RadioButton2 = new QRadioButton(u"Тема или маска"_qs, choice);
  RadioButton2->setChecked(true);
  radios->addWidget(RadioButton1);
  radios->addWidget(RadioButton2);
  radios->addStretch();
  top->addWidget(choice);

  auto* folderForm = new QFormLayout;
  folderForm->setRowWrapPolicy(QFormLayout::WrapAllRows);
  auto* folderRow = new QHBoxLayout;
  Edit3 = new QLineEdit(this);
  // The path cannot be typed; it comes from the folder chooser or from `SetItem`.
  Edit3->setReadOnly(true);
  Edit3->setMaxLength(256);
  SpeedButton2 = new QToolButton(this);
  SpeedButton2->setText(u"..."_qs);
  SpeedButton2->setToolTip(u"Выберите папку для сохранения"_qs);
  folderRow->addWidget(Edit3, 1);
  folderRow->addWidget(SpeedButton2);
  folderForm->addRow(u"Каталог для сохранения"_qs, folderRow);
  top->addLayout(folderForm);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  Button1 = new QPushButton(u"Создать"_qs, this);
  Button2 = new QPushButton(u"Изменить"_qs, this);
  Button3 = new QPushButton(u"Отмена"_qs, this);
  for (auto* b : {Button1, Button2, Button3}) buttons->addWidget(b);
  top->addLayout(buttons);
  resize(420, sizeHint().height());

  connect(Edit1, &QLineEdit::textChanged, this, &Tfrm_filtr_item::Edit1Change);
  connect(SpeedButton2, &QToolButton::clicked, this, &Tfrm_filtr_item::SpeedButton2Click);
  connect(Button1, &QPushButton::clicked, this, &Tfrm_filtr_item::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &Tfrm_filtr_item::Button2Click);
  connect(Button3, &QPushButton::clicked, this, &Tfrm_filtr_item::Button3Click);
  showMessage = [this](const QString& text) { QMessageBox::warning(this, windowTitle(), text); };
  askFolder = DefaultFolderAsk(this);
}

// Filters the name after each change, so pasted text and text set by `SetItem` are treated like
// typed text. Typing "x/" leaves "x".
void Tfrm_filtr_item::Edit1Change() {
  const QString typed = Edit1->text();
  const QString kept = AbQt(TFiltrEditor::FilterItemName(AbCp(typed)));
  if (kept == typed) return;
  // Has to be read before `setText`, which moves the caret to the end. `CaretAfterFilter` then
  // puts it where the user was working, allowing for the dropped characters.
  const int caret = Edit1->cursorPosition();
  // `setText` would emit `textChanged` and enter this method again.
  const QSignalBlocker block(Edit1);
  Edit1->setText(kept);
  Edit1->setCursorPosition(CaretAfterFilter(typed, caret, kept));
}

void Tfrm_filtr_item::SpeedButton2Click() {
  const QString folder = ChooseFolder(askFolder, u"Выберите папку для сохранения"_qs);
  // An empty answer means that no folder was chosen, and the previous one stays.
  if (!folder.isEmpty()) Edit3->setText(folder);
}

void Tfrm_filtr_item::Button1Click() {
  // `CheckItem` returns the reason for a refusal, or an empty string if the fields will do.
  // Returning without `accept` keeps the dialog open with the input intact.
  if (const std::string refusal = TFiltrEditor::CheckItem(Item()); !refusal.empty()) {
    showMessage(AbQt(refusal));
    return;
  }
  accept();
}

void Tfrm_filtr_item::Button2Click() { accept(); }
void Tfrm_filtr_item::Button3Click() { reject(); }

void Tfrm_filtr_item::Clear() {
  // The and/or choice is not touched, so it stays as it was when the dialog was last used.
  for (QLineEdit* e : {Edit1, Edit2, Edit4, Edit3}) e->clear();
}

Tfiltr_item Tfrm_filtr_item::Item() const {
  // The values follow the field order of `Tfiltr_item`, where the folder comes second, hence
  // `Edit3` before `Edit2`. The combination is 1 for "or" and 0 for "and"; `SetItem` reads it back
  // the same way.
  return Tfiltr_item{AbCp(Edit1->text()), AbCp(Edit3->text()), AbCp(Edit2->text()), AbCp(Edit4->text()),
                     RadioButton2->isChecked() ? 1 : 0};
}

void Tfrm_filtr_item::SetItem(const Tfiltr_item& item) {
  Edit1->setText(AbQt(item.name));
  Edit2->setText(AbQt(item.fileMask));
  Edit4->setText(AbQt(item.subjectMask));
  Edit3->setText(AbQt(item.directory));
  (item.combination == 0 ? RadioButton1 : RadioButton2)->setChecked(true);
}
