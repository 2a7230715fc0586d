#include "tools/exchange-peer/peer_store.h"

#include <cstdio>

#include "foundation/code_pages.h"
#include "foundation/store_ops.h"

namespace {

// No list is shown: the operations find no shown folder and no rows, and
// every list and tree call does nothing.
struct QuietStoreWindow : IStoreWindow {
  int LogPaneLineCount() const override { return 0; }
  void DeleteFirstLogPaneLines(int) override {}
  void AppendLogPaneLine(std::string_view, TColor, int) override {}
  bool Ready() const override { return true; }
  bool DbIdle() const override { return idle; }
  void SetDbIdle(bool i) override { idle = i; }
  bool ArchRunning() const override { return false; }
  TVectorTreeStruct* ShownFolder() override { return nullptr; }
  int CurrentPage() const override { return -1; }
  int SortColumn() const override { return 1; }
  int ListRowCount() const override { return 0; }
  void SetListRowCount(int) override {}
  std::vector<int> SelectedRows() const override { return {}; }
  void ClearSelection() override {}
  void SelectAndFocusRow(int) override {}
  void DeleteListRow(int) override {}
  void BeginListUpdate() override {}
  void EndListUpdate() override {}
  void FocusList() override {}
  void RepaintTree() override {}
  void ClearAttachments() override {}
  void UpdateListView(int) override {}
  void DeleteFromServer() override {}
  void SetErrLabel1(const std::string&) override {}
  void SetGaugeMaximum(int) override {}
  void SetGaugePosition(int) override {}
  void SetStatusPanel(int, const std::string&) override {}
  void SetPage(int) override {}
  void SetHourglass(bool) override {}
  void SetStopEnabled(bool) override {}
  bool idle = true;
};

// Boxes go to standard error; a question is answered No, so nothing is
// removed that a user would have been asked about.
struct StderrStorePrompter : IStorePrompter {
  void ShowMessage(const std::string& text) override { Print(text); }
  void ErrorBox(const std::string& text, const std::string&) override { Print(text); }
  bool AskYesNo(const std::string& text, const std::string&) override {
    Print(text + " (no)");
    return false;
  }
  static void Print(const std::string& text) {
    std::fprintf(stderr, "exchange-peer: %s\n", Cp1251ToUtf8(text).c_str());
  }
};

}  // namespace

struct PeerStore::Parts {
  explicit Parts(TVectorTree& tree) : ops(tree, window, prompter) {}
  QuietStoreWindow window;
  StderrStorePrompter prompter;
  TStoreOps ops;
};

PeerStore::PeerStore(TVectorTree& tree) : parts_(std::make_unique<Parts>(tree)) {}
PeerStore::~PeerStore() = default;

void PeerStore::MoveMessage(TRecord* record, uint32_t id, int64_t target_id, TVectorTreeStruct* source,
                            bool remove_files, int64_t send_time) {
  parts_->ops.MoveMessage(record, id, target_id, source, remove_files, send_time);
}

void PeerStore::GetMessageFromDB(const TRecord& record, const std::string& destination) {
  parts_->ops.GetMessageFromDB(record, destination);
}
