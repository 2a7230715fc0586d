/*
 * Checks that the message dialog shows the pages it is given, hides the confirmations tab on
 * request and copies selected confirmations as text. SentPages supplies the shared sample: three
 * recipients in a fixed order, five signature lines and a status. The tests fill a form directly
 * and read its widgets back; the copying test also uses the application's clipboard.
 */
#include "ui/frm_sign.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

#include "common/testing/gui_testing.h"
#include "exchange/sign_pages.h"
#include "ui/qt_text.h"

namespace {

// Caption and confirmationsVisible keep their defaults, so the tests also cover a dialog with its
// own title and the first tab visible.
TSignPages SentPages() {
  TSignPages pages;
  pages.signatures = {"1. Подпись :", "\tИмя : CN=Alice, O=Org, C=KZ", "\tПроверка подписи : верна",
                      "1. Подтверждение :", "\tКому : CN=Bob, O=Org, C=KZ"};
  pages.confirmations = {{"CN=Bob, O=Org, C=KZ", "01.02.2026 10:11"},
                         {"CN=Carol, O=Org, C=KZ", "Не доставлено"},
                         {"CN=Dan, O=Org, C=KZ", "Сообщение удалено"}};
  pages.status = "Доставлено\n";
  return pages;
}

TEST(SignDialog, ShowsThePages) {
  Tfrm_sign form;
  EXPECT_EQ(form.windowTitle(), u"Информация о сообщении"_qs);
  form.Fill(SentPages());
  ASSERT_EQ(form.PageControl1->count(), 3);
  EXPECT_EQ(form.PageControl1->tabText(0), u"Подтверждения"_qs);
  EXPECT_EQ(form.PageControl1->tabText(1), u"Подписи"_qs);
  EXPECT_EQ(form.PageControl1->tabText(2), u"Статус"_qs);
  EXPECT_TRUE(form.PageControl1->isTabVisible(0));
  ASSERT_EQ(form.lvHint->topLevelItemCount(), 3);
  EXPECT_EQ(form.lvHint->topLevelItem(1)->text(1), u"Не доставлено"_qs);
  EXPECT_EQ(form.Memo1->toPlainText(), u"1. Подпись :\n\tИмя : CN=Alice, O=Org, C=KZ\n\tПроверка подписи : верна\n"
                                       u"1. Подтверждение :\n\tКому : CN=Bob, O=Org, C=KZ"_qs);
  EXPECT_EQ(form.Memo2->toPlainText(), u"Доставлено\n"_qs);
  form.show();
  form.PageControl1->setCurrentIndex(0);
  testing_support::save_screenshot(&form, "frm_sign_confirmations");
  form.PageControl1->setCurrentIndex(1);
  testing_support::save_screenshot(&form, "frm_sign_signatures");
  // The closing button accepts, so the result is Accepted and not Rejected.
  form.Button1->click();
  EXPECT_EQ(form.result(), QDialog::Accepted);
  EXPECT_FALSE(form.isVisible());
}

TEST(SignDialog, CaptionAndHiddenConfirmationPage) {
  Tfrm_sign form;
  TSignPages pages;
  pages.caption = "Информация о подписи PKCS#7";
  pages.confirmationsVisible = false;
  form.Fill(pages);
  EXPECT_EQ(form.windowTitle(), u"Информация о подписи PKCS#7"_qs);
  // The tab is hidden, not removed, so index 0 still refers to it.
  EXPECT_FALSE(form.PageControl1->isTabVisible(0));
  EXPECT_TRUE(form.Memo1->toPlainText().isEmpty());
}

TEST(SignDialog, CopiesTheSelectedConfirmationLines) {
  Tfrm_sign form;
  form.Fill(SentPages());
  EXPECT_EQ(form.N69->text(), u"Копировать в буфер обмена"_qs);
  // A known text is put in first, so that an empty clipboard afterwards proves the copy overwrote
  // it.
  QApplication::clipboard()->setText(u"before"_qs);
  form.N69Click();  // nothing selected
  EXPECT_EQ(QApplication::clipboard()->text(), QString());
  // Row 2 is selected before row 0 to show that the output follows the rows' positions.
  form.lvHint->topLevelItem(2)->setSelected(true);
  form.lvHint->topLevelItem(0)->setSelected(true);
  // Triggering the action also covers its connection to N69Click, which the direct call above
  // bypasses.
  form.N69->trigger();
  // In the list's order, whatever the order of selecting.
  EXPECT_EQ(QApplication::clipboard()->text(),
            u"CN=Bob, O=Org, C=KZ   01.02.2026 10:11\nCN=Dan, O=Org, C=KZ   Сообщение удалено\n"_qs);
}

}  // namespace
