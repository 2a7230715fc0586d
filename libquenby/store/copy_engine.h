// The copy engine: one message file from one store to another in blocks of
// 4096 bytes, resuming a destination that already holds the file's first
// bytes, with progress calls and an abort checked before every block.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "store/tarnels.h"

namespace quenby {

inline constexpr uint32_t kCopyBlock = 4096;

// One side of a copy.
struct CopyEndpoint {
  TTarnels* store = nullptr;
  const std::atomic<bool>* aborted = nullptr;
  // Called after every block with (bytes present at the destination, source size).
  std::function<void(uint32_t done, uint32_t total)> progress;
  // Called after every block (transport statistics, message pump).
  std::function<void()> after_block;
};

struct CopyOutcome {
  int code = 0;            // 0, 2002 (aborted) or the failing store's code
  bool aborted = false;
  int close_dest_code = 0; // the destination's close result
  uint32_t source_size = 0;
  uint32_t start = 0;      // bytes that were present and kept at the destination
  uint32_t written = 0;
};

// Copies `name` from `from` to `to`. `buffer` holds kCopyBlock bytes.
CopyOutcome copy_message_file(CopyEndpoint& to, CopyEndpoint& from, const std::string& name, uint8_t* buffer);

}  // namespace quenby
