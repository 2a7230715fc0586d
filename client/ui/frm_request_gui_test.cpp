/*
 * Drives the request dialog without its modal message box and checks which controls each kind
 * shows, when the action buttons turn on and what the values contain. The fixture sets the
 * client's own name, creates the form and collects refusals in messages_. Each test picks a kind
 * through Kind, then types or calls the handlers directly and looks at the public members.
 */
#include <gtest/gtest.h>

#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "common/testing/gui_testing.h"
#include "rules/testing/ab_testing.h"
#include "ui/frm_request.h"

namespace {

class RequestForm : public ::testing::Test {
 protected:
  void SetUp() override {
    // Kind 6 copies this name into edit1 at the moment the kind is shown.
    work_.reg().LastClientDN = "C=KZ;O=ORG;CN=ME";
    form_ = std::make_unique<TfrmRequest>();
    // The default handler opens a modal box, which would halt the test.
    form_->showMessage = [this](const QString& t) { messages_.push_back(t); };
  }
  void Kind(int kind) {
    form_->SetItemIndex(kind);
    // SetItemIndex alone emits no idClicked, so the rebuild is started by hand.
    form_->rgWhatClick();
  }
  bool Ok() const { return form_->btnOk->isEnabled(); }
  bool Send() const { return form_->btnSend->isEnabled(); }

  ab_testing::WorkFolder work_;
  std::unique_ptr<TfrmRequest> form_;
  std::vector<QString> messages_;
};

TEST_F(RequestForm, StatusRequestNeedsAReference) {
  Kind(6);
  form_->show();
  testing_support::save_screenshot(form_.get(), "frm_request_kind6");
  EXPECT_FALSE(Ok());
  EXPECT_FALSE(Send());
  ASSERT_NE(form_->edit1, nullptr);
  EXPECT_EQ(form_->edit1->text(), u"C=KZ;O=ORG;CN=ME"_qs);
  EXPECT_FALSE(form_->edit1->isEnabled());
  EXPECT_EQ(form_->Panel2->height(), 95);
  EXPECT_EQ(form_->edit2->geometry(), QRect(130, 28, 230, 22));
  // Key events pass through the validator and textChanged as real typing does, which is what turns
  // the buttons on.
  QTest::keyClicks(form_->edit2, u"0123"_qs);
  EXPECT_TRUE(Ok());
  EXPECT_TRUE(Send());
  EXPECT_EQ(form_->Edit2Text(), "0123");
}

TEST_F(RequestForm, RestoreRequestNeedsBothEditsAndSwitchingDropsItsControls) {
  Kind(4);
  form_->show();
  testing_support::save_screenshot(form_.get(), "frm_request_kind4");
  EXPECT_EQ(form_->Panel2->height(), 135);
  ASSERT_EQ(form_->labels.size(), 5u);
  // Index 2 is the third MakeLabel call of kind 4, the heading above the two dates.
  EXPECT_TRUE(form_->labels[2]->font().bold());
  EXPECT_EQ(form_->dateTo->geometry().topLeft(), QPoint(150, 100));
  EXPECT_EQ(form_->pickButton->geometry().topLeft(), QPoint(300, 4));
  QTest::keyClicks(form_->edit1, u"*"_qs);
  EXPECT_FALSE(Ok());
  EXPECT_FALSE(Send());
  QTest::keyClicks(form_->edit2, u"a.doc"_qs);
  EXPECT_TRUE(Ok());
  form_->edit2->clear();
  EXPECT_FALSE(Ok());
  // A pasted line break never reaches the request body.
  form_->edit2->insert(u"x\r\nName: y"_qs);
  EXPECT_EQ(form_->Edit2Text().find('\n'), std::string::npos);

  Kind(0);
  EXPECT_EQ(form_->edit1, nullptr);
  EXPECT_TRUE(form_->labels.empty());
  // Only direct children count, because the permanent date edits contain line edits of their own.
  EXPECT_TRUE(form_->Panel2->findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly).isEmpty());
  EXPECT_TRUE(form_->Panel2->findChildren<QToolButton*>().isEmpty());
  EXPECT_EQ(form_->Panel2->height(), 30);
  EXPECT_TRUE(Ok());
  EXPECT_TRUE(form_->deFrom->isVisible());
  EXPECT_FALSE(form_->deTo->isVisible());
  testing_support::save_screenshot(form_.get(), "frm_request_kind0");
}

TEST_F(RequestForm, BillingDatesAndCertificateRequest) {
  Kind(1);
  form_->show();
  EXPECT_TRUE(form_->deTo->isVisible());
  form_->deFrom->setDate(QDate(2026, 12, 2));
  form_->deTo->setDate(QDate(2026, 12, 1));
  form_->btnSendClick();
  EXPECT_EQ(messages_, std::vector<QString>{u"Ошибка выбора даты: начальная больше конечной"_qs});
  // The refused range must not have closed the dialog; with equal dates the next call does.
  EXPECT_TRUE(form_->isVisible());
  form_->deTo->setDate(QDate(2026, 12, 2));
  form_->btnOkClick();
  EXPECT_EQ(form_->result(), TfrmRequest::kPrepare);

  Kind(5);
  EXPECT_FALSE(Ok());
  EXPECT_TRUE(Send());
  form_->BitBtn1Click();
  EXPECT_EQ(form_->result(), TfrmRequest::kClose);
}

}  // namespace
