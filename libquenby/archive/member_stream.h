// The hooks between a member's bzip2 stream and the open archive: the
// compressing hook drops the stream header "BZh91AY&SY" and encrypts,
// digests, counts and stores every piece of output; the decompressing hook
// gives the header back and then the member's stored bytes, decrypted.
#pragma once
#include <cstddef>
#include <cstdint>

#include "archive/bzip_hook.h"
#include "archive/member_digest.h"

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
};

class Compress_TBZipIOHook final : public TBZipIOHook {
 public:
  explicit Compress_TBZipIOHook(MemberOutput& out) : out_(out) {}
  void* open(const char* path, const char* mode) override;
  int close(void* handle) override;
  size_t read(void* buffer, size_t size, size_t count, void* handle) override;
  // Gives size * count, dropped header bytes included, or 0 when the
  // encryption, the provider digest or the archive refused the bytes.
  size_t write(void* buffer, size_t size, size_t count, void* handle) override;

 private:
  MemberOutput& out_;
  size_t header_dropped_ = 0;  // of the 10 header bytes; the first write drops them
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

 private:
  MemberInput& in_;
  size_t header_given_ = 0;
  uint32_t delivered_ = 0;
  bool failed_ = false;
};

}  // namespace quenby
