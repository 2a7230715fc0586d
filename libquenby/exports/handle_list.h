// Registries of live handles. Every export of the archive and store
// families asks its registry first whether the handle it was given is live;
// the registries, not the records' magic words, decide that.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace quenby {

// First 32-bit word of the records handed out by the library.
inline constexpr uint32_t kCArchMagic = 0x19670313;       // archive context
inline constexpr uint32_t kQcHandleMagic = 0x19700706;    // store connection
inline constexpr uint32_t kSignedInfoMagic = 0x12345678;  // CMSSignedInfo result

// One registry. Both registries of the library share one lock: each
// operation takes it, walks its list and releases it before returning.
class THandleList {
 public:
  // Results of Add.
  static constexpr int kAdded = 0;
  static constexpr int kNoNodeFirst = 1;  // the list was empty
  static constexpr int kNoNode = 2;       // the list was not empty

  // `max_entries` bounds the list; reaching it is reported as a failed
  // allocation (tests use it to show that path).
  explicit THandleList(size_t max_entries = std::numeric_limits<size_t>::max()) : max_entries_(max_entries) {}
  THandleList(const THandleList&) = delete;
  THandleList& operator=(const THandleList&) = delete;

  // Appends the handle. On a failure the handle is not registered and the
  // caller must not hand it out. A null handle is never registered.
  [[nodiscard]] int Add(const void* handle);
  // 0 when removed, 1 when the handle was not registered (nothing changes).
  int Remove(const void* handle);
  bool Contains(const void* handle) const;
  int Count() const;

 private:
  std::vector<const void*> handles_;
  size_t max_entries_;
};

// The library's two registries; they live until the process ends.
THandleList& archive_handles();  // CArch contexts
THandleList& store_handles();    // QcHandle connections

// The detailed code of a create or open that failed before a handle existed,
// one per family; the last-error exports report it for a null handle.
std::atomic<uint32_t>& archive_library_ext_error();
std::atomic<uint32_t>& store_library_ext_error();

}  // namespace quenby
