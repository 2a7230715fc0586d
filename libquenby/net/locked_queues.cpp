/*
 * Implements two linked-list queues and one growing byte buffer, each behind a mutex shared by its
 * whole class. Public methods take that mutex and hand over to the `_unlocked` helpers, which
 * expect it to be held already; the mutexes are not recursive, so a helper must not call back into
 * a public method. Entries are copied in on push and moved out on pop, with the counters changed
 * under the same lock as the links. The buffer instead packs its items end to end in one vector
 * and keeps a signed estimate of the room left.
 */
#include "net/locked_queues.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

namespace quenby {
namespace {

// One lock per class, shared by all its instances. Constant-initialised and
// without a destructor's work, so it serves every instance, including those
// torn down at process exit or at unload, and leaves nothing to free.
std::mutex& string_queue_lock() {
  static constinit std::mutex m;
  return m;
}
std::mutex& binary_queue_lock() {
  static constinit std::mutex m;
  return m;
}
std::mutex& log_buffer_lock() {
  static constinit std::mutex m;
  return m;
}

constexpr size_t kVerbatimFormat = 1024;  // formats this long are taken as they stand
constexpr size_t kFormatBuffer = 4096;

// Push and pop clamp an entry's size the same way, so an entry takes off `total_` exactly what it
// added.
int32_t clamp32(size_t n) { return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n); }

}  // namespace

// --- TStringQueue ---

TStringQueue::~TStringQueue() { clear(); }

// Holds up every TStringQueue, not just one. Until unlock(), the same thread must stay with
// contains_unlocked(): push, pop, contains, clear and the counters would lock the mutex a second
// time.
void TStringQueue::lock() { string_queue_lock().lock(); }
void TStringQueue::unlock() { string_queue_lock().unlock(); }

void TStringQueue::push_unlocked(std::string text) {
  auto node = std::make_unique<Node>();
  // Measured before the move, after which the size of `text` can no longer be relied on.
  int32_t len = clamp32(text.size());
  node->text = std::move(text);
  Node* raw = node.get();
  // `last_` owns nothing and is null exactly when the list is empty, so it decides whether the
  // node becomes the head or follows the tail.
  if (last_)
    last_->next = std::move(node);
  else
    first_ = std::move(node);
  last_ = raw;
  ++count_;
  total_ += len;
  // A high-water mark: neither pop nor clear lowers it.
  if (len > longest_) longest_ = len;
}

void TStringQueue::push(std::string_view text) {
  // The text ends at its first zero byte, so the five bytes "ab\0cd" are stored as "ab". An empty
  // view may carry a null pointer, which must not reach strnlen.
  std::string copy(text.data(), text.empty() ? 0 : strnlen(text.data(), text.size()));
  std::lock_guard g(string_queue_lock());
  push_unlocked(std::move(copy));
}

void TStringQueue::push_format(const char* format, ...) {
  if (!format) return;
  size_t flen = std::strlen(format);
  std::string text;
  // On this path the arguments are never read, and even "%%" stays as two characters.
  if (flen >= kVerbatimFormat) {
    text = format;
  } else {
    // The room grows with the format: "%s:%d" has 5 characters, giving 4101 bytes and at most 4100
    // characters of output.
    std::vector<char> buf(flen + kFormatBuffer);
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf.data(), buf.size(), format, ap);  // longer output is cut
    va_end(ap);
    text = buf.data();
  }
  std::lock_guard g(string_queue_lock());
  push_unlocked(std::move(text));
}

int TStringQueue::pop(std::string& out) {
  // Declared outside the locked block so that the node is freed after the mutex is released.
  std::unique_ptr<Node> node;
  {
    std::lock_guard g(string_queue_lock());
    if (!first_) return 1;
    node = std::move(first_);
    // Takes the rest of the chain out of the node, so freeing the node later frees nothing else.
    first_ = std::move(node->next);
    // Without this, `last_` would point at the removed node and the next push would write into it.
    if (!first_) last_ = nullptr;
    --count_;
    total_ -= clamp32(node->text.size());
  }
  out = std::move(node->text);
  return 0;
}

bool TStringQueue::contains_unlocked(std::string_view text) const {
  // Walks the whole list and compares complete entries byte for byte; a prefix or another letter
  // case does not match.
  for (const Node* n = first_.get(); n; n = n->next.get())
    if (n->text == text) return true;
  return false;
}

bool TStringQueue::contains(std::string_view text) {
  std::lock_guard g(string_queue_lock());
  return contains_unlocked(text);
}

void TStringQueue::clear_unlocked() {
  // Unlinked one by one: a long chain must not recurse in destructors.
  while (first_) first_ = std::move(first_->next);
  last_ = nullptr;
  count_ = 0;
  total_ = 0;
}

void TStringQueue::clear() {
  std::lock_guard g(string_queue_lock());
  clear_unlocked();
}

// The counters are snapshots: another thread may change the queue as soon as the lock is released.
int32_t TStringQueue::count() const {
  std::lock_guard g(string_queue_lock());
  return count_;
}
int32_t TStringQueue::total() const {
  std::lock_guard g(string_queue_lock());
  return total_;
}
int32_t TStringQueue::longest() const {
  std::lock_guard g(string_queue_lock());
  return longest_;
}

// --- TBinaryQueue ---

TBinaryQueue::~TBinaryQueue() { clear(); }

void TBinaryQueue::push(const void* bytes, size_t n) {
  auto node = std::make_unique<Node>();
  const auto* p = static_cast<const uint8_t*>(bytes);
  // Zero bytes inside the block are kept, unlike in the text queue. With `n` 0 the pointer is not
  // read, and an empty block is queued and counted.
  if (n > 0) node->bytes.assign(p, p + n);
  int32_t len = clamp32(n);
  std::lock_guard g(binary_queue_lock());
  Node* raw = node.get();
  if (last_)
    last_->next = std::move(node);
  else
    first_ = std::move(node);
  last_ = raw;
  ++count_;
  total_ += len;
  if (len > longest_) longest_ = len;
}

