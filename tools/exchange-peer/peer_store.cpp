/*
 * Forwards message operations to one TStoreOps built over the caller's tree. It is given a window
 * object without a list and a prompter that prints to standard error and answers at once, so no
 * question waits for a person. These helpers are made together in the PeerStore constructor and
 * live as long as it does.
 */
#include "tools/exchange-peer/peer_store.h"

#include <cstdio>

#include "foundation/code_pages.h"
#include "foundation/store_ops.h"

namespace {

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
  TNoListStoreWindow window;
  StderrStorePrompter prompter;
  // Declared last because its constructor takes window and prompter: members are built in
  // declaration order and destroyed in reverse.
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
