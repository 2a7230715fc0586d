#include "archive/bzip_parallel.h"

#include <bzlib.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace quenby {

namespace {

constexpr size_t kPiece = 16384;
// No valid block takes more bits than this (900,000 symbols of at most 20
// bits, with tables): a longer stretch without a block start is damage.
constexpr uint64_t kMaxBlockBits = uint64_t(4) << 23;
// Decoded output a worker keeps for one block before it leaves the block to
// the reading thread (a block can expand to ~46 MB through its runs).
constexpr size_t kWorkerOutputCap = size_t(4) << 20;
constexpr size_t kInlineOutputCap = size_t(64) << 20;
constexpr int kTooBig = 1;

std::atomic<int64_t> g_fail_chunk{-1};
std::atomic<int64_t> g_chunk_counter{0};

uint32_t fold_crc(uint32_t combined, uint32_t block) { return ((combined << 1) | (combined >> 31)) ^ block; }

void put_header(BitString& s, char level) {
  for (char c : {'B', 'Z', 'h'}) s.put(static_cast<uint8_t>(c), 8);
  s.put(static_cast<uint8_t>(level), 8);
}

void put_magic(BitString& s, uint64_t magic) {
  s.put(magic >> 16, 32);
  s.put(magic & 0xFFFF, 16);
}

// Where each magic can show itself: bit r of mask[b] says that a magic
// starting r bits into a byte has b as its next whole byte, and bit r of
// pair[b << 8 | c] that it has b and then c as its next two whole bytes.
struct MagicTable {
  std::array<uint8_t, 256> mask{};
  std::array<uint8_t, 65536> pair{};
  MagicTable() {
    for (int r = 0; r < 8; ++r) {
      for (uint64_t magic : {kBzBlockMagic, kBzEndMagic}) {
        mask[(magic >> (32 + r)) & 0xFF] |= uint8_t(1u << r);
        pair[(magic >> (24 + r)) & 0xFFFF] |= uint8_t(1u << r);
      }
    }
  }
};
const MagicTable kMagicTable;

// Decodes one block given as its bits from the magic to the next block's
// magic, wrapped as a stream of its own whose CRC is the block's.
int decode_block(const std::vector<uint8_t>& bits, uint64_t nbits, char level, size_t cap, std::vector<uint8_t>& out,
                 uint32_t& crc) {
  out.clear();
  if (nbits < 80) return BZ_DATA_ERROR;
  crc = static_cast<uint32_t>(read_bits(bits.data(), 48, 32));
  BitString s;
  put_header(s, level);
  s.append(bits.data(), 0, nbits);
  put_magic(s, kBzEndMagic);
  s.put(crc, 32);
  s.pad_to_byte();
  std::vector<uint8_t> in = s.take_bytes();
  bz_stream strm{};
  if (int rc = BZ2_bzDecompressInit(&strm, 0, 0); rc != BZ_OK) return rc;
  strm.next_in = reinterpret_cast<char*>(in.data());
  strm.avail_in = static_cast<unsigned>(in.size());
  size_t produced = 0;
  out.resize(std::min<size_t>(cap, 1u << 20));
  int rc;
  for (;;) {
    strm.next_out = reinterpret_cast<char*>(out.data() + produced);
    strm.avail_out = static_cast<unsigned>(out.size() - produced);
    rc = BZ2_bzDecompress(&strm);
    produced = out.size() - strm.avail_out;
    if (rc == BZ_STREAM_END) {
      rc = BZ_OK;
      break;
    }
    if (rc != BZ_OK) break;
    if (strm.avail_out > 0) {
      rc = BZ_UNEXPECTED_EOF;
      break;
    }
    if (out.size() >= cap) {
      rc = kTooBig;
      break;
    }
    out.resize(std::min(cap, out.size() * 2));
  }
  BZ2_bzDecompressEnd(&strm);
  out.resize(rc == BZ_OK ? produced : 0);
  return rc;
}

}  // namespace

unsigned bz_thread_count() {
  unsigned n = std::thread::hardware_concurrency();
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<unsigned>(CPU_COUNT(&set));
  if (n == 0) n = 1;
  if (const char* env = std::getenv("PELMORA_ARCHIVE_THREADS"); env && *env) {
    char* end = nullptr;
    const long v = std::strtol(env, &end, 10);
    if (end && *end == '\0' && v >= 1 && static_cast<unsigned long>(v) < n) n = static_cast<unsigned>(v);
  }
  return n;
}

