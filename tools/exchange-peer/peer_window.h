// The window's part of the receive run for an engine without a window: the
// store operations move messages, the sorting rules come from the sort
// form's file, confirmations go to the engine's own code, and nothing is
// shown. The tree model gets views that show nothing.
#pragma once
#include <memory>

#include "exchange/exchange_engine.h"
#include "exchange/receive_run.h"
#include "tools/exchange-peer/peer_store.h"

class PeerReceiveWindow : public IReceiveWindow {
 public:
  explicit PeerReceiveWindow(TExchangeEngine& engine) : engine_(engine) {}

  std::vector<TSortRuleView> SortRules() const override;
  void MoveMessage(TRecord* record, uint32_t id, int64_t target_id, TVectorTreeStruct* source, bool remove_files,
                   int64_t send_time) override;
  void UpdateListView(int) override {}
  void SendConfirmation(TRecord& record, QcHandle& remote, QcHandle& local) override {
    engine_.SendConfirmation(record, remote, local);
  }
  void SaveConfToDB(const std::string& package) override { engine_.SaveConfToDB(package); }

 private:
  TExchangeEngine& engine_;
  std::unique_ptr<PeerStore> store_;  // made for the engine's tree on first use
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
