// The archive digest of a message computed while the message arrives: a
// worker thread walks the container's headers in the received bytes and
// feeds the stored data of every file member with data to the provider's
// digest, so the check after the copy need not read the file again. The
// reader uses the result only when its own walk of the file on disk finds
// the same digested ranges and the file is the one the copy wrote.
#pragma once
#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "store/local_store.h"

namespace quenby {

class TSCSP;

// A stretch of stored data that the archive digest covers.
struct DigestRange {
  uint64_t offset = 0;
  uint32_t length = 0;
  bool operator==(const DigestRange&) const = default;
};

// The digest of one received file, with what it was computed over.
struct ArrivedDigest {
  std::vector<DigestRange> ranges;
  std::array<uint8_t, 32> value{};
  uint32_t length = 0;
  FileIdentity file;  // the file as the copy left it
};

class TArrivalDigest {
 public:
  // At most this many received bytes wait for the worker; the copy waits
  // beyond that.
  static constexpr size_t kQueueLimit = 8u << 20;

  TArrivalDigest();
  ~TArrivalDigest();
  TArrivalDigest(const TArrivalDigest&) = delete;
  TArrivalDigest& operator=(const TArrivalDigest&) = delete;

  // The next received bytes, in file order from the first byte.
  void add(const uint8_t* data, uint32_t n);
  // Ends the input. The digest only when exactly `total` bytes came, the
  // walk ended on a member boundary and the provider took every byte; the
  // caller adds the identity of the file written.
  std::optional<ArrivedDigest> finish(uint64_t total);

 private:
  enum class Phase { Main, MemberHead, Skip, Hash, Broken };
  void run();
  void consume(const uint8_t* p, size_t n);
  // Gathers header bytes up to `want`; true when they are all there.
  bool gather(const uint8_t*& p, size_t& n, size_t want);
  void end_header();

  std::unique_ptr<TSCSP> session_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<uint8_t>> queue_;
  size_t queued_ = 0;
  bool closed_ = false;
  bool busy_ = false;
  std::thread worker_;

  // Worker state.
  Phase phase_ = Phase::Main;
  std::vector<uint8_t> head_;
  uint64_t position_ = 0;  // bytes consumed
  uint64_t skip_ = 0;
  uint32_t left_ = 0;          // stored bytes of the member after its name
  bool digest_next_ = false;   // the member is a file member: its data counts
  std::vector<DigestRange> ranges_;
};

}  // namespace quenby