// ---- bits

void BitString::put(uint64_t value, int nbits) {
  for (int i = nbits; i > 0;) {
    const int take = std::min(i, 8);
    const uint32_t part = static_cast<uint32_t>(value >> (i - take)) & ((1u << take) - 1);
    pending_ = (pending_ << take) | part;
    pending_bits_ += take;
    i -= take;
    if (pending_bits_ >= 8) {
      pending_bits_ -= 8;
      bytes_.push_back(static_cast<uint8_t>(pending_ >> pending_bits_));
      pending_ &= (1u << pending_bits_) - 1;
    }
  }
}

void BitString::append(const uint8_t* src, uint64_t from, uint64_t nbits) {
  // The partial byte is completed first; the rest is then a plain copy
  // shifted by the source's bit offset, with no carry from byte to byte.
  if (pending_bits_ && nbits) {
    const int take = static_cast<int>(std::min<uint64_t>(8 - pending_bits_, nbits));
    put(read_bits(src, from, take), take);
    from += take;
    nbits -= take;
  }
  const uint64_t whole = nbits / 8;
  if (whole) {
    const int shift = static_cast<int>(from % 8);
    const uint8_t* p = src + from / 8;
    const size_t at = bytes_.size();
    bytes_.resize(at + whole);
    uint8_t* d = bytes_.data() + at;
    if (shift == 0) {
      std::memcpy(d, p, whole);
    } else {
      // p[whole] still holds bits of the range: the copy starts inside p[0].
      for (uint64_t i = 0; i < whole; ++i) d[i] = static_cast<uint8_t>(p[i] << shift | p[i + 1] >> (8 - shift));
    }
  }
  const int rest = static_cast<int>(nbits % 8);
  if (rest) put(read_bits(src, from + whole * 8, rest), rest);
}

std::vector<uint8_t> BitString::take_bytes() {
  std::vector<uint8_t> out;
  out.swap(bytes_);
  return out;
}

uint64_t read_bits(const uint8_t* src, uint64_t from, int nbits) {
  uint64_t v = 0;
  uint64_t byte = from / 8;
  int off = static_cast<int>(from % 8);
  for (int got = 0; got < nbits;) {
    const uint8_t b = static_cast<uint8_t>(src[byte] << off);
    const int take = std::min(8 - off, nbits - got);
    v = (v << take) | (b >> (8 - take));
    got += take;
    off = 0;
    ++byte;
  }
  return v;
}

// ---- pool

// A fixed set of threads taking jobs in order; each job marks its own flag
// done under the pool's lock, which is what the owner waits on.
class WorkerPool {
 public:
  explicit WorkerPool(unsigned n) {
    for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { run(); });
  }
  ~WorkerPool() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      queue_.clear();
    }
    work_cv_.notify_all();
    for (auto& t : threads_) t.join();
  }
  void submit(std::function<void()> job, bool* done) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back({std::move(job), done});
    }
    work_cv_.notify_one();
  }
  void wait(const bool* done) {
    std::unique_lock lock(mutex_);
    done_cv_.wait(lock, [&] { return *done; });
  }
  bool is_done(const bool* done) {
    std::lock_guard lock(mutex_);
    return *done;
  }

 private:
  struct Job {
    std::function<void()> fn;
    bool* done;
  };
  void run() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        work_cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      job.fn();
      {
        std::lock_guard lock(mutex_);
        *job.done = true;
      }
      done_cv_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_cv_, done_cv_;
  std::deque<Job> queue_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// ---- packing

struct ParallelCompressor::Chunk {
  std::vector<uint8_t> input;
  std::vector<uint8_t> output;
  int rc = BZ_OK;
  bool done = false;

  void compress() {
    if (g_chunk_counter.fetch_add(1) == g_fail_chunk.load()) {
      rc = BZ_MEM_ERROR;
      return;
    }
    unsigned cap = static_cast<unsigned>(input.size() + input.size() / 100 + 600);
    output.resize(cap);
    rc = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(output.data()), &cap,
                                  reinterpret_cast<char*>(input.data()), static_cast<unsigned>(input.size()), 9, 0,
                                  30);
    output.resize(rc == BZ_OK ? cap : 0);
    std::vector<uint8_t>().swap(input);
  }
};

ParallelCompressor::ParallelCompressor(unsigned threads, Emit emit)
    : threads_(std::max(threads, 1u)), emit_(std::move(emit)) {
  put_header(out_, '9');
  input_.reserve(kBzChunk);
}

