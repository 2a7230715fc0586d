/*
 * Checks help from the topic text down to the key press. Topics are compared with a written-out
 * table, then shown through the desktop viewer with a recording opener in place of the real one,
 * and at last F1 is sent to widgets while a THelpKeys filter records what it asks for. The second
 * test relies on no viewer being set, since ShowHelpTopic would otherwise never reach the opener.
 */
#include "ui/help_service.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <fstream>

#include "platform/paths.h"
#include "platform/testing/test_support.h"
#include "ui/attachments_view.h"

namespace {

namespace fs = std::filesystem;

TEST(HelpTopics, ContextTableAndContentsPage) {
  // The table is written out again here, so a changed page or context has to be changed in both
  // places.
  const std::pair<int, const char*> rows[] = {
      {110, "glb_basikstructinfo.htm"}, {111, "glb_about.htm"}, {112, "glb_protocol.htm"}, {113, "prp.htm"},
      {114, "prp_user.htm"},           {115, "prp_server.htm"}, {116, "prp_store.htm"},   {117, "prp_docs.htm"},
      {118, "prp_other.htm"},          {119, "prp_traf.htm"},  {120, "doc_prep.htm"},     {121, "doc_find.htm"},
      {122, "request_soft.htm"},       {123, "doc_requests.htm"}, {124, "srv_sort.htm"},  {125, "srv_filtr.htm"},
      {126, "srv_send.htm"},           {127, "srv_arch.htm"},  {128, "srv_traf.htm"},     {130, "srv_ab.htm"},
      // The design value of a window, the gap in the table and an unknown
      // number: the contents.
      {10, "index.htm"},               {129, "index.htm"},     {0, "index.htm"},          {4711, "index.htm"},
  };
  for (const auto& [context, page] : rows) {
    SCOPED_TRACE(context);
    EXPECT_EQ(HelpTopic("\\app\\", 8, context), std::string("\\app\\help\\Pelmora5.chm::/") + page);
  }
  // Any other command opens the contents whatever the context.
  EXPECT_EQ(HelpTopic("\\app\\", 15, 120), "\\app\\help\\Pelmora5.chm::/index.htm");
  // Context 110 has a page of its own, which shows that the command alone decides here.
  EXPECT_EQ(HelpTopic("\\app\\", 1, 110), "\\app\\help\\Pelmora5.chm::/index.htm");
}

TEST(HelpTopics, DesktopViewerOpensAnExistingPageOnly) {
  testing_support::TempDir dir;
  fs::create_directories(dir / "help/Pelmora5");
  // Only the page of context 120 exists, so one of the four topics below can open.
  std::ofstream(dir / "help/Pelmora5/doc_prep.htm") << "<html></html>";
  std::vector<fs::path> opened;
  SetDesktopOpener([&](const fs::path& file) {
    opened.push_back(file);
    return true;
  });
  const std::string app = platform::program_folder(dir.path());
  ShowHelpTopic(HelpTopic(app, 8, 120));
  ShowHelpTopic(HelpTopic(app, 8, 110));  // no such page: nothing shown
  // ".." is not a plain page name, so the topic gives no page file.
  ShowHelpTopic(app + "help\\Pelmora5.chm::/..");
  ShowHelpTopic("no topic at all");
  // The recorder refers to the local vector and must not stay set after this test.
  SetDesktopOpener(nullptr);
  // Stops here on a wrong count, before the first element is read.
  ASSERT_EQ(opened.size(), 1u);
  // Both paths are made canonical, so a different spelling of the same file does not matter.
  EXPECT_EQ(fs::weakly_canonical(opened[0]), fs::weakly_canonical(dir / "help/Pelmora5/doc_prep.htm"));
  EXPECT_EQ(HelpPageFile(app + "help\\Pelmora5.chm::/x/../y.htm"), "");
}

TEST(HelpKeys, F1AsksForTheFocusedWindowsContext) {
  std::vector<std::pair<int, int>> asked;
  // Owns the key filter. Declared after the vector, it is destroyed first, so the filter is gone
  // before the list it writes to.
  QObject owner;
  // The null function selects HelpContextOf, so the contexts come from the widgets' properties.
  new THelpKeys([&](int command, int context) { asked.emplace_back(command, context); }, nullptr, &owner);

  QDialog withContext;
  withContext.setProperty("helpContext", 120);
  auto* edit = new QLineEdit(&withContext);
  (new QVBoxLayout(&withContext))->addWidget(edit);
  QDialog without;
  auto* plain = new QLineEdit(&without);
  (new QVBoxLayout(&without))->addWidget(plain);

  // The edit has no context yet; the walk up its parents finds 120 on the dialog.
  QTest::keyClick(edit, Qt::Key_F1);
  QTest::keyClick(&withContext, Qt::Key_F1);
  QTest::keyClick(plain, Qt::Key_F1);  // no context: not handled
  QTest::keyClick(edit, Qt::Key_F1, Qt::ShiftModifier);
  // Two entries from four presses: the one without a context and the one with Shift add nothing,
  // and a press on the edit is not counted again for its dialog.
  EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{8, 120}, {8, 120}}));

  // A control that carries its own context (a settings tab) wins over its window's.
  edit->setProperty("helpContext", 115);
  QTest::keyClick(edit, Qt::Key_F1);
  EXPECT_EQ(asked.back(), std::make_pair(8, 115));
}

}  // namespace
