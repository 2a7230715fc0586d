// The hooks between a member's bzip2 stream and the open archive: the
// compressing hook drops the stream header "BZh91AY&SY" and encrypts,
// digests, counts and stores every piece of output; the decompressing hook
// gives the header back and then the member's stored bytes, decrypted.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "archive/bzip_hook.h"
#include "archive/member_digest.h"
#include "archive/stored_data_pipeline.h"

namespace quenby {

class TSCSP;
class TTarnels;

// What the archive writer keeps for the member being written; the
// compressing hook feeds it.
struct MemberOutput {
  TTarnels* archive = nullptr;  // the archive file, open for writing at `position`
  TSCSP* session = nullptr;     // needed when the archive is enveloped or signed
  uint8_t flags = 0;            // the archive's flags byte (bit 0 enveloped, bit 1 signed)
  MemberDigest digest;          // member digest of the stored bytes
  uint64_t position = 0;        // bytes written to the archive so far
  uint32_t stored_length = 0;   // stored bytes of the current member
};

// What the archive reader gives the decompressing hook: the archive is
// positioned at the member's first stored byte.
struct MemberInput {
  TTarnels* archive = nullptr;
  TSCSP* session = nullptr;  // needed when the archive is enveloped
  uint8_t flags = 0;
  uint32_t stored_length = 0;  // of the member being extracted
  // When set, every stored byte read is also added to this session's
  // verify-only digest before it is decrypted (the archive digest, fed by
  // the extraction's own read).
  TSCSP* stream_digest = nullptr;
  bool threads = false;  // the provider's work may run on threads of its own
};

class Compress_TBZipIOHook final : public TBZipIOHook {
 public:
  // With `threads`, an enveloped or signed member is encrypted and digested
  // on threads of their own while the stream goes on.
  explicit Compress_TBZipIOHook(MemberOutput& out, bool threads = false) : out_(out), threads_(threads) {}
  void* open(const char* path, const char* mode) override;
  int close(void* handle) override;
  size_t read(void* buffer, size_t size, size_t count, void* handle) override;
  // Gives size * count, dropped header bytes included, or 0 when the
  // encryption, the provider digest or the archive refused the bytes.
  size_t write(void* buffer, size_t size, size_t count, void* handle) override;
  // Waits until every byte written went through the provider into the
  // archive; false when any of them did not. Call it after the stream is
  // closed and before the session is used again.
  bool finish();

 private:
  bool store(uint8_t* p, size_t m);  // the member digest and the archive file

  MemberOutput& out_;
  bool threads_;
  size_t header_dropped_ = 0;  // of the 10 header bytes; the first write drops them
  uint64_t accepted_ = 0;      // stored bytes taken for this member
  std::unique_ptr<StoredDataPipeline> pipeline_;
};

class DeCompress_TBZipIOHook final : public TBZipIOHook {
 public:
  explicit DeCompress_TBZipIOHook(MemberInput& in) : in_(in) {}
  void* open(const char* path, const char* mode) override;
  int close(void* handle) override;
  // The 10 header bytes first, then the stored bytes: never more than
  // size * count at a time, never more than the stored length in all.
  size_t read(void* buffer, size_t size, size_t count, void* handle) override;
  size_t write(void* buffer, size_t size, size_t count, void* handle) override;
  // Every stored byte delivered, or a store read or decryption failed.
  bool at_end(void* handle) override;

  uint32_t delivered() const { return delivered_; }
  // True when every stored byte reached the stream digest (when one is set).
  bool digested_all() const { return digested_ == in_.stored_length; }
  // Ends the threaded reading (its threads stop using the sessions); bytes
  // read ahead and not given out are dropped.
  void stop() { pipeline_.reset(); }

 private:
  size_t read_threaded(uint8_t* out, size_t room);

  MemberInput& in_;
  size_t header_given_ = 0;
  uint32_t delivered_ = 0;
  uint32_t digested_ = 0;
  bool failed_ = false;
  // Threaded reading: stored bytes read ahead, digested and decrypted on
  // the pipeline's threads, and handed to bzip2 in order from `ready_`.
  std::unique_ptr<StoredDataPipeline> pipeline_;
  uint32_t read_ahead_ = 0;  // stored bytes read from the archive
  bool read_failed_ = false;
  std::vector<uint8_t> ready_;
  size_t ready_at_ = 0;
};

}  // namespace quenby