ParallelCompressor::~ParallelCompressor() {
  pool_.reset();  // no worker may outlive the chunks it works on
}

int ParallelCompressor::write(const uint8_t* data, size_t n) {
  if (error_) return error_;
  while (n > 0) {
    const size_t take = std::min(n, kBzChunk - input_.size());
    input_.insert(input_.end(), data, data + take);
    data += take;
    n -= take;
    if (input_.size() == kBzChunk)
      if (int rc = submit()) return rc;
  }
  return 0;
}

int ParallelCompressor::submit() {
  if (!pool_) pool_ = std::make_unique<WorkerPool>(threads_);
  auto c = std::make_unique<Chunk>();
  c->input.swap(input_);
  input_.reserve(kBzChunk);
  Chunk* p = c.get();
  pool_->submit([p] { p->compress(); }, &p->done);
  in_flight_.push_back(std::move(c));
  // A bounded window: the oldest chunk is joined before more are taken.
  while (in_flight_.size() >= 2 * size_t(threads_)) {
    pool_->wait(&in_flight_.front()->done);
    if (int rc = join(*in_flight_.front())) return rc;
    in_flight_.erase(in_flight_.begin());
  }
  return harvest(false);
}

int ParallelCompressor::harvest(bool wait_all) {
  while (!in_flight_.empty()) {
    Chunk& c = *in_flight_.front();
    if (wait_all) pool_->wait(&c.done);
    else if (!pool_->is_done(&c.done)) break;
    if (int rc = join(c)) return rc;
    in_flight_.erase(in_flight_.begin());
  }
  return 0;
}

int ParallelCompressor::join(Chunk& c) {
  if (c.rc != BZ_OK) return error_ = c.rc;
  const std::vector<uint8_t>& o = c.output;
  // One chunk, one block: header, the block, the end marker, the CRC.
  const uint64_t total = uint64_t(o.size()) * 8;
  if (o.size() < 4 + 10 + 10 || read_bits(o.data(), 32, 48) != kBzBlockMagic) return error_ = BZ_CONFIG_ERROR;
  const auto crc = static_cast<uint32_t>(read_bits(o.data(), 80, 32));
  uint64_t end = 0;
  for (int pad = 0; pad < 8 && !end; ++pad) {
    const uint64_t at = total - 80 - pad;
    if (read_bits(o.data(), at, 48) == kBzEndMagic && read_bits(o.data(), at + 48, 32) == crc) end = at;
  }
  if (!end) return error_ = BZ_CONFIG_ERROR;
  out_.append(o.data(), 32, end - 32);
  combined_crc_ = fold_crc(combined_crc_, crc);
  std::vector<uint8_t>().swap(c.output);
  return flush(false);
}

int ParallelCompressor::flush(bool all) {
  if (all) out_.pad_to_byte();
  if (!all && out_.bytes().size() < kPiece) return 0;
  std::vector<uint8_t> bytes = out_.take_bytes();
  for (size_t at = 0; at < bytes.size(); at += kPiece) {
    const size_t n = std::min(kPiece, bytes.size() - at);
    if (!emit_(bytes.data() + at, n)) return error_ = BZ_IO_ERROR;
  }
  return 0;
}

int ParallelCompressor::finish() {
  if (error_) return error_;
  if (!input_.empty()) {
    if (!pool_) {
      // One block in all: it is made here, without threads.
      Chunk c;
      c.input.swap(input_);
      c.compress();
      if (int rc = join(c)) return rc;
    } else if (int rc = submit()) {
      return rc;
    }
  }
  if (int rc = harvest(true)) return rc;
  put_magic(out_, kBzEndMagic);
  out_.put(combined_crc_, 32);
  return flush(true);
}

namespace testing_hooks {
void fail_compressed_chunk(int64_t index) {
  g_chunk_counter.store(0);
  g_fail_chunk.store(index);
}
}  // namespace testing_hooks

// ---- unpacking

struct ParallelDecompressor::Segment {
  uint64_t start = 0, end = 0;  // bits of the stream
  bool block_start = false;     // begins with the block magic
  bool end_marker = false;      // ends where an end marker begins
  bool final = false;           // ends with the input, no marker after it
  uint32_t end_crc = 0;         // the stream CRC behind that end marker
  std::vector<uint8_t> bits;    // start..end, from bit 0
  bool submitted = false;
  bool done = false;
  int rc = BZ_DATA_ERROR;
  uint32_t crc = 0;
  std::vector<uint8_t> out;
};

