/*
 * Binds the two functions of a StoreMover to a TStoreOps over a given tree, with a fake window and
 * prompter in place of real ones.
 */
#include "exchange/testing/store_move.h"

#include "foundation/testing/store_world.h"

namespace receive_testing {

namespace {

struct Mover : StoreMover {
  explicit Mover(TVectorTree& tree) : ops(tree, window, prompter) {
    move = [this](TRecord* record, uint32_t id, int64_t target, TVectorTreeStruct* source, bool remove,
                  int64_t send_time) { ops.MoveMessage(record, id, target, source, remove, send_time); };
    fetch = [this](TVectorTreeStruct* shown, uint32_t id, const std::string& destination,
                   const std::string& attachment) {
      // GetFileFromDB gets no folder here, so the folder goes in through the fake window, before
      // the call.
      window.shown = shown;
      return ops.GetFileFromDB(id, destination, attachment);
    };
  }
  tree_fakes::FakeStoreWindow window;
  tree_fakes::FakePrompter prompter;
  TStoreOps ops;
};

}  // namespace

std::unique_ptr<StoreMover> MakeStoreMover(TVectorTree& tree) { return std::make_unique<Mover>(tree); }

}  // namespace receive_testing
