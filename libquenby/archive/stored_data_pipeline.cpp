/*
 * Cuts submitted bytes into blocks, passes each block through up to two stages on a thread of
 * their own, and delivers the results in order on the calling thread. A block stays in blocks_
 * while its done count shows which stage is next, so the stages work on different blocks at once.
 * mutex_ guards the queue and its counters, while open_ and pending_ are changed only by the
 * caller. finish() drains the queue; the destructor stops without delivering what is left.
 */
#include "archive/stored_data_pipeline.h"

#include <algorithm>

namespace quenby {

// Empty stages are dropped. With none left no thread starts, and blocks go straight to deliver_.
StoredDataPipeline::StoredDataPipeline(Stage first, Stage second, Deliver deliver) : deliver_(std::move(deliver)) {
  for (Stage* s : {&first, &second})
    if (*s) stages_.push_back(std::move(*s));
  next_.assign(stages_.size(), 0);
  done_.assign(stages_.size(), 0);
}

StoredDataPipeline::~StoredDataPipeline() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (auto& t : threads_) t.join();
}

bool StoredDataPipeline::failed() const {
  std::lock_guard lock(mutex_);
  return failed_seq_ != kNone;
}

bool StoredDataPipeline::idle() const {
  std::lock_guard lock(mutex_);
  return blocks_.empty() && open_.empty();
}

void StoredDataPipeline::start_threads() {
  if (!threads_.empty() || stopping_) return;
  threads_.reserve(stages_.size());
  for (size_t i = 0; i < stages_.size(); ++i) threads_.emplace_back([this, i] { run(i); });
}

void StoredDataPipeline::run(size_t stage) {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Stage 1 takes a block only once its done count is 1. After a failure at block 3 a stage
    // still works through blocks 0 to 2, then leaves.
    changed_.wait(lock, [&] {
      return stopping_ || done_[stage] >= failed_seq_ ||
             (next_[stage] < blocks_.size() && blocks_[next_[stage]].done == stage);
    });
    if (stopping_ || done_[stage] >= failed_seq_) return;
    // The block stays where it is: the caller takes only finished blocks.
    Block& b = blocks_[next_[stage]];
    // The reference survives the unlocked call: adding or removing at the ends of a deque does not
    // move other elements, and an unfinished block is not removed.
    lock.unlock();
    const bool ok = stages_[stage](b.bytes.data(), b.bytes.size());
    lock.lock();
    if (!ok) {
      failed_seq_ = std::min(failed_seq_, b.seq);
    } else {
      ++b.done;
      ++next_[stage];
      ++done_[stage];
    }
    changed_.notify_all();
  }
}

void StoredDataPipeline::push_open_block() {
  if (open_.empty()) return;
  {
    std::lock_guard lock(mutex_);
    in_flight_ += open_.size();
    blocks_.push_back(Block{std::move(open_), next_seq_++, 0});
  }
  // A moved-from vector has no specified content, so it is reset before new bytes are added.
  open_ = {};
  changed_.notify_all();
}

// Waits at most once, for the front block to settle, then delivers all that is ready. If block 2
// failed while block 1 is still in work the result stays true; it turns false once block 1 is
// delivered.
bool StoredDataPipeline::deliver_ready(bool wait) {
  for (;;) {
    std::unique_lock lock(mutex_);
    auto front_settled = [&] {
      return blocks_.empty() || blocks_.front().done == stages_.size() || blocks_.front().seq >= failed_seq_;
    };
    if (wait) {
      changed_.wait(lock, front_settled);
      wait = false;
    }
    if (blocks_.empty() || blocks_.front().done != stages_.size() || blocks_.front().seq >= failed_seq_)
      return failed_seq_ == kNone || (!blocks_.empty() && blocks_.front().seq < failed_seq_);
    Block b = std::move(blocks_.front());
    blocks_.pop_front();
    // Removing the front shifts every index by one. All stages have passed that block, so none
    // drops below zero.
    for (size_t& n : next_) --n;
    in_flight_ -= b.bytes.size();
    // Delivery runs unlocked so that the stages can go on meanwhile.
    lock.unlock();
    changed_.notify_all();
    pending_ -= b.bytes.size();
    if (!deliver_(b.bytes.data(), b.bytes.size())) {
      lock.lock();
      failed_seq_ = std::min(failed_seq_, b.seq);
      lock.unlock();
      changed_.notify_all();
      return false;
    }
  }
}

bool StoredDataPipeline::submit(const uint8_t* data, size_t n) {
  if (failed()) return false;
  while (n > 0) {
    const size_t k = std::min(n, kBlock - open_.size());
    open_.insert(open_.end(), data, data + k);
    pending_ += k;
    data += k;
    n -= k;
    if (open_.size() < kBlock) break;
    if (stages_.empty()) {
      std::vector<uint8_t> b = std::move(open_);
      open_ = {};
      pending_ -= b.size();
      if (!deliver_(b.data(), b.size())) {
        std::lock_guard lock(mutex_);
        failed_seq_ = 0;
        return false;
      }
      continue;
    }
    start_threads();
    // Room first: hand back what is finished, waiting while too much is out.
    for (;;) {
      if (!deliver_ready(false)) return false;
      {
        std::lock_guard lock(mutex_);
        // An empty queue ends the wait whatever the limit, as there is nothing left to wait for.
        if (in_flight_ + kBlock <= kLimit || blocks_.empty()) break;
      }
      if (!deliver_ready(true)) return false;
    }
    push_open_block();
  }
  return deliver_ready(false);
}

// Sends a partly filled block on its way without waiting for it to fill up.
bool StoredDataPipeline::poll(bool wait) {
  if (stages_.empty()) {
    std::vector<uint8_t> b = std::move(open_);
    open_ = {};
    pending_ -= b.size();
    return b.empty() || deliver_(b.data(), b.size());
  }
  if (!open_.empty()) {
    start_threads();
    push_open_block();
  }
  return deliver_ready(wait);
}

bool StoredDataPipeline::finish() {
  bool ok = poll();
  while (ok && !idle()) ok = deliver_ready(true);
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Success requires that no stage or delivery failed and that no block was left behind.
    ok = ok && failed_seq_ == kNone && blocks_.empty();
  }
  changed_.notify_all();
  for (auto& t : threads_) t.join();
  threads_.clear();
  return ok;
}

}  // namespace quenby
