#include "archive/member_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "archive/message_container.h"
#include "provider/tscsp.h"
#include "store/tarnels.h"

namespace quenby {
namespace {

// size * count, or nothing when it does not fit.
bool byte_count(size_t size, size_t count, size_t& n) {
  if (size != 0 && count > std::numeric_limits<size_t>::max() / size) return false;
  n = size * count;
  return true;
}

}  // namespace

void* Compress_TBZipIOHook::open(const char*, const char*) {
  header_dropped_ = 0;
  accepted_ = 0;
  pipeline_.reset();
  return this;
}

int Compress_TBZipIOHook::close(void*) { return 0; }

size_t Compress_TBZipIOHook::read(void*, size_t, size_t, void*) { return 0; }

bool Compress_TBZipIOHook::store(uint8_t* p, size_t m) {
  const auto len = static_cast<uint32_t>(m);
  out_.digest.update(p, m);
  if (!out_.archive || out_.archive->Write(p, len) != 0) return false;
  out_.position += m;
  out_.stored_length += len;
  return true;
}

size_t Compress_TBZipIOHook::write(void* buffer, size_t size, size_t count, void*) {
  size_t n = 0;
  if (!byte_count(size, count, n)) return 0;
  auto* p = static_cast<uint8_t*>(buffer);
  size_t m = n;
  // The stream header is not stored: readers put it back. Bytes that are not
  // that header could not be put back, so they fail the write.
  if (header_dropped_ < kBzip2StreamHeader.size()) {
    const size_t k = std::min(m, kBzip2StreamHeader.size() - header_dropped_);
    if (std::memcmp(p, kBzip2StreamHeader.data() + header_dropped_, k) != 0) return 0;
    header_dropped_ += k;
    p += k;
    m -= k;
  }
  if (m == 0) return n;
  if (m > std::numeric_limits<uint32_t>::max() - accepted_) return 0;  // lengths are 32-bit
  const auto len = static_cast<uint32_t>(m);
  const bool enveloped = out_.flags & kFlagEnveloped, is_signed = out_.flags & kFlagSigned;
  if (enveloped || is_signed) {
    if (!out_.session) return 0;
    if (threads_) {
      // The cipher and the digest each on a thread of their own; the
      // blocks come back here in order for the member digest and the file.
      if (!pipeline_) {
        TSCSP* session = out_.session;
        StoredDataPipeline::Stage cipher, digest;
        if (enveloped)
          cipher = [session](uint8_t* d, size_t k) { return session->Encrypt(d, static_cast<uint32_t>(k), false) == 0; };
        if (is_signed)
          digest = [session](uint8_t* d, size_t k) { return session->HashData(false, d, static_cast<uint32_t>(k)) == 0; };
        pipeline_ = std::make_unique<StoredDataPipeline>(std::move(cipher), std::move(digest),
                                                         [this](uint8_t* d, size_t k) { return store(d, k); });
      }
      if (!pipeline_->submit(p, m)) return 0;
      accepted_ += m;
      return n;
    }
    if (enveloped && out_.session->Encrypt(p, len, false) != 0) return 0;
    if (is_signed && out_.session->HashData(false, p, len) != 0) return 0;
  }
  if (!store(p, m)) return 0;
  accepted_ += m;
  return n;
}

bool Compress_TBZipIOHook::finish() {
  if (!pipeline_) return true;
  const bool ok = pipeline_->finish();
  pipeline_.reset();
  return ok;
}

void* DeCompress_TBZipIOHook::open(const char*, const char*) {
  header_given_ = 0;
  delivered_ = 0;
  digested_ = 0;
  failed_ = false;
  pipeline_.reset();
  read_ahead_ = 0;
  read_failed_ = false;
  ready_.clear();
  ready_at_ = 0;
  return this;
}

int DeCompress_TBZipIOHook::close(void*) { return 0; }

size_t DeCompress_TBZipIOHook::write(void*, size_t, size_t, void*) { return 0; }

bool DeCompress_TBZipIOHook::at_end(void*) {
  return header_given_ == kBzip2StreamHeader.size() && (failed_ || delivered_ >= in_.stored_length);
}

size_t DeCompress_TBZipIOHook::read(void* buffer, size_t size, size_t count, void* handle) {
  size_t room = 0;
  if (!handle || !buffer || !byte_count(size, count, room)) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  size_t given = 0;
  if (header_given_ < kBzip2StreamHeader.size()) {
    const size_t k = std::min(room, kBzip2StreamHeader.size() - header_given_);
    std::memcpy(out, kBzip2StreamHeader.data() + header_given_, k);
    header_given_ += k;
    given += k;
  }
  if (failed_ || !in_.archive) return given;
  const bool enveloped = in_.flags & kFlagEnveloped;
  if (in_.threads && (enveloped || in_.stream_digest)) return given + read_threaded(out + given, room - given);
  const size_t k = std::min<size_t>(room - given, in_.stored_length - delivered_);
  if (k == 0) return given;
  const auto len = static_cast<uint32_t>(k);
  if (in_.archive->Read(out + given, len) != 0) {
    failed_ = true;  // the input ends here
    return given;
  }
  if (in_.stream_digest) {
    if (in_.stream_digest->HashData(true, out + given, len) != 0) {
      failed_ = true;
      return given;
    }
    digested_ += len;
  }
  if (enveloped) {
    if (!in_.session || in_.session->Decrypt(out + given, len, false) != 0) {
      failed_ = true;
      return given;
    }
  }
  delivered_ += len;
  return given + k;
}

// The stored bytes are read ahead (at most the pipeline's limit), digested
// and decrypted on the pipeline's threads and given out in order; a read
// or provider failure ends the input after the bytes before it, as on one
// thread.
size_t DeCompress_TBZipIOHook::read_threaded(uint8_t* out, size_t room) {
  const bool enveloped = in_.flags & kFlagEnveloped;
  if (enveloped && !in_.session) {
    failed_ = true;
    return 0;
  }
  if (!pipeline_) {
    StoredDataPipeline::Stage digest, cipher;
    if (TSCSP* d = in_.stream_digest)
      digest = [d](uint8_t* p, size_t k) { return d->HashData(true, p, static_cast<uint32_t>(k)) == 0; };
    if (enveloped) {
      TSCSP* session = in_.session;
      cipher = [session](uint8_t* p, size_t k) { return session->Decrypt(p, static_cast<uint32_t>(k), false) == 0; };
    }
    pipeline_ = std::make_unique<StoredDataPipeline>(std::move(digest), std::move(cipher), [this](uint8_t* p, size_t k) {
      ready_.insert(ready_.end(), p, p + k);
      if (in_.stream_digest) digested_ += static_cast<uint32_t>(k);
      return true;
    });
  }
  size_t given = 0;
  std::vector<uint8_t> piece;
  bool stopped = false;  // a stage failed: what is ready is all there is
  while (given < room) {
    if (ready_at_ < ready_.size()) {
      const size_t k = std::min(room - given, ready_.size() - ready_at_);
      std::memcpy(out + given, ready_.data() + ready_at_, k);
      ready_at_ += k;
      given += k;
      delivered_ += static_cast<uint32_t>(k);
      continue;
    }
    ready_.clear();
    ready_at_ = 0;
    if (delivered_ >= in_.stored_length) break;
    if (stopped) {
      failed_ = true;
      break;
    }
    const uint32_t left = in_.stored_length - read_ahead_;
    if (!read_failed_ && left > 0 && read_ahead_ - delivered_ < StoredDataPipeline::kLimit) {
      const uint32_t k = std::min<uint32_t>(left, StoredDataPipeline::kBlock);
      piece.resize(k);
      if (in_.archive->Read(piece.data(), k) != 0) {
        read_failed_ = true;
        continue;
      }
      read_ahead_ += k;
      if (!pipeline_->submit(piece.data(), k)) stopped = true;
      continue;
    }
    // Everything read or enough in flight: wait for the next block.
    if (!pipeline_->poll(true)) {
      stopped = true;
      continue;
    }
    if (ready_.empty() && pipeline_->idle()) {
      failed_ = true;  // the archive could not be read further
      break;
    }
  }
  return given;
}

}  // namespace quenby
