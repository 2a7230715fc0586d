// Recording stand-ins for the main window's parts that the tree model uses.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "foundation/vector_tree.h"

namespace tree_fakes {

// Handles are the entry's index plus one, so a null handle can mean "no item": the first entry
// gets handle 1, and handle 3 stands for items[2]. The recorded fields hold plain indices.
struct FakeTreeView : ITreeView {
  struct Entry {
    int parent;  // index of the parent entry, -1 at top level
    std::string text;
    int image, selected;
    TVectorTreeStruct* data;
  };
  std::vector<Entry> items;
  std::vector<int> expanded;
  int selected = -1;
  int updates = 0;

  void BeginUpdate() override { ++updates; }
  void EndUpdate() override {}
  void ClearItems() override {
    // expanded and selected are indices into items, so they have to be reset together with it.
    // Handles given out earlier are meaningless afterwards.
    items.clear();
    expanded.clear();
    selected = -1;
  }
  Item AddItem(Item parent, const std::string& text, int image, int selected_image, TVectorTreeStruct* data) override {
    // A null parent becomes -1; otherwise one is subtracted to turn the handle back into an index.
    items.push_back({parent ? static_cast<int>(reinterpret_cast<intptr_t>(parent)) - 1 : -1, text, image,
                     selected_image, data});
    // Taken after the push, the size is already the new entry's index plus one.
    return reinterpret_cast<Item>(static_cast<intptr_t>(items.size()));
  }
  int ItemCount() const override { return static_cast<int>(items.size()); }
  void ExpandItem(Item item) override { expanded.push_back(static_cast<int>(reinterpret_cast<intptr_t>(item)) - 1); }
  // Selecting a null handle gives -1, the same value as nothing selected.
  void SelectItem(Item item) override { selected = static_cast<int>(reinterpret_cast<intptr_t>(item)) - 1; }
};

struct FakeColumns : IListColumns {
  struct Column {
    std::string caption;
    int width, tag;
  };
  std::vector<Column> columns;
  int ColumnCount() const override { return static_cast<int>(columns.size()); }
  // The index is not checked here or in ColumnCaption; it must be below ColumnCount().
  int ColumnTag(int c) const override { return columns[static_cast<size_t>(c)].tag; }
  std::string ColumnCaption(int c) const override { return columns[static_cast<size_t>(c)].caption; }
  void AddColumn(const std::string& caption, int width, int tag) override { columns.push_back({caption, width, tag}); }
};

struct FakeButton : IPageButton {
  std::string caption;
  int tag = 0, left = 0, top = 0, width = 0, height = 0;
  bool visible = true, enabled = true;
  int Tag() const override { return tag; }
  void SetVisible(bool v) override { visible = v; }
  void SetEnabled(bool e) override { enabled = e; }
};

// The calls do not affect each other: SetCurrentPage changes the page without a refresh, and
// RefreshList only records the page it was given.
struct FakeWindow : IMessageListWindow {
  TSearchPanel panel;
  int direction = 0;
  int current_page = 5;
  // Held by pointer so that a button returned by PageButton or CreatePageButton keeps its address
  // when the vector grows.
  std::vector<std::unique_ptr<FakeButton>> buttons;
  std::vector<std::string> err_labels;
  std::vector<int> refreshed;

  TSearchPanel SearchPanel() const override { return panel; }
  int SortDirection() const override { return direction; }
  int CurrentPage() const override { return current_page; }
  void SetCurrentPage(int page) override { current_page = page; }
  int PageButtonCount() const override { return static_cast<int>(buttons.size()); }
  IPageButton* PageButton(int i) override { return buttons[static_cast<size_t>(i)].get(); }
  // The new button goes last, so its index is the former PageButtonCount(). The window keeps
  // ownership of the returned pointer.
  IPageButton* CreatePageButton(const std::string& caption, int tag, int left, int top, int width,
                                int height) override {
    auto b = std::make_unique<FakeButton>();
    b->caption = caption;
    b->tag = tag;
    b->left = left;
    b->top = top;
    b->width = width;
    b->height = height;
    buttons.push_back(std::move(b));
    return buttons.back().get();
  }
  void SetErrLabel(const std::string& caption) override { err_labels.push_back(caption); }
  void RefreshList(int page) override { refreshed.push_back(page); }

  int VisibleButtons() const {
    int n = 0;
    // A visible button adds 1 and a hidden one 0.
    for (auto& b : buttons) n += b->visible;
    return n;
  }
};

// Plain preset values; TreeWorld's constructor fills work with the temporary folder.
struct FakeSettings : ITreeSettings {
  std::string work;
  bool show_c = false;
  bool debug = true;
  int paginate = 1;
  std::string WorkDir() const override { return work; }
  bool ShowC() const override { return show_c; }
  bool Debug() const override { return debug; }
  int Paginate() const override { return paginate; }
};

// Only the latest maximum and position are kept, and the position is not limited to the maximum,
// while labels keeps each text in order.
struct FakeSplash : IStartupSplash {
  int maximum = 0, position = 0;
  std::vector<std::string> labels;
  int Maximum() const override { return maximum; }
  void SetMaximum(int m) override { maximum = m; }
  int Position() const override { return position; }
  void SetPosition(int p) override { position = p; }
  void SetCountLabel(const std::string& t) override { labels.push_back(t); }
};

}  // namespace tree_fakes
