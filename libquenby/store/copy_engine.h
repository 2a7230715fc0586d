// The copy engine: one message file from one store to another, resuming a
// destination that already holds the file's first bytes. The destination is
// written in blocks of 4096 bytes, each followed by the progress calls, with
// an abort checked before every block; the source is read in pieces of up to
// 256 KiB, so a message received from a server moves with few receives.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "store/tarnels.h"

namespace quenby {

inline constexpr uint32_t kCopyBlock = 4096;
inline constexpr uint32_t kCopyPiece = 64 * kCopyBlock;  // 256 KiB

// One side of a copy.
struct CopyEndpoint {
  TTarnels* store = nullptr;
  const std::atomic<bool>* aborted = nullptr;
  // Called after every block with (bytes present at the destination, source size).
  std::function<void(uint32_t done, uint32_t total)> progress;
  // Called after every block (transport statistics, message pump).
  std::function<void()> after_block;
  // Of the destination: each piece of the source after it was written, in
  // order, from the first byte written. A copy that fails or is aborted may
  // have passed on bytes that it then reports as not copied.
  std::function<void(const uint8_t* data, uint32_t n)> arrived;
};

struct CopyOutcome {
  int code = 0;            // 0, 2002 (aborted) or the failing store's code
  bool aborted = false;
  int close_dest_code = 0; // the destination's close result
  uint32_t source_size = 0;
  uint32_t start = 0;      // bytes that were present and kept at the destination
  uint32_t written = 0;
};

// Copies `name` from `from` to `to`. `buffer` holds kCopyPiece bytes.
CopyOutcome copy_message_file(CopyEndpoint& to, CopyEndpoint& from, const std::string& name, uint8_t* buffer);

}  // namespace quenby
