/*
 * Shows, searches, renumbers, counts and frees the tree of folder nodes under root, and keeps the
 * splash pointer and the global settings reader. Nodes own their children and records, while tree
 * views are handed plain node pointers, so an item's data must not be used after its node is
 * freed. ShowTree also writes the view item and sibling position back into the nodes; ShowTreeTo
 * leaves the nodes untouched, so a second view can show them without disturbing the first.
 */
#include "foundation/vector_tree.h"

#include <type_traits>

#include "foundation/settings.h"

namespace {

IStartupSplash* g_splash = nullptr;

// Reads the global settings object; ShowC and Paginate are taken from it once
// it carries them, and have their defaults until then.
class PRegTreeSettings final : public ITreeSettings {
 public:
  std::string WorkDir() const override { return PReg ? PReg->workDir : std::string(); }
  bool Debug() const override { return PReg && PReg->DBG; }
  // The decltype return type makes the lambda uncallable while TPReg has no ShowC, so Read picks
  // the fallback instead of failing to compile.
  bool ShowC() const override { return Read<bool>([](const auto& r) -> decltype(bool(r.ShowC)) { return r.ShowC; }, false); }
  int Paginate() const override {
    return Read<int>([](const auto& r) -> decltype(int(r.Paginate)) { return r.Paginate; }, 1);
  }

 private:
  template <typename T, typename F>
  static T Read(F get, T fallback) {
    if constexpr (std::is_invocable_v<F, const TPReg&>)
      return PReg ? get(*PReg) : fallback;
    else
      return fallback;
  }
};

}  // namespace

// The pointer is borrowed, so null has to be set before the splash is destroyed: SplashStep uses
// whatever is held here.
void SetStartupSplash(IStartupSplash* splash) { g_splash = splash; }
IStartupSplash* StartupSplash() { return g_splash; }

const ITreeSettings& GlobalTreeSettings() {
  static const PRegTreeSettings settings;
  return settings;
}

std::string CutText(std::string text, size_t max) {
  if (text.size() > max) text.resize(max);
  return text;
}

TVectorTree::TVectorTree(ITreeView* tree_view, IListColumns* list_view, TTreeServices services_)
    : treeView(tree_view), listView(list_view), root(std::make_unique<TVectorTreeStruct>()), services(services_) {}

TVectorTree::~TVectorTree() {
  summaryRows.clear();
  FreeNode(root.get());
  root.reset();
}

const ITreeSettings& TVectorTree::Settings() const {
  return services.settings ? *services.settings : GlobalTreeSettings();
}

void TVectorTree::FreeMessages(TVectorTreeStruct* node) { Node(node)->messages.clear(); }

void TVectorTree::FreeNode(TVectorTreeStruct* node) {
  node = Node(node);
  if (!node) return;
  // Depth first, so a deep tree never frees itself recursively through the
  // destructors.
  for (auto& child : node->children) FreeNode(child.get());
  // The children have lost their own children by now, so this destroys one level together with its
  // records. The node itself and its messages stay.
  node->children.clear();
}

void TVectorTree::ShowTree() {
  if (!treeView || !root) return;
  treeView->BeginUpdate();
  treeView->ClearItems();
  ITreeView::Item item = treeView->AddItem(nullptr, root->name, root->imgid, root->simgid, root.get());
  root->index = 0;
  root->treeNode = item;
  for (size_t i = 0; i < root->children.size(); ++i) {
    ShowTreeR(item, root->children[i].get());
    root->children[i]->index = static_cast<int32_t>(i);
  }
  treeView->EndUpdate();
  if (treeView->ItemCount() >= 2 && !root->children.empty()) {
    treeView->ExpandItem(item);
    treeView->ExpandItem(root->children.front()->treeNode);
    treeView->SelectItem(item);
  }
}

