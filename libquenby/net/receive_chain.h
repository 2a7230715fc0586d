// Bytes received from a connection and not yet handed to the caller: a
// first-in first-out chain of 1024-byte blocks, plus the framing helpers
// (line ends, BER element headers) that read it without consuming.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

namespace quenby {

class ReceiveChain {
 public:
  static constexpr size_t kBlockSize = 1024;

  ReceiveChain() = default;
  ReceiveChain(const ReceiveChain&) = delete;
  ReceiveChain& operator=(const ReceiveChain&) = delete;

  // Fills the free room of the last block, then adds blocks.
  void append(const void* bytes, size_t n);
  // Copies the first n unread bytes (n is cut to total()).
  size_t peek(void* out, size_t n) const;
  // Drops the first n unread bytes (n is cut to total()).
  void consume(size_t n);
  void clear();
  size_t total() const { return total_; }
  // Index just past the first LF or NUL byte at or after `from`, or -1.
  int64_t line_end(size_t from) const;

 private:
  struct Block {
    uint8_t data[kBlockSize];
    size_t stored = 0;
    size_t offset = 0;
  };
  std::deque<std::unique_ptr<Block>> blocks_;
  size_t total_ = 0;
};

// What the header of a BER element tells so far.
struct BerHeader {
  enum State { kNeedMore, kComplete, kTooLong } state = kNeedMore;
  uint8_t tag = 0;
  int64_t total = 0;  // header and contents
  size_t need = 2;    // bytes needed to decide
};
// Reads an element header from the first `held` bytes. A length of more
// than four octets, and the indefinite form (0x80), give kTooLong.
BerHeader ber_header(const uint8_t* bytes, size_t held);

}  // namespace quenby
