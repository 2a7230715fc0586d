// The memory and disk figures both programs log at start: the process's
// resident and committed memory, a volume's space, the machine's physical
// memory and commit charge, and the process's address space.
#pragma once
#include <cstdint>
#include <filesystem>

namespace common {

struct MemoryFigures {
  bool process_ok = false;    // the process's counters could be read
  unsigned process_error = 0; // the system error code when they could not
  uint64_t resident = 0;      // resident set (the working set)
  uint64_t committed = 0;     // private data and stack
  uint64_t disk_available = 0;  // free for the calling user
  uint64_t disk_free = 0;       // free in all
  uint64_t disk_total = 0;
  uint64_t phys_total = 0;
  uint64_t phys_available = 0;
  uint64_t commit_total = 0;
  uint64_t commit_available = 0;
  uint64_t virtual_total = 0;      // RLIMIT_AS, else the 47-bit user space
  uint64_t virtual_available = 0;  // virtual_total less the process's size
};

// Reads the figures. The volume is that of the path or, when the path does
// not exist, of its nearest existing folder; none gives zeros.
MemoryFigures ReadMemoryFigures(const std::filesystem::path& volume);

// Kilobytes, as the log lines print them.
inline double Kb(uint64_t bytes) { return static_cast<double>(bytes) / 1024.0; }

}  // namespace common
