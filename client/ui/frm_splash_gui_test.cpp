/*
 * Checks that the splash is the loaders' global reference from its construction to its
 * destruction, and that calls made through it reach the bar and the labels.
 */
#include "ui/frm_splash.h"

#include <gtest/gtest.h>

#include "common/testing/gui_testing.h"

namespace {

TEST(Splash, IsTheLoadersReferenceWhileItExists) {
  {
    // Lives in an inner block, so that the last check runs after its destructor.
    TfrmSplash splash;
    EXPECT_EQ(StartupSplash(), &splash);
    EXPECT_TRUE(splash.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(splash.windowFlags() & Qt::FramelessWindowHint);
    StartupSplash()->SetMaximum(3);
    StartupSplash()->SetPosition(1);
    StartupSplash()->SetCountLabel("Загружено сообщений: 1");
    splash.SetStepName("Преобразование таблицы msgs_tbl");
    // From position 1 the calls give 2, 3 and again 3.
    splash.Advance();
    splash.Advance();
    splash.Advance();  // never past the maximum
    EXPECT_EQ(splash.Position(), 3);
    EXPECT_EQ(splash.labelCount->text(), u"Загружено сообщений: 1"_qs);
    EXPECT_EQ(splash.labelName->text(), u"Преобразование таблицы msgs_tbl"_qs);
    splash.show();
    testing_support::save_screenshot(&splash, "frmSplash");
  }
  EXPECT_EQ(StartupSplash(), nullptr);
}

}  // namespace
