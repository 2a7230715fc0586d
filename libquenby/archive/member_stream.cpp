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
  return this;
}

int Compress_TBZipIOHook::close(void*) { return 0; }

size_t Compress_TBZipIOHook::read(void*, size_t, size_t, void*) { return 0; }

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
  if (m > std::numeric_limits<uint32_t>::max() - out_.stored_length) return 0;  // lengths are 32-bit
  const auto len = static_cast<uint32_t>(m);
  if (out_.flags & (kFlagEnveloped | kFlagSigned)) {
    if (!out_.session) return 0;
    if ((out_.flags & kFlagEnveloped) && out_.session->Encrypt(p, len, false) != 0) return 0;
    if ((out_.flags & kFlagSigned) && out_.session->HashData(false, p, len) != 0) return 0;
  }
  out_.digest.update(p, m);
  if (!out_.archive || out_.archive->Write(p, len) != 0) return 0;
  out_.position += m;
  out_.stored_length += len;
  return n;
}

void* DeCompress_TBZipIOHook::open(const char*, const char*) {
  header_given_ = 0;
  delivered_ = 0;
  failed_ = false;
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
  const size_t k = std::min<size_t>(room - given, in_.stored_length - delivered_);
  if (k == 0) return given;
  const auto len = static_cast<uint32_t>(k);
  if (in_.archive->Read(out + given, len) != 0) {
    failed_ = true;  // the input ends here
    return given;
  }
  if (in_.flags & kFlagEnveloped) {
    if (!in_.session || in_.session->Decrypt(out + given, len, false) != 0) {
      failed_ = true;
      return given;
    }
  }
  delivered_ += len;
  return given + k;
}

}  // namespace quenby