// bzip2's own decoder over the rest of a stream: the plain way through a
// stream whose start is not as expected, and after a damaged block the
// source of bzip2's status for it.
class ParallelDecompressor::Tail {
 public:
  Tail(bool keep_output) : keep_(keep_output) {
    if (BZ2_bzDecompressInit(&strm_, 0, 0) != BZ_OK) rc_ = BZ_MEM_ERROR;
  }
  ~Tail() { BZ2_bzDecompressEnd(&strm_); }
  BitString& bits() { return bits_; }
  // Decodes what has been put in; output goes to `ready` when kept.
  void run(bool input_end, std::vector<std::vector<uint8_t>>& ready) {
    if (rc_ != 0) return;
    if (input_end) bits_.pad_to_byte();
    std::vector<uint8_t> in = bits_.take_bytes();
    strm_.next_in = reinterpret_cast<char*>(in.data());
    strm_.avail_in = static_cast<unsigned>(in.size());
    std::vector<uint8_t> out(kPiece * 4);
    for (;;) {
      strm_.next_out = reinterpret_cast<char*>(out.data());
      strm_.avail_out = static_cast<unsigned>(out.size());
      const int rc = BZ2_bzDecompress(&strm_);
      const size_t produced = out.size() - strm_.avail_out;
      if (keep_ && produced && rc >= 0) ready.emplace_back(out.begin(), out.begin() + produced);
      if (rc == BZ_STREAM_END) {
        rc_ = 1;
        return;
      }
      if (rc != BZ_OK) {
        rc_ = rc;
        return;
      }
      if (strm_.avail_in == 0 && strm_.avail_out > 0) break;
    }
    if (input_end) rc_ = BZ_UNEXPECTED_EOF;
  }
  // 0 while running, 1 at the stream's end, else bzip2's error.
  int rc() const { return rc_; }

 private:
  bz_stream strm_{};
  BitString bits_;
  bool keep_;
  int rc_ = 0;
};

ParallelDecompressor::ParallelDecompressor(unsigned threads) : threads_(std::max(threads, 1u)) {}

ParallelDecompressor::~ParallelDecompressor() { pool_.reset(); }

WorkerPool& ParallelDecompressor::pool() {
  if (!pool_) pool_ = std::make_unique<WorkerPool>(threads_);
  return *pool_;
}

void ParallelDecompressor::feed_tail(const uint8_t* data, size_t n) {
  tail_->bits().append(data, 0, uint64_t(n) * 8);
  tail_->run(false, ready_);
}

void ParallelDecompressor::feed(const uint8_t* data, size_t n) {
  if (n == 0 || stream_end_) return;
  if (tail_) {
    if (tail_->rc() == 0) feed_tail(data, n);
    return;
  }
  buf_.insert(buf_.end(), data, data + n);
  if (!header_seen_) {
    if (buf_.size() < 10) return;
    header_seen_ = true;
    level_ = static_cast<char>(buf_[3]);
    if (std::memcmp(buf_.data(), "BZh", 3) != 0 || level_ < '1' || level_ > '9' ||
        read_bits(buf_.data(), 32, 48) != kBzBlockMagic) {
      // Not a plain stream of blocks (an empty stream, or damage): bzip2's
      // own decoder takes it from the start.
      tail_ = std::make_unique<Tail>(true);
      tail_plain_ = true;
      std::vector<uint8_t> all;
      all.swap(buf_);
      feed_tail(all.data(), all.size());
      return;
    }
  }
  scan();
}

void ParallelDecompressor::end_of_input() {
  if (input_ended_) return;
  input_ended_ = true;
  if (stream_end_) return;
  if (tail_) {
    tail_->run(true, ready_);
    return;
  }
  if (!header_seen_) {
    // Too short to look at: bzip2's own decoder says what it is.
    tail_ = std::make_unique<Tail>(true);
    tail_plain_ = true;
    std::vector<uint8_t> all;
    all.swap(buf_);
    tail_->bits().append(all.data(), 0, uint64_t(all.size()) * 8);
    tail_->run(true, ready_);
    return;
  }
  scan();
  if (tail_ || stream_end_) return;
  // What follows the last marker found: never a block on its own.
  auto seg = std::make_unique<Segment>();
  seg->start = seg_start_;
  seg->end = (buf_start_ + buf_.size()) * 8;
  seg->final = true;
  BitString b;
  b.append(buf_.data(), seg->start - buf_start_ * 8, seg->end - seg->start);
  b.pad_to_byte();
  seg->bits = b.take_bytes();
  segments_.push_back(std::move(seg));
}

