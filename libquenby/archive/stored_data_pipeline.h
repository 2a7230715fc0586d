// The provider's work on a member's stored bytes, off the caller's thread:
// two stages (on the writing side the cipher, then the archive digest; on
// the reading side the archive digest, then the cipher), each on a thread
// of its own, work through the blocks in order and hand them back to the
// caller in that order. The caller keeps everything else (the member
// digest with its pumps, the archive file, progress), so the bytes and
// their order are those of doing it all on one thread.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quenby {

class StoredDataPipeline {
 public:
  // A stage changes a block in place; false stops the pipeline at that
  // block, which is never handed back, nor is any block after it (the
  // blocks before it still are).
  using Stage = std::function<bool(uint8_t* data, size_t n)>;
  // Takes each finished block, in order, on the caller's thread; false
  // stops the pipeline.
  using Deliver = std::function<bool(uint8_t* data, size_t n)>;

  // Bytes gathered into one block before it is started.
  static constexpr size_t kBlock = 65536;
  // Bytes submitted and not yet handed back; submit waits beyond that.
  static constexpr size_t kLimit = 4u << 20;

  // An empty stage is stepped over. The threads start with the first block.
  StoredDataPipeline(Stage first, Stage second, Deliver deliver);
  // Stops the stages and joins them; blocks not yet handed back are dropped.
  ~StoredDataPipeline();
  StoredDataPipeline(const StoredDataPipeline&) = delete;
  StoredDataPipeline& operator=(const StoredDataPipeline&) = delete;

  // The next bytes (copied). Hands back whatever is finished meanwhile and
  // waits while kLimit bytes are in flight. False once the pipeline stopped.
  bool submit(const uint8_t* data, size_t n);
  // Starts the partly gathered block and hands back every finished block;
  // with `wait`, waits for the next one first when none is finished. False
  // once the pipeline stopped.
  bool poll(bool wait = false);
  // Nothing submitted is still to be handed back.
  bool idle() const;
  // Starts the partly gathered block, waits for every block and hands each
  // back; the threads end. True when every byte submitted went through.
  bool finish();
  // Bytes submitted and not yet handed back.
  size_t pending() const { return pending_; }
  bool failed() const;

 private:
  struct Block {
    std::vector<uint8_t> bytes;
    uint64_t seq = 0;  // from 0, in order
    size_t done = 0;   // stages finished
  };
  static constexpr uint64_t kNone = ~uint64_t(0);
  void start_threads();
  void run(size_t stage);
  void push_open_block();
  // Hands back the finished blocks at the front; waits for one first when
  // `wait`. False once the pipeline stopped before the front block.
  bool deliver_ready(bool wait);

  std::vector<Stage> stages_;  // the non-empty ones, in order
  Deliver deliver_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Block> blocks_;     // in order; the front is handed back first
  std::vector<size_t> next_;     // per stage: index in blocks_ of its next block
  std::vector<uint64_t> done_;   // per stage: blocks it finished
  uint64_t next_seq_ = 0;        // of the next block started
  size_t in_flight_ = 0;         // bytes in blocks_
  bool stopping_ = false;
  // The first block that failed: the blocks before it still go through
  // and come back, none from it on.
  uint64_t failed_seq_ = kNone;
  std::vector<std::thread> threads_;
  std::vector<uint8_t> open_;  // gathered, not yet started (caller's thread only)
  size_t pending_ = 0;         // caller's thread only
};

}  // namespace quenby
