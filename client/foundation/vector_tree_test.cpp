/*
 * Exercises the folder tree against a hand-built tree and a fake view that records each item it is
 * given. AddFolder and AddRecord hand every new object to its parent and return a plain pointer
 * for the checks. The second test is one long sequence: lookups, display, deletion and renumbering
 * share the same tree, so a later expectation depends on the removals before it.
 */
#include "foundation/vector_tree.h"

#include <gtest/gtest.h>

#include "foundation/testing/tree_fakes.h"

using namespace tree_fakes;

namespace {

// The picture numbers derive from the id: folder 4 gets image 4 and selected image 104, which the
// display checks read back.
TVectorTreeStruct* AddFolder(TVectorTreeStruct& parent, const std::string& name, uint32_t id, int role) {
  auto node = std::make_unique<TVectorTreeStruct>();
  node->name = name;
  node->id = id;
  node->treeid = role;
  node->imgid = static_cast<int>(id);
  node->simgid = static_cast<int>(id) + 100;
  parent.children.push_back(std::move(node));
  // The vector holds owning pointers, so this address survives later additions to the parent and
  // ends with the node.
  return parent.children.back().get();
}

TRecord* AddRecord(TVectorTreeStruct& folder, uint32_t id, const std::string& subject) {
  auto r = std::make_unique<TRecord>();
  r->id = id;
  r->subject = subject;
  folder.messages.push_back(std::move(r));
  return folder.messages.back().get();
}

TEST(VectorTree, FreshRecordsAndNodes) {
  TRecord r;
  EXPECT_EQ(r.kind, 3);
  EXPECT_EQ(r.id, 0u);
  TVectorTreeStruct n;
  EXPECT_EQ(n.sortColumn, -1);
  EXPECT_EQ(n.total, -1);
  EXPECT_EQ(n.unread, -1);
  FakeTreeView view;
  TVectorTree tree(&view, nullptr);
  tree.ShowTree();  // a root without children: one item, nothing expanded
  EXPECT_EQ(view.items.size(), 1u);
  EXPECT_TRUE(view.expanded.empty());
  EXPECT_EQ(view.selected, -1);
}

TEST(VectorTree, FindShowCountAndDelete) {
  FakeTreeView view, picker;
  TVectorTree tree(&view, nullptr);
  TVectorTreeStruct& root = *tree.root;
  root.name = "root";
  TVectorTreeStruct* docs = AddFolder(root, "docs", 2, 6);
  TVectorTreeStruct* inbox = AddFolder(*docs, "inbox", 4, 1);
  AddFolder(root, "home", 3, 5);
  AddFolder(root, "boards", 8, 9);
  TVectorTreeStruct* arch = AddFolder(root, "archive", 1, 7);
  // Shares id 4 with inbox, and its record 11 repeats an id used there, so the lookups below must
  // choose among duplicates.
  TVectorTreeStruct* arch_inbox = AddFolder(*arch, "a-inbox", 4, 7);
  AddRecord(*inbox, 11, "first");
  AddRecord(*inbox, 11, "second");
  AddRecord(*inbox, 12, "x");
  AddRecord(*arch_inbox, 11, "archived");
  AddRecord(*arch_inbox, 13, "only here");

  EXPECT_EQ(tree.FindByTreeId(5)->name, "home");
  EXPECT_EQ(tree.FindByTreeId(9)->name, "boards");
  EXPECT_EQ(tree.FindByTreeId(42), nullptr);
  EXPECT_EQ(tree.FindById(4), inbox);
  // Within inbox the later of the two records with id 11 wins, yet inbox as a whole comes before
  // a-inbox, so "archived" is not returned.
  EXPECT_EQ(tree.FindMessage(nullptr, 11)->subject, "second");
  EXPECT_EQ(tree.FindMessage(nullptr, 13)->subject, "only here");
  EXPECT_EQ(tree.FindMessage(inbox, 13), nullptr);
  EXPECT_EQ(tree.CountMessages(), 5u);

  tree.ShowTree();
  ASSERT_EQ(view.items.size(), 7u);
  EXPECT_EQ(view.items[0].text, "root");
  EXPECT_EQ(view.items[1].text, "docs");
  EXPECT_EQ(view.items[2].parent, 1);
  EXPECT_EQ(view.items[2].image, 4);
  EXPECT_EQ(view.items[2].selected, 104);
  EXPECT_EQ(view.items[2].data, inbox);
  // Item 5, archive, also has a child but is not expanded.
  EXPECT_EQ(view.expanded, (std::vector<int>{0, 1}));
  EXPECT_EQ(view.selected, 0);
  EXPECT_EQ(arch->index, 3);
  EXPECT_NE(inbox->treeNode, nullptr);

  void* before = inbox->treeNode;
  tree.ShowTreeTo(&picker, docs);
  ASSERT_EQ(picker.items.size(), 1u);
  EXPECT_EQ(picker.items[0].parent, -1);
  // Filling a second view must leave the handles of the main view in the nodes untouched.
  EXPECT_EQ(inbox->treeNode, before);

  // Removes archive with its two messages, so 5 becomes 3; arch and arch_inbox dangle from here
  // on.
  tree.DeleteChild(root.children, 3);
  EXPECT_EQ(tree.CountMessages(), 3u);
  EXPECT_EQ(tree.FindMessage(nullptr, 13), nullptr);
  tree.DeleteChild(root.children, 9);  // no such position: nothing happens
  EXPECT_EQ(root.children.size(), 3u);

  inbox->messages.erase(inbox->messages.begin());
  tree.RenumberMessages(inbox);
  EXPECT_EQ(inbox->messages[1]->listIndex, 1u);
  // Frees docs and inbox too. Boards, once at position 2, is now at 1 and needs the renumbering.
  root.children.erase(root.children.begin());
  tree.RenumberChildren(nullptr);
  EXPECT_EQ(root.children[1]->index, 1);
  tree.FreeNode(nullptr);
  EXPECT_TRUE(root.children.empty());
}

}  // namespace
