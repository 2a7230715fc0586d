/*
 * Checks the about box with a real gateway library, with no gateway, and with files whose version
 * note is partial or absent. The tests construct the box on a given program file and read the
 * widgets directly, as the constructor has filled them by the time it returns.
 */
#include "ui/about_box.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <fstream>

#include "common/testing/gui_testing.h"
#include "gateway/carch.h"
#include "gateway/testing/recording_ui.h"
#include "platform/paths.h"
#include "platform/testing/test_support.h"
#include "ui/qt_text.h"

namespace {

namespace fs = std::filesystem;

fs::path Client() { return testing_support::app_dir() / "Pelmora5"; }

TEST(AboutBox, ProgramAndTheGatewaysLibrary) {
  RecordingUi ui;
  // The module is asked for by a backslash path and a .dll name; the row checks below expect it to
  // be found as libquenby.so.
  auto gateway = MakeGateway((testing_support::app_dir() / "lib").string() + "\\libquenby.dll", &ui);
  ASSERT_TRUE(gateway->Bound());
  TAboutBox box(gateway.get(), nullptr, Client());
  EXPECT_EQ(box.windowTitle(), u"О программе..."_qs);
  EXPECT_EQ(box.property("helpContext").toInt(), 111);
  EXPECT_EQ(box.lbAppName->text(), u"Pelmora 5 messaging client"_qs);
  EXPECT_EQ(box.lbVersion->text(), u"Версия: "_qs + QStringLiteral(QUENBY_PROJECT_VERSION ".0"));
  ASSERT_EQ(box.lvLibraries->columnCount(), 4);
  EXPECT_EQ(box.lvLibraries->headerItem()->text(3), u"Полный путь"_qs);
  ASSERT_EQ(box.lvLibraries->topLevelItemCount(), 1);
  const QTreeWidgetItem* row = box.lvLibraries->topLevelItem(0);
  EXPECT_EQ(row->text(0), u"libquenby.so"_qs);
  EXPECT_EQ(row->text(1), QStringLiteral(QUENBY_PROJECT_VERSION ".0"));
  EXPECT_EQ(row->text(2), u"Pelmora message library"_qs);
  // The row holds the path in the program's own form, so both sides are turned into canonical disk
  // paths before they are compared.
  EXPECT_EQ(fs::weakly_canonical(platform::disk_path(FromQ(row->text(3)))),
            fs::weakly_canonical(testing_support::app_dir() / "lib/libquenby.so"));
  EXPECT_TRUE(box.OKButton->isDefault());
  box.show();
  testing_support::save_screenshot(&box, "about_box");
  box.OKButton->click();
  EXPECT_EQ(box.result(), QDialog::Accepted);
}

// A null gateway must leave only the library list empty; the program's labels are still filled.
TEST(AboutBox, NoGatewayNoLibraryRow) {
  TAboutBox box(nullptr, nullptr, Client());
  EXPECT_EQ(box.lvLibraries->topLevelItemCount(), 0);
  EXPECT_EQ(box.lbAppName->text(), u"Pelmora 5 messaging client"_qs);
}

TEST(AboutBox, MissingVersionTexts) {
  testing_support::TempDir dir;
  // A note without a description, and a file with no note at all.
  std::ofstream(dir / "partial", std::ios::binary) << "\x01PELMORA-VERSION-NOTE\x01" "2.0.0.0\x01\x01";
  std::ofstream(dir / "plain") << "no note here";
  TAboutBox partial(nullptr, nullptr, dir / "partial");
  EXPECT_EQ(partial.lbAppName->text(), u"Not available: FileDescription"_qs);
  EXPECT_EQ(partial.lbVersion->text(), u"Версия: 2.0.0.0"_qs);
  TAboutBox none(nullptr, nullptr, dir / "plain");
  EXPECT_EQ(none.lbAppName->text(), u"No version info available"_qs);
  EXPECT_EQ(none.lbVersion->text(), u"Версия: No version info available"_qs);
}

}  // namespace
