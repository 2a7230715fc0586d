#include "archive/stored_data_pipeline.h"

#include <algorithm>

namespace quenby {

StoredDataPipeline::StoredDataPipeline(Stage first, Stage second, Deliver deliver) : deliver_(std::move(deliver)) {
  for (Stage* s : {&first, &second})
    if (*s) stages_.push_back(std::move(*s));
  next_.assign(stages_.size(), 0);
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
  return failed_;
}

void StoredDataPipeline::start_threads() {
  if (!threads_.empty()) return;
  threads_.reserve(stages_.size());
  for (size_t i = 0; i < stages_.size(); ++i) threads_.emplace_back([this, i] { run(i); });
}

void StoredDataPipeline::run(size_t stage) {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] {
      return stopping_ || failed_ || (next_[stage] < blocks_.size() && blocks_[next_[stage]].done == stage);
    });
    if (stopping_ || failed_) return;
    // The block stays where it is: the caller takes only finished blocks.
    Block& b = blocks_[next_[stage]];
    lock.unlock();
    const bool ok = stages_[stage](b.bytes.data(), b.bytes.size());
    lock.lock();
    if (!ok) {
      failed_ = true;
    } else {
      ++b.done;
      ++next_[stage];
    }
    changed_.notify_all();
  }
}

void StoredDataPipeline::push_open_block(std::unique_lock<std::mutex>& lock) {
  if (open_.empty()) return;
  if (!lock.owns_lock()) lock.lock();
  blocks_.push_back(Block{std::move(open_), 0});
  in_flight_ += blocks_.back().bytes.size();
  open_ = {};
  lock.unlock();
  changed_.notify_all();
}

bool StoredDataPipeline::deliver_ready(bool wait) {
  for (;;) {
    std::unique_lock lock(mutex_);
    if (wait) {
      changed_.wait(lock, [&] { return failed_ || blocks_.empty() || blocks_.front().done == stages_.size(); });
      wait = false;
    }
    if (blocks_.empty() || blocks_.front().done != stages_.size()) return !failed_;
    Block b = std::move(blocks_.front());
    blocks_.pop_front();
    for (size_t& n : next_) --n;
    in_flight_ -= b.bytes.size();
    lock.unlock();
    changed_.notify_all();
    pending_ -= b.bytes.size();
    if (!deliver_(b.bytes.data(), b.bytes.size())) {
      lock.lock();
      failed_ = true;
      lock.unlock();
      changed_.notify_all();
      return false;
    }
  }
}

bool StoredDataPipeline::idle() const {
  std::lock_guard lock(mutex_);
  return blocks_.empty() && open_.empty();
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
      if (!deliver_(b.data(), b.size())) return false;
      continue;
    }
    start_threads();
    // Room first: hand back what is finished, waiting while too much is out.
    for (;;) {
      if (!deliver_ready(false)) return false;
      std::unique_lock lock(mutex_);
      if (in_flight_ + kBlock <= kLimit || blocks_.empty()) {
        push_open_block(lock);
        break;
      }
      changed_.wait(lock, [&] { return failed_ || blocks_.front().done == stages_.size(); });
    }
  }
  return deliver_ready(false);
}

bool StoredDataPipeline::poll(bool wait) {
  if (stages_.empty()) {
    std::vector<uint8_t> b = std::move(open_);
    open_ = {};
    pending_ -= b.size();
    return b.empty() || deliver_(b.data(), b.size());
  }
  if (!open_.empty()) {
    start_threads();
    std::unique_lock lock(mutex_, std::defer_lock);
    push_open_block(lock);
  }
  return deliver_ready(wait);
}

bool StoredDataPipeline::finish() {
  bool ok = poll();
  while (ok && !idle()) ok = deliver_ready(true);
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    ok = ok && !failed_ && blocks_.empty();
  }
  changed_.notify_all();
  for (auto& t : threads_) t.join();
  threads_.clear();
  return ok;
}

}  // namespace quenby
