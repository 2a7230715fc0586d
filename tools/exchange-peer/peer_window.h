// The window's part of the receive run for an engine without a window: the
// sorting rules come from the sort form's file, the service replies go to
// the engine's handlers, and nothing is shown. The
// engine files messages through its own store and answers with
// confirmations itself. The tree model gets views that show nothing.
#pragma once
#include "exchange/exchange_engine.h"
#include "exchange/receive_run.h"

class PeerReceiveWindow : public IReceiveWindow {
 public:
  explicit PeerReceiveWindow(TExchangeEngine& engine) : engine_(engine) {}
  std::vector<TSortRuleView> SortRules() const override;
  // The service replies, as the window handles them; the address book is
  // read from its files for each merge.
  void ImportBook(std::unique_ptr<TRecord> record) override;
  void workStateResp(const std::vector<std::string>& names, TRecord& record) override;
  void ApplyUpdate(const std::vector<std::string>& names, TRecord& record) override;

 private:
  TExchangeEngine& engine_;
};

// The tree model's views without a screen.
struct QuietTreeView : ITreeView {
  void BeginUpdate() override {}
  void EndUpdate() override {}
  void ClearItems() override { items = 0; }
  Item AddItem(Item, const std::string&, int, int, TVectorTreeStruct* data) override {
    ++items;
    return data;
  }
  int ItemCount() const override { return items; }
  void ExpandItem(Item) override {}
  void SelectItem(Item) override {}
  int items = 0;
};

struct QuietColumns : IListColumns {
  struct Column {
    std::string caption;
    int tag;
  };
  int ColumnCount() const override { return static_cast<int>(columns.size()); }
  int ColumnTag(int c) const override { return columns[static_cast<size_t>(c)].tag; }
  std::string ColumnCaption(int c) const override { return columns[static_cast<size_t>(c)].caption; }
  void AddColumn(const std::string& caption, int, int tag) override { columns.push_back({caption, tag}); }
  std::vector<Column> columns;
};
