/*
 * Presents one message's delivery confirmations, signatures and status on three tabs. The
 * constructor builds the widgets once, and Fill replaces their contents from a TSignPages, so the
 * same dialog can be filled again for another message. The list's context menu leads through N69
 * to N69Click, which gathers the selected rows, passes them through the hidden rHint and puts the
 * plain text on the clipboard.
 */
#include "ui/frm_sign.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "exchange/sign_pages.h"
#include "ui/qt_text.h"

namespace {

// Makes a read-only text field that does not wrap, so one line of the source stays one line on
// screen and long names are reached with the scroll bar.
QPlainTextEdit* Memo(QWidget* parent, const char* name) {
  auto* memo = new QPlainTextEdit(parent);
  memo->setObjectName(QString::fromLatin1(name));
  memo->setReadOnly(true);
  memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  return memo;
}

}  // namespace

Tfrm_sign::Tfrm_sign(QWidget* parent) : QDialog(parent) {
  setObjectName(u"frm_sign"_qs);
  setWindowTitle(u"Информация о сообщении"_qs);
  resize(520, 400);
  auto* top = new QVBoxLayout(this);
  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName(u"PageControl1"_qs);

  TabSheet1 = new QWidget(PageControl1);
  auto* confirmations = new QVBoxLayout(TabSheet1);
  lvHint = new QTreeWidget(TabSheet1);
  lvHint->setObjectName(u"lvHint"_qs);
  lvHint->setHeaderLabels({u"Кому"_qs, u"Подтверждение"_qs});
  lvHint->setColumnWidth(0, 150);
  lvHint->setColumnWidth(1, 150);
  lvHint->setRootIsDecorated(false);
  lvHint->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvHint->setStyleSheet(u"QTreeView::item { border-right: 1px solid #d0d0d0; border-bottom: 1px solid #d0d0d0; }"_qs);
  lvHint->setContextMenuPolicy(Qt::CustomContextMenu);
  pmHint = new QMenu(this);
  pmHint->setObjectName(u"pmHint"_qs);
  N69 = pmHint->addAction(u"Копировать в буфер обмена"_qs);
  N69->setObjectName(u"N69"_qs);
  connect(N69, &QAction::triggered, this, [this] { N69Click(); });
  // A scroll area reports this position in viewport coordinates; mapping from lvHint itself would
  // shift the menu by the header's height.
  connect(lvHint, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { pmHint->popup(lvHint->viewport()->mapToGlobal(at)); });
  confirmations->addWidget(lvHint);
  PageControl1->addTab(TabSheet1, u"Подтверждения"_qs);

  TabSheet2 = new QWidget(PageControl1);
  auto* signatures = new QVBoxLayout(TabSheet2);
  Memo1 = Memo(TabSheet2, "Memo1");
  Memo1->setTabChangesFocus(false);  // tabs are kept in the text
  signatures->addWidget(Memo1);
  PageControl1->addTab(TabSheet2, u"Подписи"_qs);

  TabSheet3 = new QWidget(PageControl1);
  auto* status = new QVBoxLayout(TabSheet3);
  Memo2 = Memo(TabSheet3, "Memo2");
  status->addWidget(Memo2);
  PageControl1->addTab(TabSheet3, u"Статус"_qs);
  top->addWidget(PageControl1, 1);

  // Kept out of the layouts and never shown; it exists for N69Click.
  rHint = new QTextEdit(this);
  rHint->setObjectName(u"rHint"_qs);
  rHint->hide();

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  Button1 = new QPushButton(u"Закрыть"_qs, this);
  Button1->setObjectName(u"Button1"_qs);
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  buttons->addWidget(Button1);
  top->addLayout(buttons);
}

// An empty caption leaves the window title as it is, including one set by an earlier Fill.
void Tfrm_sign::Fill(const TSignPages& pages) {
  if (!pages.caption.empty()) setWindowTitle(ToQ(pages.caption));
  QString signatures;
  for (size_t i = 0; i < pages.signatures.size(); ++i) {
    // The break goes between entries, not after the last: two entries "a" and "b" give "a\nb".
    if (i) signatures += u'\n';
    signatures += ToQ(pages.signatures[i]);
  }
  Memo1->setPlainText(signatures);
  lvHint->clear();
  // Constructing an item with the list as parent appends it and makes the list its owner, so the
  // clear() above frees the previous rows.
  for (const TSignPages::Row& row : pages.confirmations)
    new QTreeWidgetItem(lvHint, {ToQ(row.to), ToQ(row.state)});
  // Hiding a tab keeps its index, so the other pages do not move.
  PageControl1->setTabVisible(PageControl1->indexOf(TabSheet1), pages.confirmationsVisible);
  Memo2->setPlainText(ToQ(pages.status));
}

void Tfrm_sign::Button1Click() { accept(); }

void Tfrm_sign::N69Click() {
  // Each selected row in the list's order: recipient, three blanks, its
  // confirmation; the clipboard gets the plain text.
  QString text;
  for (int i = 0; i < lvHint->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = lvHint->topLevelItem(i);
    // Each line ends with a break, the last one too. With nothing selected the text stays empty
    // and still replaces what the clipboard held.
    if (item->isSelected()) text += item->text(0) + u"   "_qs + item->text(1) + u'\n';
  }
  rHint->setPlainText(text);
  QApplication::clipboard()->setText(rHint->toPlainText());
}
