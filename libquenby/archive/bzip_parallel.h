// bzip2 on every core, still one standard stream. Packing cuts the input
// into chunks that each make exactly one bzip2 block, compresses them on a
// pool of threads and joins the blocks bit by bit behind one stream header,
// folding the stream CRC from the block CRCs and writing one end marker.
// Unpacking finds the blocks by their 48-bit magic at any bit offset,
// decodes each on the pool (a candidate counts only once it decodes and its
// CRC matches) and hands the output on in order.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace quenby {

// Threads the archive streams use: the machine's cores, lowered (never
// raised) by PELMORA_ARCHIVE_THREADS. 1 keeps the single-thread streams.
unsigned bz_thread_count();

// Input bytes per chunk: bzip2 -9 closes a block at 899,981 bytes after
// its first run-length step, which at worst turns 4 bytes into 5, so a chunk
// of this size always makes exactly one block.
inline constexpr size_t kBzChunk = 899981 * 4 / 5;

inline constexpr uint64_t kBzBlockMagic = 0x314159265359ull;
inline constexpr uint64_t kBzEndMagic = 0x177245385090ull;

// MSB-first bit string, as bzip2 writes it.
class BitString {
 public:
  void put(uint64_t value, int nbits);  // nbits <= 32
  // Appends `nbits` bits of `src`, starting at bit `from`.
  void append(const uint8_t* src, uint64_t from, uint64_t nbits);
  void pad_to_byte() { if (pending_bits_) put(0, 8 - pending_bits_); }
  uint64_t bit_size() const { return bytes_.size() * 8 + pending_bits_; }
  // Whole bytes so far; take_bytes hands them over and keeps the partial one.
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::vector<uint8_t> take_bytes();

 private:
  std::vector<uint8_t> bytes_;
  uint32_t pending_ = 0;
  int pending_bits_ = 0;
};

// Up to 64 bits of `src` from bit `from`.
uint64_t read_bits(const uint8_t* src, uint64_t from, int nbits);

class WorkerPool;

// Packs one stream. `emit` takes each piece of output in order (at most
// 16384 bytes) and answers false to stop the stream.
class ParallelCompressor {
 public:
  using Emit = std::function<bool(uint8_t* data, size_t n)>;
  ParallelCompressor(unsigned threads, Emit emit);
  ~ParallelCompressor();
  // 0, or bzip2's error (the stream is then dead).
  int write(const uint8_t* data, size_t n);
  // Ends the stream: the rest of the blocks, the end marker and the CRC.
  int finish();

 private:
  struct Chunk;
  int submit();
  int harvest(bool wait_all);
  int join(Chunk& c);
  int flush(bool all);

  unsigned threads_;
  Emit emit_;
  std::unique_ptr<WorkerPool> pool_;
  std::vector<uint8_t> input_;
  std::vector<std::unique_ptr<Chunk>> in_flight_;
  BitString out_;
  uint32_t combined_crc_ = 0;
  uint64_t chunks_ = 0;
  int error_ = 0;
};

// Unpacks one stream fed in pieces.
class ParallelDecompressor {
 public:
  explicit ParallelDecompressor(unsigned threads);
  ~ParallelDecompressor();
  // Takes the next bytes of the stream (the header included).
  void feed(const uint8_t* data, size_t n);
  // No more input is coming.
  void end_of_input();
  // Up to `room` decompressed bytes into `out`: how many; 0 at the end of
  // the stream; -1 on error (status() then gives bzip2's code); -2 when
  // more input is wanted first. Waits while the next bytes are decoded.
  int read(uint8_t* out, size_t room);
  int status() const { return status_; }
  bool ended() const { return stream_end_; }

 private:
  struct Segment;
  class Tail;
  void scan();
  void cut(uint64_t end_bit, bool end_marker);
  void settle(bool wait);
  bool resolve_front();
  void fail_from(uint64_t bit);
  void feed_tail(const uint8_t* data, size_t n);
  WorkerPool& pool();

  unsigned threads_;
  std::unique_ptr<WorkerPool> pool_;
  std::vector<uint8_t> buf_;  // stream bytes from buf_start_ on
  uint64_t buf_start_ = 0;    // in bytes
  uint64_t scanned_ = 0;      // next byte whose candidates are looked at
  uint64_t seg_start_ = 32;   // bit where the open segment starts
  char level_ = '9';
  bool header_seen_ = false;
  bool input_ended_ = false;
  bool stream_end_ = false;
  bool end_cut_ = false;
  std::vector<std::unique_ptr<Segment>> segments_;  // cut, not yet handed on
  std::vector<std::vector<uint8_t>> ready_;          // decoded, in order
  size_t ready_at_ = 0;                              // read offset in ready_.front()
  uint32_t combined_crc_ = 0;
  std::unique_ptr<Tail> tail_;  // after a failure: finds bzip2's own status
  bool tail_plain_ = false;     // the tail reads the whole stream and gives its output
  int status_ = 0;
};

namespace testing_hooks {
// Makes the compression of chunk `index` (from 0, counted per process)
// fail with bzip2's memory error; -1 turns it off.
void fail_compressed_chunk(int64_t index);
}  // namespace testing_hooks

}  // namespace quenby
