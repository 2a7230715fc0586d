// The main window's part of sending for the send run's tests: the
// foundation's real store operations and list commands over the engine's
// tree model, and a record of what the commands did to the window.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "exchange/send_run.h"

class TVectorTree;

namespace send_testing {

class StoreSendWindow : public ISendWindow {
 public:
  explicit StoreSendWindow(TVectorTree& tree);
  ~StoreSendWindow() override;

  void MoveMessage(TRecord* record, uint32_t id, int64_t target_id, TVectorTreeStruct* source, bool remove_files,
                   int64_t send_time) override;
  void GetMessageFromDB(const TRecord& record, const std::string& destination) override;
  void SetSign(uint32_t id, uint32_t state) override;
  std::vector<std::string> AttachmentNames(uint32_t id) override;

  void SaveColumnWidths() override { ++saved_widths; }
  void RepaintViews() override { ++repaints; }
  bool CertificateUnusable() override { return revoked; }
  int SelectedListIndex() const override { return selected; }
  int ListItemCount() const override { return items; }
  void SelectListItem(int row) override { reselected.push_back(row); }
  void SetStopEnabled(bool enabled) override { stop_button.push_back(enabled); }
  void TreeView1Change() override { ++tree_changes; }
  void ShowPrepareDialog() override {
    ++prepare_dialogs;
    if (on_prepare) on_prepare();
  }

  bool revoked = false;
  int selected = -1, items = 0;
  int saved_widths = 0, repaints = 0, tree_changes = 0, prepare_dialogs = 0;
  std::vector<int> reselected;
  std::vector<bool> stop_button;
  std::vector<std::pair<uint32_t, uint32_t>> signs;  // (message id, state) in order
  std::function<void()> on_prepare;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace send_testing
