/*
 * Keeps the lists of live archive and store handles. Every list operation holds the one shared
 * lock only while it runs, so an answer from Contains may be outdated once it returns. The lists
 * are created on first use and registered for release at unload; the two error codes are atomics
 * outside that lock.
 */
#include "exports/handle_list.h"
#include "core/unload_list.h"

#include <algorithm>
#include <mutex>
#include <new>

namespace quenby {
namespace {

// One lock for both registries; constant-initialised, nothing to free.
std::mutex& registry_lock() {
  static constinit std::mutex lock;
  return lock;
}

}  // namespace

int THandleList::Add(const void* handle) {
  std::lock_guard guard(registry_lock());
  // Both failure paths return this value, which records whether the list was empty on entry.
  const int failure = handles_.empty() ? kNoNodeFirst : kNoNode;
  if (!handle || handles_.size() >= max_entries_) return failure;
  try {
    handles_.push_back(handle);
  } catch (const std::bad_alloc&) {
    return failure;
  }
  return kAdded;
}

// Erases one match only; Add accepts duplicates, so a handle added twice needs two removals.
int THandleList::Remove(const void* handle) {
  std::lock_guard guard(registry_lock());
  auto it = std::find(handles_.begin(), handles_.end(), handle);
  if (it == handles_.end()) return 1;
  handles_.erase(it);
  return 0;
}

bool THandleList::Contains(const void* handle) const {
  if (!handle) return false;
  std::lock_guard guard(registry_lock());
  return std::find(handles_.begin(), handles_.end(), handle) != handles_.end();
}

int THandleList::Count() const {
  std::lock_guard guard(registry_lock());
  return static_cast<int>(handles_.size());
}

THandleList& archive_handles() {
  static auto* list = freed_at_unload(new THandleList);
  return *list;
}

THandleList& store_handles() {
  static auto* list = freed_at_unload(new THandleList);
  return *list;
}

std::atomic<uint32_t>& archive_library_ext_error() {
  static std::atomic<uint32_t> value{0};
  return value;
}

std::atomic<uint32_t>& store_library_ext_error() {
  static std::atomic<uint32_t> value{0};
  return value;
}

}  // namespace quenby