// The node's item is added first because its children need it as their parent. The node's own
// index is left to the caller, which knows its position.
void TVectorTree::ShowTreeR(ITreeView::Item parent, TVectorTreeStruct* node) {
  ITreeView::Item item = treeView->AddItem(parent, node->name, node->imgid, node->simgid, node);
  node->treeNode = item;
  for (size_t i = 0; i < node->children.size(); ++i) {
    ShowTreeR(item, node->children[i].get());
    node->children[i]->index = static_cast<int32_t>(i);
  }
}

void TVectorTree::ShowTreeTo(ITreeView* view, TVectorTreeStruct* node) {
  node = Node(node);
  if (!view || !node) return;
  view->BeginUpdate();
  view->ClearItems();
  for (auto& child : node->children) ShowTreeToR(nullptr, view, child.get());
  view->EndUpdate();
}

void TVectorTree::ShowTreeToR(ITreeView::Item parent, ITreeView* view, TVectorTreeStruct* node) {
  ITreeView::Item item = view->AddItem(parent, node->name, node->imgid, node->simgid, node);
  for (auto& child : node->children) ShowTreeToR(item, view, child.get());
}

void TVectorTree::DeleteChild(TFolderList& list, size_t position) {
  if (position >= list.size()) return;
  // Taken out of the list before it is freed, so the list never holds a half-freed node. Later
  // siblings keep their index until RenumberChildren runs: with B removed from A, B, C, C still
  // has 2 and then gets 1.
  std::unique_ptr<TVectorTreeStruct> node = std::move(list[position]);
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(position));
  FreeNode(node.get());
}

TVectorTreeStruct* TVectorTree::FindById(uint32_t id) { return FindByIdR(root.get(), id); }

TVectorTreeStruct* TVectorTree::FindByIdR(TVectorTreeStruct* node, uint32_t id) {
  if (!node) return nullptr;
  // A node is tested before its children, so when an id occurs twice the first one in display
  // order is returned.
  if (node->id == id) return node;
  for (auto& child : node->children)
    if (TVectorTreeStruct* found = FindByIdR(child.get(), id)) return found;
  return nullptr;
}

TVectorTreeStruct* TVectorTree::FindByTreeId(int32_t role) { return FindByTreeIdR(root.get(), role); }

TVectorTreeStruct* TVectorTree::FindByTreeIdR(TVectorTreeStruct* node, int32_t role) {
  if (!node) return nullptr;
  // treeid starts at 0, so a search for 0 stops at the first node without a role.
  if (node->treeid == role) return node;
  for (auto& child : node->children)
    if (TVectorTreeStruct* found = FindByTreeIdR(child.get(), role)) return found;
  return nullptr;
}

TRecord* TVectorTree::FindMessage(TVectorTreeStruct* node, uint32_t id) {
  node = Node(node);
  if (!node) return nullptr;
  TRecord* found = nullptr;
  // The loop runs to the end: if two records of this folder share the id, the last one wins.
  // Subfolders are searched only when this folder has no match.
  for (auto& record : node->messages)
    if (record->id == id) found = record.get();
  if (found) return found;
  for (auto& child : node->children)
    if (TRecord* in_child = FindMessage(child.get(), id)) return in_child;
  return nullptr;
}

void TVectorTree::RenumberMessages(TVectorTreeStruct* node) {
  node = Node(node);
  for (size_t i = 0; i < node->messages.size(); ++i) node->messages[i]->listIndex = static_cast<uint32_t>(i);
}

void TVectorTree::RenumberChildren(TVectorTreeStruct* node) {
  node = Node(node);
  for (size_t i = 0; i < node->children.size(); ++i) node->children[i]->index = static_cast<int32_t>(i);
}

size_t TVectorTree::CountMessages(TVectorTreeStruct* node) {
  node = Node(node);
  if (!node) return 0;
  // Counts the records held in memory, not the node's total field: 3 here and 2 in a subfolder
  // give 5.
  size_t count = node->messages.size();
  for (auto& child : node->children) count += CountMessages(child.get());
  return count;
}
