// The store operations of the main window without a window: the
// foundation's TStoreOps on the engine's tree model, with its window state
// kept here and its boxes written to standard error. Kept in a unit of its
// own, apart from the engine's window interface.
#pragma once
#include <cstdint>
#include <memory>

#include "foundation/vector_tree.h"

class PeerStore {
 public:
  explicit PeerStore(TVectorTree& tree);
  ~PeerStore();
  PeerStore(const PeerStore&) = delete;
  PeerStore& operator=(const PeerStore&) = delete;

  void MoveMessage(TRecord* record, uint32_t id, int64_t target_id, TVectorTreeStruct* source, bool remove_files,
                   int64_t send_time);
  void GetMessageFromDB(const TRecord& record, const std::string& destination);

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};
