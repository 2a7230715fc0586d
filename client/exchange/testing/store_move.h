// The store operations' MoveMessage for the receive tests, built in a unit
// of its own: the foundation's store operations and the exchange's window
// interface each name a prompter of their own.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/vector_tree.h"

namespace receive_testing {

using MoveFunction = std::function<void(TRecord*, uint32_t, int64_t, TVectorTreeStruct*, bool, int64_t)>;

// TStoreOps::MoveMessage on the tree with recording stand-ins for the
// window; the holder keeps them alive.
struct StoreMover {
  virtual ~StoreMover() = default;
  MoveFunction move;
  // TStoreOps::GetFileFromDB with `shown` as the folder shown in the tree.
  std::function<int(TVectorTreeStruct* shown, uint32_t id, const std::string& destination,
                    const std::string& attachment)>
      fetch;
};
std::unique_ptr<StoreMover> MakeStoreMover(TVectorTree& tree);

}  // namespace receive_testing