// Works as the text queue's pop does; when the queue is empty, `out` keeps its old contents.
int TBinaryQueue::pop(std::vector<uint8_t>& out) {
  std::unique_ptr<Node> node;
  {
    std::lock_guard g(binary_queue_lock());
    if (!first_) return 1;
    node = std::move(first_);
    first_ = std::move(node->next);
    if (!first_) last_ = nullptr;
    --count_;
    total_ -= clamp32(node->bytes.size());
  }
  out = std::move(node->bytes);
  return 0;
}

// Each step moves the next node up before the old head is deleted, so destructors do not nest.
// `longest_` is kept.
void TBinaryQueue::clear_unlocked() {
  while (first_) first_ = std::move(first_->next);
  last_ = nullptr;
  count_ = 0;
  total_ = 0;
}

void TBinaryQueue::clear() {
  std::lock_guard g(binary_queue_lock());
  clear_unlocked();
}

int32_t TBinaryQueue::count() const {
  std::lock_guard g(binary_queue_lock());
  return count_;
}
int32_t TBinaryQueue::total() const {
  std::lock_guard g(binary_queue_lock());
  return total_;
}
int32_t TBinaryQueue::longest() const {
  std::lock_guard g(binary_queue_lock());
  return longest_;
}

// --- TLogBuffer ---

TLogBuffer::TLogBuffer() : format_buffer_(kFormatBuffer, '\0') {}

TLogBuffer::~TLogBuffer() { clear(); }

// Keeps `length_ + free_ + 1 <= data_.size()`, the extra byte being the closing zero. A first item
// of 10 bytes gives 4097 bytes with 4086 free; one of 5000 gives 9097 with 4096 free.
void TLogBuffer::append_unlocked(const void* bytes, size_t n) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  size_t used = static_cast<size_t>(length_);
  try {
    if (data_.empty()) {
      if (n <= 4095) {
        data_.assign(4097, 0);
        free_ = clamp32(4096 - n);
      } else {
        data_.assign(n + 4097, 0);
        free_ = 4096;
      }
    } else if (free_ > 0 && n < static_cast<size_t>(free_)) {
      free_ -= clamp32(n);
    } else {
      // Grown with room to spare: twice the used bytes and a page more.
      // The room noted may fall below zero (it never exceeds what is really
      // left), so it is reckoned signed: a large item never turns it into a
      // huge count that would let later items run past the buffer.
      data_.resize(n + 2 * used + 4097, 0);
      // This branch runs only when `free_` is at most `n`, which keeps the new room within the
      // real one. With 10 bytes used, 4086 free and 5000 coming, the size becomes 9117 and the
      // room 3192; with 10000 coming the room is -1808, so the next append grows again.
      int64_t room = static_cast<int64_t>(free_) + static_cast<int64_t>(used) - static_cast<int64_t>(n) + 4096;
      free_ = static_cast<int32_t>(std::max<int64_t>(room, INT32_MIN));
    }
  } catch (const std::bad_alloc&) {
    // When memory runs out, the earlier contents and the new item are both dropped, and the next
    // append starts from an empty buffer.
    data_.clear();
    data_.shrink_to_fit();
    length_ = 0;
    free_ = 0;
    return;
  }
  if (n > 0) std::memcpy(data_.data() + used, p, n);
  length_ = clamp32(used + n);  // the byte behind stays zero: a text ends there
}

void TLogBuffer::append_text(std::string_view text) {
  std::lock_guard g(log_buffer_lock());
  append_unlocked(text.data(), text.empty() ? 0 : strnlen(text.data(), text.size()));
}

void TLogBuffer::append_bytes(const void* bytes, size_t n) {
  std::lock_guard g(log_buffer_lock());
  append_unlocked(bytes, n);
}

void TLogBuffer::append_format(const char* format, ...) {
  if (!format) return;
  // Taken before formatting, because `format_buffer_` is reused by every call on this object.
  std::lock_guard g(log_buffer_lock());
  size_t flen = std::strlen(format);
  if (flen >= kVerbatimFormat) {
    append_unlocked(format, flen);
    return;
  }
  va_list ap;
  va_start(ap, format);
  int w = std::vsnprintf(format_buffer_.data(), format_buffer_.size(), format, ap);
  va_end(ap);
  if (w < 0) return;
  // `w` is the length the full output would have had, so the stored text is measured instead: for
  // 5000 characters `w` is 5000 but 4095 are in the buffer.
  append_unlocked(format_buffer_.data(), std::strlen(format_buffer_.data()));
}

void TLogBuffer::clear() {
  std::lock_guard g(log_buffer_lock());
  // An empty `data_` is what sends the next append down the first-item path, so the size has to go
  // to zero along with the counters.
  data_.clear();
  data_.shrink_to_fit();
  length_ = 0;
  free_ = 0;
}

int32_t TLogBuffer::length() const {
  std::lock_guard g(log_buffer_lock());
  return length_;
}
// May be negative after a large item; it is a cautious count, not `capacity() - length()`.
int32_t TLogBuffer::free_room() const {
  std::lock_guard g(log_buffer_lock());
  return free_;
}
size_t TLogBuffer::capacity() const {
  std::lock_guard g(log_buffer_lock());
  return data_.size();
}
std::string TLogBuffer::contents() const {
  std::lock_guard g(log_buffer_lock());
  // Built from the stored length, so zero bytes within the data are kept.
  return std::string(reinterpret_cast<const char*>(data_.data()), static_cast<size_t>(length_));
}

}  // namespace quenby
