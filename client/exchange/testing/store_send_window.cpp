// Kept apart from the engine's headers: the store operations name their own
// prompter interface.
#include "exchange/testing/store_send_window.h"

#include "foundation/list_commands.h"
#include "foundation/store_ops.h"
#include "foundation/testing/store_world.h"

namespace send_testing {

namespace {

// Takes the calls that would draw a list or stop a timer and does nothing, so TListCommands can
// run without a real list. Each icon index is 0.
struct QuietList : IListCommandsWindow {
  void RepaintListRow(int) override {}
  void RepaintList() override {}
  void BeginAttachmentUpdate() override {}
  void EndAttachmentUpdate() override {}
  void ShowAttachmentHeaders() override {}
  void AddAttachment(const std::string&, const std::string&, const std::string&, int) override {}
  int GetIconIndex(const std::string&) override { return 0; }
  void StopAutoSendTimer() override {}
};

}  // namespace

// Both operation objects work on one tree and share one fake window and prompter. Members are
// built in the order they are declared, so window, prompter and quiet must stay above ops and
// list, whose constructors receive them.
struct StoreSendWindow::Parts {
  explicit Parts(TVectorTree& tree) : ops(tree, window, prompter), list(tree, window, quiet, prompter) {}
  tree_fakes::FakeStoreWindow window;
  tree_fakes::FakePrompter prompter;
  QuietList quiet;
  TStoreOps ops;
  TListCommands list;
};

StoreSendWindow::StoreSendWindow(TVectorTree& tree) : parts_(std::make_unique<Parts>(tree)) {}
// Defined here because destroying parts_ needs the complete Parts.
StoreSendWindow::~StoreSendWindow() = default;

void StoreSendWindow::MoveMessage(TRecord* record, uint32_t id, int64_t target_id, TVectorTreeStruct* source,
                                  bool remove_files, int64_t send_time) {
  parts_->ops.MoveMessage(record, id, target_id, source, remove_files, send_time);
}

void StoreSendWindow::GetMessageFromDB(const TRecord& record, const std::string& destination) {
  parts_->ops.GetMessageFromDB(record, destination);
}

void StoreSendWindow::SetSign(uint32_t id, uint32_t state) {
  // Noted before the list command runs, so signs keeps the order of the calls.
  signs.emplace_back(id, state);
  parts_->list.SetSign(id, state);
}

std::vector<std::string> StoreSendWindow::AttachmentNames(uint32_t id) {
  std::vector<std::string> names;
  // The names come back through this vector; quiet drops whatever reaches AddAttachment.
  parts_->list.GetInfo(id, &names);
  return names;
}

}  // namespace send_testing
