// bzip2 streams that read and write through an I/O hook instead of a C
// stream, so that a member of a crypto archive is compressed straight into
// the archive and expanded straight out of it. Built on libbz2's stream
// calls (BZ2_bzCompress / BZ2_bzDecompress); the file-level layer is ours.
#pragma once
#include <cstddef>
#include <cstdint>

namespace quenby {

// The I/O of one stream. Hooks are plain objects owned by the routine that
// made them, one per member.
class TBZipIOHook {
 public:
  // A non-null handle for the stream, or null when it cannot be opened.
  virtual void* open(const char* path, const char* mode) = 0;
  virtual int close(void* handle) = 0;
  // Fills at most size * count bytes; gives the number delivered.
  virtual size_t read(void* buffer, size_t size, size_t count, void* handle) = 0;
  // Consumes size * count bytes (the buffer may be changed in place);
  // gives that number, or 0 on failure.
  virtual size_t write(void* buffer, size_t size, size_t count, void* handle) = 0;
  // True when the input is exhausted: a stream that needs more then fails
  // with bzip2's unexpected-end error instead of asking again.
  virtual bool at_end(void* /*handle*/) { return false; }

 protected:
  ~TBZipIOHook() = default;
};

// Size of a stream's input and output buffer, and the most one read may ask.
inline constexpr int kBzStreamBuffer = 16384;

// bzip2's own status numbers.
inline constexpr int kBzDataError = -4;
inline constexpr int kBzIoError = -6;
inline constexpr int kBzUnexpectedEof = -7;
inline constexpr int kBzMemError = -3;

struct BzHookStream;

// Opens a stream. `mode`: "r" read (the default) or "w" write, a digit the
// block size (default 9), "s" the small decompressor. With a hook the
// hook's open gives the handle; without one `path` (Windows-1251) is opened
// as a file, an empty path meaning standard input or output. Null when the
// handle, the file or the bzip2 engine cannot be opened.
BzHookStream* bz_hook_open(const char* path, const char* mode, TBZipIOHook* hook);
// Decompressed bytes placed in `buffer` (0 at the end of the stream), or -1
// on any bzip2 error. With a hook, `length` is also what the hook is asked
// for, and may not pass kBzStreamBuffer.
int bz_hook_read(BzHookStream* stream, void* buffer, int length);
// Compresses `length` bytes, giving each piece of output (at most 16384
// bytes) to the hook; `length`, or -1 on any bzip2 error (a hook that takes
// fewer bytes than given is an I/O error).
int bz_hook_write(BzHookStream* stream, const void* buffer, int length);
// Calls the hook's close, then in write mode ends the stream (pushing the
// rest of the output through the hook, unless a write failed before) and
// frees everything. 0, or the bzip2 error that ended the stream; callers
// that need the last output to be stored check it.
int bz_hook_close(BzHookStream* stream);
// bzip2's text for the stream's last status; *code gets that status, 0 for
// any status that is not an error, else bzip2's negative code.
const char* bz_hook_error(const BzHookStream* stream, int* code);

// Buffer to buffer, beside the streams. Compress into a new buffer of
// length + length / 10 + 128 bytes: 0, or bzip2's error and nothing kept.
int bz_buffer_compress(const void* input, uint32_t length, int block_size, uint8_t** output, uint32_t* output_length);
// Decompress into a new buffer that starts at 4096 bytes and doubles when
// full: 0, bzip2's error, or -3 once it would pass 67,108,864 bytes.
int bz_buffer_decompress(const void* input, uint32_t length, uint8_t** output, uint32_t* output_length);
// Frees a buffer given by the two above and nulls the pointer.
void bz_buffer_free(uint8_t** buffer);

}  // namespace quenby