void ParallelDecompressor::scan() {
  const uint64_t end = buf_start_ + buf_.size();
  const uint64_t end_bits = end * 8;
  // A candidate is looked at once its marker and the 32 bits after it are in.
  const uint64_t limit = input_ended_ ? end : (end > 10 ? end - 10 : 0);
  if (tail_ || stream_end_) return;
  for (uint64_t j = std::max<uint64_t>(scanned_, buf_start_ + 1); j < limit; ++j) {
    {
      // Most bytes begin no magic: step over them without the checks below
      // (a cut may drop bytes at the front of buf_, so offsets are taken anew).
      const uint8_t* data = buf_.data();
      uint64_t k = j - buf_start_;
      const uint64_t k_end = limit - buf_start_;
      while (k < k_end && !kMagicTable.mask[data[k]]) ++k;
      j = k + buf_start_;
      if (j >= limit) break;
    }
    const uint8_t first = buf_[j - buf_start_];
    uint8_t mask = kMagicTable.mask[first];
    if (j + 1 < end) mask &= kMagicTable.pair[first << 8 | buf_[j + 1 - buf_start_]];
    if (!mask) continue;
    for (int r = 0; r < 8; ++r) {
      if (!(mask & (1u << r))) continue;
      const uint64_t p = 8 * (j - 1) + r;
      if (p < seg_start_ + 80 || p + 48 > end_bits) continue;
      const uint64_t bits = read_bits(buf_.data(), p - buf_start_ * 8, 48);
      if (bits == kBzBlockMagic) {
        cut(p, false);
      } else if (bits == kBzEndMagic && p + 80 <= end_bits) {
        cut(p, true);
      }
      if (tail_ || stream_end_) return;
    }
  }
  scanned_ = std::max(scanned_, limit);
  // No block is that long: the damage starts at the first undecided block.
  if (!tail_ && !stream_end_ && end_bits - seg_start_ > kMaxBlockBits)
    fail_from(segments_.empty() ? seg_start_ : segments_.front()->start);
}

void ParallelDecompressor::cut(uint64_t end_bit, bool end_marker) {
  auto seg = std::make_unique<Segment>();
  const uint64_t base = buf_start_ * 8;
  seg->start = seg_start_;
  seg->end = end_bit;
  seg->end_marker = end_marker;
  if (end_marker) seg->end_crc = static_cast<uint32_t>(read_bits(buf_.data(), end_bit + 48 - base, 32));
  seg->block_start = read_bits(buf_.data(), seg_start_ - base, 48) == kBzBlockMagic;
  BitString b;
  b.append(buf_.data(), seg_start_ - base, end_bit - seg_start_);
  b.pad_to_byte();
  seg->bits = b.take_bytes();
  if (seg->block_start && end_marker && segments_.empty() && !pool_) {
    // The first block ends the stream: one block, decoded here.
    seg->rc = decode_block(seg->bits, seg->end - seg->start, level_, kInlineOutputCap, seg->out, seg->crc);
  } else if (seg->block_start) {
    Segment* p = seg.get();
    p->submitted = true;
    const char level = level_;
    pool().submit([p, level] { p->rc = decode_block(p->bits, p->end - p->start, level, kWorkerOutputCap, p->out, p->crc); },
                  &p->done);
  }
  segments_.push_back(std::move(seg));
  seg_start_ = end_bit;
  // Bytes before the open segment are no longer needed.
  const uint64_t drop = seg_start_ / 8 - buf_start_;
  if (drop > (1u << 20)) {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<ptrdiff_t>(drop));
    buf_start_ += drop;
  }
  settle(false);
  while (!tail_ && !stream_end_ && segments_.size() >= 2 * size_t(threads_)) settle(true);
}

// Hands on the segments at the front that are decided; with `wait`, waits
// for the first undecided one.
void ParallelDecompressor::settle(bool wait) {
  while (!segments_.empty() && !tail_ && !stream_end_) {
    Segment& f = *segments_.front();
    if (f.submitted && !pool().is_done(&f.done)) {
      if (!wait) return;
      pool().wait(&f.done);
    }
    if (!resolve_front()) return;
    wait = false;
  }
}

