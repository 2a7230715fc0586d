/*
 * Digests the stored data of an archive's file members on a worker thread while the archive is
 * still arriving. add copies pieces into a bounded queue, and run hands them in order to consume,
 * a state machine that can be interrupted at any byte. finish waits until the queue is drained and
 * gives a digest only for a complete walk. The mutex guards the queue, its byte count and the two
 * flags; the walk's own state belongs to the worker until it is joined.
 */
#include "archive/arrival_digest.h"

#include <algorithm>
#include <cstring>

#include "archive/message_container.h"
#include "provider/tscsp.h"

namespace quenby {

namespace {
uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
}  // namespace

TArrivalDigest::TArrivalDigest() : session_(std::make_unique<TSCSP>()) {
  // A verify-only context, as the reader's own digest uses.
  if (session_->Open(nullptr, nullptr, nullptr, nullptr, nullptr, false, false) != 0 ||
      session_->StartHash(true) != 0)
    phase_ = Phase::Broken;
  // Started even when the provider failed: the worker must still empty the queue, or add would
  // block once it is full.
  worker_ = std::thread([this] { run(); });
}

TArrivalDigest::~TArrivalDigest() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
    queued_ = 0;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void TArrivalDigest::add(const uint8_t* data, uint32_t n) {
  if (n == 0) return;
  std::unique_lock lock(mutex_);
  // An empty count lets in a piece larger than kQueueLimit, which would otherwise wait forever.
  changed_.wait(lock, [&] { return closed_ || queued_ == 0 || queued_ + n <= kQueueLimit; });
  if (closed_) return;
  queue_.emplace_back(data, data + n);
  queued_ += n;
  lock.unlock();
  changed_.notify_all();
}

void TArrivalDigest::run() {
  for (;;) {
    std::vector<uint8_t> piece;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return closed_ || !queue_.empty(); });
      if (queue_.empty()) return;
      piece = std::move(queue_.front());
      queue_.pop_front();
      // Set under the same lock as the pop, so finish cannot take an empty queue for finished
      // work.
      busy_ = true;
    }
    consume(piece.data(), piece.size());
    {
      std::lock_guard lock(mutex_);
      // The destructor may have zeroed queued_ meanwhile; a plain subtraction would then wrap.
      queued_ -= std::min(queued_, piece.size());
      busy_ = false;
    }
    changed_.notify_all();
  }
}

// Tops head_ up to want bytes and returns false when the piece runs out first; the part stays for
// the next piece. With want 12 and 10 bytes held, a piece of 5 gives 2 and keeps 3.
bool TArrivalDigest::gather(const uint8_t*& p, size_t& n, size_t want) {
  const size_t k = std::min(n, want - std::min(want, head_.size()));
  head_.insert(head_.end(), p, p + k);
  p += k;
  n -= k;
  position_ += k;
  return head_.size() >= want;
}

// A member header is complete: its name is stepped over, then its data
// digested (a file member) or stepped over, as the reader walks it.
void TArrivalDigest::end_header() {
  const bool dir = head_[4] == kMemberDir;
  digest_next_ = head_[4] == kMemberFile;
  skip_ = get16(head_.data() + 6);
  left_ = dir ? 0 : get32(head_.data() + 24);
  head_.clear();
}

void TArrivalDigest::consume(const uint8_t* p, size_t n) {
  while (n > 0 && phase_ != Phase::Broken) {
    switch (phase_) {
      case Phase::Main: {
        if (!gather(p, n, kMainHeaderSize)) break;
        ContainerMainHeader h;
        if (decode_main_header(head_, h) != 0) {
          phase_ = Phase::Broken;
          break;
        }
        head_.clear();
        skip_ = h.comment_length;
        digest_next_ = false;
        left_ = 0;
        phase_ = Phase::Skip;
        break;
      }
      case Phase::MemberHead: {
        if (!gather(p, n, kDirHeaderSize)) break;
        // The type byte lies in the first kDirHeaderSize bytes, so those are gathered first and
        // tell whether the longer file header is needed.
        if (head_[4] != kMemberDir && !gather(p, n, kFileHeaderSize)) break;
        end_header();
        phase_ = Phase::Skip;
        break;
      }
      case Phase::Skip: {
        const size_t k = static_cast<size_t>(std::min<uint64_t>(skip_, n));
        p += k;
        n -= k;
        position_ += k;
        skip_ -= k;
        if (skip_ > 0) break;
        if (left_ > 0 && digest_next_) {
          ranges_.push_back({position_, left_});
          phase_ = Phase::Hash;
        } else {
          // The same phase runs again over the data: for a signature member of 50 bytes skip_
          // becomes 50 here, and once those are passed the next header follows.
          skip_ = left_;  // data of a member that is not digested
          left_ = 0;
          digest_next_ = false;
          phase_ = skip_ > 0 ? Phase::Skip : Phase::MemberHead;
        }
        break;
      }
      case Phase::Hash: {
        const auto k = static_cast<uint32_t>(std::min<uint64_t>(left_, n));
        if (session_->HashData(true, p, k) != 0) {
          phase_ = Phase::Broken;
          break;
        }
        p += k;
        n -= k;
        position_ += k;
        left_ -= k;
        if (left_ == 0) {
          digest_next_ = false;
          phase_ = Phase::MemberHead;
        }
        break;
      }
      case Phase::Broken:
        break;
    }
  }
}

std::optional<ArrivedDigest> TArrivalDigest::finish(uint64_t total) {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queue_.empty() && !busy_; });
    closed_ = true;
  }
  changed_.notify_all();
  // After the join the walk's fields can be read without the lock.
  if (worker_.joinable()) worker_.join();
  // Only a walk that stopped between two members, after every byte, matches
  // what the reader digests.
  const bool between = (phase_ == Phase::MemberHead && head_.empty()) ||
                       (phase_ == Phase::Skip && skip_ == 0 && left_ == 0);
  // A piece can end right after a main header with no comment, leaving the Skip phase with nothing
  // to skip; that counts as between members too.
  if (!between || position_ != total) return std::nullopt;
  ArrivedDigest out;
  out.ranges = std::move(ranges_);
  uint32_t length = static_cast<uint32_t>(out.value.size());
  if (session_->GetHashValue(true, out.value.data(), &length) != 0) return std::nullopt;
  out.length = length;
  return out;
}

}  // namespace quenby
