// The attachment list pane alone over a real message database: the store
// reads a message's attachment rows, the pane shows them numbered with
// their sizes and icons, headerless while empty.
#include "ui/attachments_pane.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/testing/gui_testing.h"
#include "store/testing/store_world.h"
#include "ui/qt_text.h"

namespace {

using namespace tree_fakes;

TEST(AttachmentsPane, ShowsTheStoredAttachmentRowsOfAMessage) {
  StoreWorld w;
  const uint32_t id = w.Store(kInbox, 1, 1700000000, {"contract.docx", "b.txt"});
  const uint32_t bare = w.Store(kInbox, 2, 1700000000, {});
  PReg->SizeView = 0;

  TAttachmentsPane pane;
  pane.resize(420, 160);
  EXPECT_TRUE(pane.isHeaderHidden());
  const auto rows = w.store.AttachmentRows(w.Folder(kInbox), id);
  ASSERT_TRUE(rows);
  std::vector<std::string> icons_asked;
  pane.ShowRows(*rows, [&](const std::string& name) {
    icons_asked.push_back(name);
    return 3;
  });
  ASSERT_EQ(pane.topLevelItemCount(), 2);
  EXPECT_FALSE(pane.isHeaderHidden());
  EXPECT_EQ(FromQ(pane.topLevelItem(0)->text(0)), "1");
  EXPECT_EQ(FromQ(pane.topLevelItem(0)->text(1)), "contract.docx");
  EXPECT_EQ(FromQ(pane.topLevelItem(0)->text(2)), "1 б");
  EXPECT_EQ(FromQ(pane.topLevelItem(1)->text(0)), "2");
  EXPECT_EQ(FromQ(pane.topLevelItem(1)->text(1)), "b.txt");
  EXPECT_FALSE(pane.topLevelItem(0)->icon(0).isNull());
  EXPECT_EQ(icons_asked, (std::vector<std::string>{"contract.docx", "b.txt"}));
  pane.show();
  testing_support::save_screenshot(&pane, "attachments_pane");

  // A message without attachments, and the pane cleared: empty, headerless.
  const auto none = w.store.AttachmentRows(w.Folder(kInbox), bare);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  pane.ShowRows(*none, {});
  EXPECT_EQ(pane.topLevelItemCount(), 0);
  EXPECT_TRUE(pane.isHeaderHidden());
  pane.ShowRows(*rows, {});
  pane.Clear();
  EXPECT_EQ(pane.topLevelItemCount(), 0);
  EXPECT_TRUE(pane.isHeaderHidden());
}

}  // namespace
