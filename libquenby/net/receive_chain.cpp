/*
 * Queues received bytes in fixed blocks: append writes at the back, peek and line_end walk from
 * the front without changing anything, and consume advances the front offset and frees spent
 * blocks. total_ equals the sum of stored minus offset over the blocks; peek and consume cut their
 * counts by it, so code that adds or drops bytes must keep it in step. ber_header stands apart and
 * parses a flat buffer, such as one filled by peek.
 */
#include "net/receive_chain.h"

#include <algorithm>
#include <cstring>

namespace quenby {

void ReceiveChain::append(const void* bytes, size_t n) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  while (n > 0) {
    if (blocks_.empty() || blocks_.back()->stored == kBlockSize) blocks_.push_back(std::make_unique<Block>());
    Block& b = *blocks_.back();
    size_t take = std::min(n, kBlockSize - b.stored);
    std::memcpy(b.data + b.stored, p, take);
    b.stored += take;
    total_ += take;
    p += take;
    n -= take;
  }
}

size_t ReceiveChain::peek(void* out, size_t n) const {
  n = std::min(n, total_);
  auto* o = static_cast<uint8_t*>(out);
  size_t done = 0;
  for (const auto& b : blocks_) {
    if (done == n) break;
    size_t take = std::min(n - done, b->stored - b->offset);
    std::memcpy(o + done, b->data + b->offset, take);
    done += take;
  }
  return n;
}

void ReceiveChain::consume(size_t n) {
  n = std::min(n, total_);
  total_ -= n;
  while (n > 0) {
    Block& b = *blocks_.front();
    size_t take = std::min(n, b.stored - b.offset);
    b.offset += take;
    n -= take;
    if (b.offset == b.stored) blocks_.pop_front();
  }
  // A block that is used up but not full is released as well.
  while (!blocks_.empty() && blocks_.front()->offset == blocks_.front()->stored) blocks_.pop_front();
}

void ReceiveChain::clear() {
  blocks_.clear();
  total_ = 0;
}

int64_t ReceiveChain::line_end(size_t from) const {
  size_t index = 0;
  for (const auto& b : blocks_) {
    size_t held = b->stored - b->offset;
    if (index + held > from) {
      size_t i = from > index ? from - index : 0;
      for (; i < held; ++i) {
        uint8_t c = b->data[b->offset + i];
        // The result is a count rather than a position, so it can go straight to consume: "ab"
        // plus LF at the front gives 3.
        if (c == '\n' || c == 0) return static_cast<int64_t>(index + i + 1);
      }
    }
    index += held;
  }
  return -1;
}

BerHeader ber_header(const uint8_t* bytes, size_t held) {
  BerHeader h;
  if (held < 2) return h;
  h.tag = bytes[0];
  uint8_t second = bytes[1];
  if (second < 0x80) {
    h.state = BerHeader::kComplete;
    h.total = second + 2;
    return h;
  }
  size_t k = second - 0x80;
  if (k == 0 || k > 4) {
    h.state = BerHeader::kTooLong;
    return h;
  }
  h.need = k + 2;
  // need now tells how many bytes to gather before asking again.
  if (held < k + 2) return h;
  uint64_t len = 0;
  // The octets are big-endian: 30 82 01 0A has k = 2 and len = 266, so total is 270.
  for (size_t i = 0; i < k; ++i) len = (len << 8) | bytes[2 + i];
  h.state = BerHeader::kComplete;
  h.total = static_cast<int64_t>(len + k + 2);
  return h;
}

}  // namespace quenby
