// The engine's store as the exchange tests call it by hand: its move, and
// its fetch of an attachment of a given folder.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "exchange/exchange_engine.h"

namespace receive_testing {

using MoveFunction = std::function<void(TRecord*, uint32_t, int64_t, TVectorTreeStruct*, bool, int64_t)>;

// TMessageStore::MoveMessage and GetFileFromDB on the engine's store.
struct StoreMover {
  MoveFunction move;
  std::function<int(TVectorTreeStruct* folder, uint32_t id, const std::string& destination,
                    const std::string& attachment)>
      fetch;
};

inline std::unique_ptr<StoreMover> MakeStoreMover(TExchangeEngine& engine) {
  auto mover = std::make_unique<StoreMover>();
  mover->move = [&engine](TRecord* record, uint32_t id, int64_t target, TVectorTreeStruct* source, bool remove,
                          int64_t send_time) {
    engine.Messages().MoveMessage(record, id, target, source, remove, send_time);
  };
  mover->fetch = [&engine](TVectorTreeStruct* folder, uint32_t id, const std::string& destination,
                           const std::string& attachment) {
    return engine.Messages().GetFileFromDB(folder, id, destination, attachment);
  };
  return mover;
}

}  // namespace receive_testing
