// Member expansion: stored bytes of a member (as read from a crypto archive)
// through the decompressing hook, with a stored length that may claim more
// or less than is there, and read lengths of the fuzzer's choice; and the
// buffer-to-buffer expansion. Every read must stay within its room.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "archive/bzip_hook.h"
#include "archive/member_stream.h"
#include "archive/message_container.h"
#include "store/tarnels.h"

namespace {

// The archive as the reader's store gives it: bytes read in order.
class MemoryTarnels final : public quenby::TTarnels {
 public:
  explicit MemoryTarnels(std::span<const uint8_t> data) : data_(data) {}
  int Connect(const quenby::TarnelConnectParams&) override { return 0; }
  int OpenDir(const std::string&) override { return 0; }
  int Disconnect() override { return 0; }
  int ReadList(int) override { return 0; }
  int SortList(const std::string&) override { return 0; }
  int OpenFile(const std::string&, uint32_t& size, uint32_t) override {
    size = static_cast<uint32_t>(data_.size());
    return 0;
  }
  int CloseFile() override { return 0; }
  int Delete(const std::string&) override { return 0; }
  int Rename(const std::string&, const std::string&) override { return 0; }
  int Seek(int64_t offset) override {
    pos_ = static_cast<size_t>(offset);
    return 0;
  }
  int Read(void* buffer, uint32_t n) override {
    const size_t left = pos_ < data_.size() ? data_.size() - pos_ : 0;
    const size_t k = n < left ? n : left;
    if (k) std::memcpy(buffer, data_.data() + pos_, k);
    pos_ += k;
    return k == n ? 0 : quenby::kTarnelShortRead;
  }
  int Write(const void*, uint32_t) override { return quenby::kTarnelShortWrite; }
  int SetAttributes(const std::string&, uint32_t, int64_t) override { return 0; }
  bool IsAlive() override { return true; }
  int GetProvParam() override { return 0; }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  uint32_t claimed = 0;
  std::memcpy(&claimed, data, 4);
  const int read_len = 1 + ((data[4] | data[5] << 8) % quenby::kBzStreamBuffer);
  const std::span<const uint8_t> stored(data + 6, size - 6);

  MemoryTarnels store(stored);
  quenby::MemberInput in{&store, nullptr, 0, claimed};
  quenby::DeCompress_TBZipIOHook hook(in);
  quenby::BzHookStream* s = quenby::bz_hook_open(".", "rb", &hook);
  if (!s) __builtin_trap();
  constexpr size_t kEnough = size_t(1) << 20;  // of a bomb
  size_t total = 0;
  bool ended = false;
  std::vector<char> out(read_len);  // exactly the room: any overrun is caught
  for (;;) {
    const int n = quenby::bz_hook_read(s, out.data(), read_len);
    if (n < 0 || n > read_len) {
      if (n > read_len) __builtin_trap();
      int code = 0;
      quenby::bz_hook_error(s, &code);
      if (code >= 0) __builtin_trap();  // a failure always carries bzip2's status
      break;
    }
    total += static_cast<size_t>(n);
    if (n == 0) ended = true;
    if (n == 0 || total > kEnough) break;
  }
  if (hook.delivered() > stored.size() || hook.delivered() > claimed) __builtin_trap();
  quenby::bz_hook_close(s);

  // The same stream in one buffer, when it is known to be small.
  if (!ended) return 0;
  std::vector<uint8_t> whole(quenby::kBzip2StreamHeader.begin(), quenby::kBzip2StreamHeader.end());
  whole.insert(whole.end(), stored.begin(), stored.end());
  uint8_t* plain = nullptr;
  uint32_t plain_len = 0;
  if (quenby::bz_buffer_decompress(whole.data(), static_cast<uint32_t>(whole.size()), &plain, &plain_len) == 0 &&
      !plain)
    __builtin_trap();
  quenby::bz_buffer_free(&plain);
  return 0;
}
