// Small thread-safe containers: a first-in first-out list of texts, the same
// for byte blocks, and one growing buffer. Each class guards all its
// instances with one lock of its own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quenby {

class TStringQueue {
 public:
  TStringQueue() = default;
  ~TStringQueue();
  TStringQueue(const TStringQueue&) = delete;
  TStringQueue& operator=(const TStringQueue&) = delete;

  void push(std::string_view text);
  // A format of 1024 characters or more is pushed as it stands.
  void push_format(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // 1 when empty (out untouched); otherwise the first entry, removed.
  int pop(std::string& out);
  bool contains(std::string_view text);
  // For a caller that holds the lock through lock().
  bool contains_unlocked(std::string_view text) const;
  void clear();
  static void lock();
  static void unlock();

  int32_t count() const;
  int32_t total() const;
  int32_t longest() const;

 private:
  struct Node {
    std::string text;
    std::unique_ptr<Node> next;
  };
  void push_unlocked(std::string text);
  void clear_unlocked();

  int32_t count_ = 0;
  int32_t total_ = 0;
  int32_t longest_ = 0;
  std::unique_ptr<Node> first_;
  Node* last_ = nullptr;
};

class TBinaryQueue {
 public:
  TBinaryQueue() = default;
  ~TBinaryQueue();
  TBinaryQueue(const TBinaryQueue&) = delete;
  TBinaryQueue& operator=(const TBinaryQueue&) = delete;

  void push(const void* bytes, size_t n);
  // 1 when empty; otherwise the first block, removed.
  int pop(std::vector<uint8_t>& out);
  void clear();

  int32_t count() const;
  int32_t total() const;
  int32_t longest() const;

 private:
  struct Node {
    std::vector<uint8_t> bytes;
    std::unique_ptr<Node> next;
  };
  void clear_unlocked();

  int32_t count_ = 0;
  int32_t total_ = 0;
  int32_t longest_ = 0;
  std::unique_ptr<Node> first_;
  Node* last_ = nullptr;
};

class TLogBuffer {
 public:
  TLogBuffer();
  ~TLogBuffer();
  TLogBuffer(const TLogBuffer&) = delete;
  TLogBuffer& operator=(const TLogBuffer&) = delete;

  // Formats into the shared 4096-byte buffer (at most 4095 characters); a
  // format of 1024 characters or more is appended as it stands.
  void append_format(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void append_text(std::string_view text);
  void append_bytes(const void* bytes, size_t n);
  void clear();

  int32_t length() const;
  int32_t free_room() const;   // the `free` field
  size_t capacity() const;     // bytes allocated for `data`
  std::string contents() const;  // the used bytes

 private:
  void append_unlocked(const void* bytes, size_t n);

  int32_t length_ = 0;
  int32_t free_ = 0;
  std::vector<uint8_t> data_;  // empty: none
  std::vector<char> format_buffer_;
};

}  // namespace quenby