// Decides the front segment: a decoded block is handed on; one that did not
// decode is joined with the next (a false marker cut it) and tried again.
// False when the next segment is needed and not yet there.
bool ParallelDecompressor::resolve_front() {
  Segment& f = *segments_.front();
  if (f.block_start && !f.final && f.rc == kTooBig)
    f.rc = decode_block(f.bits, f.end - f.start, level_, kInlineOutputCap, f.out, f.crc);
  if (f.block_start && !f.final && f.rc == BZ_OK) {
    combined_crc_ = fold_crc(combined_crc_, f.crc);
    if (!f.out.empty()) ready_.push_back(std::move(f.out));
    if (f.end_marker) {
      if (f.end_crc == combined_crc_) {
        stream_end_ = true;
      } else {
        status_ = BZ_DATA_ERROR;  // what bzip2 says of a wrong stream CRC
        tail_ = std::make_unique<Tail>(false);
      }
      segments_.clear();
      return false;
    }
    segments_.erase(segments_.begin());
    return true;
  }
  if (segments_.size() < 2) {
    if (input_ended_ || f.final) fail_from(f.start);
    return false;
  }
  Segment& g = *segments_[1];
  if (!f.block_start || g.end - f.start > kMaxBlockBits) {
    fail_from(f.start);
    return false;
  }
  if (g.submitted) pool().wait(&g.done);
  BitString b;
  b.append(f.bits.data(), 0, f.end - f.start);
  b.append(g.bits.data(), 0, g.end - g.start);
  b.pad_to_byte();
  f.bits = b.take_bytes();
  f.end = g.end;
  f.end_marker = g.end_marker;
  f.end_crc = g.end_crc;
  f.final = g.final;
  f.rc = f.final ? BZ_UNEXPECTED_EOF : decode_block(f.bits, f.end - f.start, level_, kInlineOutputCap, f.out, f.crc);
  segments_.erase(segments_.begin() + 1);
  return true;
}

// From `bit` on the stream is damaged: bzip2's own decoder reads the rest
// and gives the status it would have given.
void ParallelDecompressor::fail_from(uint64_t bit) {
  tail_ = std::make_unique<Tail>(false);
  put_header(tail_->bits(), level_);
  for (auto& s : segments_) {
    if (s->end <= bit) continue;
    const uint64_t from = std::max(bit, s->start);
    tail_->bits().append(s->bits.data(), from - s->start, s->end - from);
  }
  const bool final_cut = !segments_.empty() && segments_.back()->final;
  segments_.clear();
  if (!final_cut) {
    const uint64_t from = std::max(bit, seg_start_);
    const uint64_t end_bits = (buf_start_ + buf_.size()) * 8;
    if (end_bits > from) tail_->bits().append(buf_.data(), from - buf_start_ * 8, end_bits - from);
  }
  std::vector<uint8_t>().swap(buf_);
  tail_->run(input_ended_, ready_);
}

int ParallelDecompressor::read(uint8_t* out, size_t room) {
  for (;;) {
    if (!ready_.empty()) {
      std::vector<uint8_t>& front = ready_.front();
      const size_t n = std::min(room, front.size() - ready_at_);
      std::memcpy(out, front.data() + ready_at_, n);
      ready_at_ += n;
      if (ready_at_ == front.size()) {
        ready_.erase(ready_.begin());
        ready_at_ = 0;
      }
      return static_cast<int>(n);
    }
    if (stream_end_) return 0;
    if (tail_) {
      if (status_ != 0) return -1;
      const int rc = tail_->rc();
      if (rc == 0) {
        if (!input_ended_) return -2;
        status_ = BZ_UNEXPECTED_EOF;
        return -1;
      }
      if (rc == 1 && tail_plain_) {
        stream_end_ = true;
        continue;
      }
      // After a damaged block, a rest that bzip2 reads to its end still
      // leaves the stream CRC wrong.
      status_ = rc == 1 ? BZ_DATA_ERROR : rc;
      return -1;
    }
    if (segments_.empty()) {
      if (!input_ended_) return -2;
      status_ = BZ_UNEXPECTED_EOF;
      return -1;
    }
    Segment& f = *segments_.front();
    if (f.submitted && !pool().is_done(&f.done)) {
      // Keep the workers fed while the front block is still being decoded.
      if (!input_ended_ && segments_.size() < 2 * size_t(threads_)) return -2;
      pool().wait(&f.done);
    }
    if (!resolve_front() && !tail_ && !stream_end_) return -2;
  }
}

}  // namespace quenby
