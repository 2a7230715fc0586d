// The certificate lines and the automatic-exchange switches as the
// certificate state sets them on the main window.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTimer>
#include <QToolButton>

#include "ui/frm_main.h"
#include "ui/qt_text.h"
#include "ui/testing/client_world.h"

namespace {

TEST(MainWindowCertLines, LinesColoursAndSwitches) {
  client_testing::ClientWorld world;
  Tfrm_main frm;
  IExchangeUi& ui = frm;
  const std::string exch = "Exchange : 700 d.", sign = "Signature revoked";
  ui.SetCertLine(9, exch, false);
  ui.SetCertLine(10, sign, true);
  EXPECT_EQ(frm.Label9->text(), ToQ(exch));
  EXPECT_EQ(frm.Label10->text(), ToQ(sign));
  EXPECT_EQ(frm.Label10->palette().color(QPalette::WindowText), QColor(Qt::red));
  // SetCertLine sets the colour on every call, so with red false Label9 gets the window's own text
  // colour.
  EXPECT_NE(frm.Label9->palette().color(QPalette::WindowText), QColor(Qt::red));
  ui.SetCertLine(11, "nothing", true);  // no such label

  // Qt ignores setChecked(true) on a button that is not checkable, and the isChecked checks below
  // would then pass even if the stop calls did nothing.
  frm.ToolButton7->setCheckable(true);
  frm.ToolButton8->setCheckable(true);
  frm.ToolButton7->setChecked(true);
  frm.ToolButton8->setChecked(true);
  // 100000 ms is 100 s, so no timeout comes due while the switches are checked.
  frm.Timer1->start(100000);
  frm.Timer2->start(100000);
  ui.StopAutoSend();
  EXPECT_FALSE(frm.ToolButton7->isChecked());
  EXPECT_FALSE(frm.Timer1->isActive());
  // Stopping sending must leave receiving running, so Timer2 is checked before StopAutoReceive.
  EXPECT_TRUE(frm.Timer2->isActive());
  ui.StopAutoReceive();
  EXPECT_FALSE(frm.ToolButton8->isChecked());
  EXPECT_FALSE(frm.Timer2->isActive());
}

}  // namespace
