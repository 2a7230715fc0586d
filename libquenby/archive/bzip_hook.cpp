/*
 * Reads and writes bzip2 streams whose compressed side is a caller's hook or a C file, and
 * converts whole buffers independently of them. Opening fixes the engine for the stream's life: a
 * parallel packer or unpacker when threads and mode allow, otherwise libbz2's own bz_stream; later
 * calls branch on which pointer is set. Status gathers in last_err, which bz_hook_error turns into
 * text. Written output is complete only after bz_hook_close, which makes the remaining blocks and
 * frees the object, so its result has to be checked.
 */
#include "archive/bzip_hook.h"

#include <bzlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "archive/bzip_parallel.h"
#include "platform/paths.h"

namespace quenby {

// At most one of packer and unpacker is set; strm is initialised only when neither is. With a
// hook, file stays null and own_file false.
struct BzHookStream {
  FILE* file = nullptr;
  // False for stdin and stdout, which closing the stream must leave open.
  bool own_file = false;
  TBZipIOHook* hook = nullptr;
  void* handle = nullptr;
  // Compressed bytes: input when reading, output when writing. While reading, strm.next_in points
  // into it between calls, so unused input carries over to the next read.
  char buf[kBzStreamBuffer];
  bool writing = false;
  bool input_done = false;  // the source gave nothing more
  bool stream_end = false;
  // May also hold the positive BZ_STREAM_END; only negative values are errors. Reads reset it,
  // writes do not.
  int last_err = BZ_OK;
  bz_stream strm{};
  // On more than one thread: the stream's blocks are made or decoded on a
  // pool; the bytes in and out stay those of one standard stream.
  std::unique_ptr<ParallelCompressor> packer;
  std::unique_ptr<ParallelDecompressor> unpacker;
};

namespace {

constexpr uint32_t kDecompressStart = 4096;
// The start size reaches this exactly after 14 doublings (4096 * 2^14).
constexpr uint32_t kDecompressLimit = 67108864;

// Indexed by the negated bzip2 code, so the order must follow 0 down to -9: BZ_DATA_ERROR, -4,
// finds entry 4.
const char* const kBzErrorTexts[] = {"OK",         "SEQUENCE_ERROR", "PARAM_ERROR",    "MEM_ERROR",
                                     "DATA_ERROR", "DATA_ERROR_MAGIC", "IO_ERROR",     "UNEXPECTED_EOF",
                                     "OUTBUFF_FULL", "CONFIG_ERROR"};

int fail(BzHookStream* s, int err) {
  if (s) s->last_err = err;
  return -1;
}

// For a file, feof turns true only after a read has run into the end, so one more read that gives
// nothing can precede it.
bool input_at_end(BzHookStream* s) {
  if (s->input_done) return true;
  if (s->hook) return s->hook->at_end(s->handle);
  return std::feof(s->file) != 0;
}

// Hands one piece of output to the hook or the file.
bool put_bytes(BzHookStream* s, void* data, size_t n) {
  if (n == 0) return true;
  // The element size is 1, so the result counts bytes and a short count means failure.
  size_t done = s->hook ? s->hook->write(data, 1, n, s->handle) : std::fwrite(data, 1, n, s->file);
  return done == n && (s->hook || !std::ferror(s->file));
}

bool put_output(BzHookStream* s, size_t n) { return put_bytes(s, s->buf, n); }

// The parallel reading path: feeds the decoder from the hook or the file
// until it gives bytes, the end or an error.
int parallel_read(BzHookStream* s, void* buffer, int length) {
  // Fills the whole request, as bzip2's own decoder does, so that callers
  // see the same pieces whatever the block boundaries.
  auto* out = static_cast<uint8_t*>(buffer);
  int filled = 0;
  while (filled < length) {
    // Above 0 is bytes delivered, 0 the stream's end, -1 an error held in status(), and -2 a
    // request for more input.
    const int n = s->unpacker->read(out + filled, static_cast<size_t>(length - filled));
    if (n > 0) {
      filled += n;
      continue;
    }
    if (n == 0) {
      s->stream_end = true;
      s->last_err = BZ_STREAM_END;
      return filled;
    }
    if (n == -1) return fail(s, s->unpacker->status());
    if (input_at_end(s)) {
      // Undecided blocks may still be waiting in the decoder, so it is read again rather than
      // treated as finished.
      s->unpacker->end_of_input();
      continue;
    }
    size_t got;
    if (s->hook) {
      // The request fits buf because bz_hook_read has already refused a longer one. The min keeps
      // a hook that reports too much from pushing the count past it.
      got = std::min(s->hook->read(s->buf, 1, static_cast<size_t>(length), s->handle), static_cast<size_t>(length));
    } else {
      got = std::fread(s->buf, 1, sizeof s->buf, s->file);
      if (std::ferror(s->file)) return fail(s, BZ_IO_ERROR);
    }
    if (got == 0) s->input_done = true;
    else s->unpacker->feed(reinterpret_cast<uint8_t*>(s->buf), got);
  }
  return filled;
}

}  // namespace

BzHookStream* bz_hook_open(const char* path, const char* mode, TBZipIOHook* hook) {
  bool writing = false, small = false;
  int block_size = 9;
  // The last of r and w wins and unknown letters are skipped: "wb" writes with block size 9, "w5"
  // with 5.
  for (const char* m = mode ? mode : ""; *m; ++m) {
    if (*m == 'r') writing = false;
    else if (*m == 'w') writing = true;
    else if (*m == 's') small = true;
    else if (*m >= '1' && *m <= '9') block_size = *m - '0';
  }
  auto s = new BzHookStream;  // freed by bz_hook_close
  s->writing = writing;
  s->hook = hook;
  if (hook) {
    s->handle = hook->open(path, mode);
    if (!s->handle) {
      delete s;
      return nullptr;
    }
  } else if (!path || !*path) {
    s->file = writing ? stdout : stdin;
  } else {
    s->file = std::fopen(platform::disk_path(path).c_str(), writing ? "wb" : "rb");
    s->own_file = true;
    if (!s->file) {
      delete s;
      return nullptr;
    }
  }
  const unsigned threads = bz_thread_count();
  int rc = BZ_OK;
  // ParallelCompressor always writes level 9, so any other block size needs the plain engine. Its
  // output callback runs inside write and finish on the calling thread, so the hook is not called
  // from workers.
  if (threads > 1 && writing && block_size == 9) {
    s->packer = std::make_unique<ParallelCompressor>(
        threads, [s](uint8_t* data, size_t n) { return put_bytes(s, data, n); });
  } else if (threads > 1 && !writing && !small) {
    s->unpacker = std::make_unique<ParallelDecompressor>(threads);
  } else {
    rc = writing ? BZ2_bzCompressInit(&s->strm, block_size, 0, 30) : BZ2_bzDecompressInit(&s->strm, 0, small);
  }
  // Only the plain engine can set rc here; the handle or file opened above is given back before
  // the object goes.
  if (rc != BZ_OK) {
    if (hook) hook->close(s->handle);
    if (s->own_file) std::fclose(s->file);
    delete s;
    return nullptr;
  }
  return s;
}

int bz_hook_read(BzHookStream* s, void* buffer, int length) {
  if (!s) return -1;
  s->last_err = s->stream_end ? BZ_STREAM_END : BZ_OK;
  if (!buffer || length < 0) return fail(s, BZ_PARAM_ERROR);
  if (s->writing) return fail(s, BZ_SEQUENCE_ERROR);
  // The hook is asked for what the caller asked for, into our buffer.
  if (s->hook && length > kBzStreamBuffer) return fail(s, BZ_PARAM_ERROR);
  if (length == 0 || s->stream_end) return 0;
  if (s->unpacker) return parallel_read(s, buffer, length);

  s->strm.avail_out = static_cast<unsigned>(length);
  s->strm.next_out = static_cast<char*>(buffer);
  for (;;) {
    // Refilled only once the decoder has used everything, since a refill overwrites buf from its
    // start.
    if (s->strm.avail_in == 0 && !input_at_end(s)) {
      size_t n;
      if (s->hook) {
        n = s->hook->read(s->buf, 1, static_cast<size_t>(length), s->handle);
        n = std::min(n, static_cast<size_t>(length));
      } else {
        n = std::fread(s->buf, 1, sizeof s->buf, s->file);
        if (std::ferror(s->file)) return fail(s, BZ_IO_ERROR);
      }
      // A source that gives nothing is at its end, whatever it says.
      if (n == 0) s->input_done = true;
      s->strm.avail_in = static_cast<unsigned>(n);
      s->strm.next_in = s->buf;
    }
    // Called even without new input, because the decoder can still hold output that did not fit
    // the caller's last buffer.
    const int ret = BZ2_bzDecompress(&s->strm);
    if (ret != BZ_OK && ret != BZ_STREAM_END) return fail(s, ret);
    // Truncation needs all of these at once: no end marker, no input left or to come, and room
    // still free. With a full buffer the decoder may just have more to give.
    if (ret == BZ_OK && input_at_end(s) && s->strm.avail_in == 0 && s->strm.avail_out > 0)
      return fail(s, BZ_UNEXPECTED_EOF);
    if (ret == BZ_STREAM_END) {
      s->stream_end = true;
      s->last_err = BZ_STREAM_END;
      // avail_out is the unused room: a request for 1000 that leaves 400 returns 600.
      return length - static_cast<int>(s->strm.avail_out);
    }
    if (s->strm.avail_out == 0) return length;
  }
}

int bz_hook_write(BzHookStream* s, const void* buffer, int length) {
  if (!s) return -1;
  if (s->last_err < 0) return -1;  // a failed stream takes nothing more
  if ((!buffer && length) || length < 0) return fail(s, BZ_PARAM_ERROR);
  if (!s->writing) return fail(s, BZ_SEQUENCE_ERROR);
  if (length == 0) return 0;
  if (s->packer) {
    // Success may only mean the bytes were gathered; a block's failure can surface in a later
    // write or at close.
    if (int rc = s->packer->write(static_cast<const uint8_t*>(buffer), static_cast<size_t>(length)))
      return fail(s, rc);
    return length;
  }
  s->strm.avail_in = static_cast<unsigned>(length);
  // libbz2 declares next_in non-const but only reads through it.
  s->strm.next_in = const_cast<char*>(static_cast<const char*>(buffer));
  for (;;) {
    // Each pass offers the whole buffer again. A pass may yield nothing while libbz2 gathers a
    // block, which put_bytes accepts.
    s->strm.avail_out = sizeof s->buf;
    s->strm.next_out = s->buf;
    const int ret = BZ2_bzCompress(&s->strm, BZ_RUN);
    if (ret != BZ_RUN_OK) return fail(s, ret);
    if (!put_output(s, sizeof s->buf - s->strm.avail_out)) return fail(s, BZ_IO_ERROR);
    if (s->strm.avail_in == 0) return length;
  }
}

int bz_hook_close(BzHookStream* s) {
  if (!s) return BZ_PARAM_ERROR;
  int rc = BZ_OK;
  // When writing, the last blocks are made after this, so the hook's write is still called with
  // the same handle.
  if (s->hook) s->hook->close(s->handle);
  if (s->packer) {
    // After a failed write the stream is not finished; the earlier error is returned instead.
    rc = s->last_err < 0 ? s->last_err : s->packer->finish();
    s->packer.reset();
    // Flushed here because stdout is not closed below, so a late write error would otherwise go
    // unseen. An earlier error takes precedence.
    if (s->file && std::fflush(s->file) != 0 && rc == BZ_OK) rc = BZ_IO_ERROR;
  } else if (s->unpacker) {
    s->unpacker.reset();
  } else if (s->writing) {
    if (s->last_err >= 0) {
      // BZ_FINISH is repeated, one buffer at a time, until libbz2 reports the stream's end.
      for (;;) {
        s->strm.avail_out = sizeof s->buf;
        s->strm.next_out = s->buf;
        const int ret = BZ2_bzCompress(&s->strm, BZ_FINISH);
        if (ret != BZ_FINISH_OK && ret != BZ_STREAM_END) {
          rc = ret;
          break;
        }
        if (!put_output(s, sizeof s->buf - s->strm.avail_out)) {
          rc = BZ_IO_ERROR;
          break;
        }
        if (ret == BZ_STREAM_END) break;
      }
    } else {
      rc = s->last_err;
    }
    BZ2_bzCompressEnd(&s->strm);
    if (s->file && std::fflush(s->file) != 0 && rc == BZ_OK) rc = BZ_IO_ERROR;
  } else {
    BZ2_bzDecompressEnd(&s->strm);
  }
  if (s->own_file && std::fclose(s->file) != 0 && s->writing && rc == BZ_OK) rc = BZ_IO_ERROR;
  delete s;
  return rc;
}

const char* bz_hook_error(const BzHookStream* s, int* code) {
  int err = s ? s->last_err : BZ_PARAM_ERROR;
  // BZ_STREAM_END is positive and so reads as "OK".
  if (err > 0) err = 0;
  if (code) *code = err;
  const int index = -err;
  return index < static_cast<int>(std::size(kBzErrorTexts)) ? kBzErrorTexts[index] : "???";
}

int bz_buffer_compress(const void* input, uint32_t length, int block_size, uint8_t** output,
                       uint32_t* output_length) {
  if (!output || !output_length || (!input && length)) return BZ_PARAM_ERROR;
  *output = nullptr;
  *output_length = 0;
  // Computed in 64 bits: 1,000,000 bytes give 1,100,128, while 4,000,000,000 give 4,400,000,128,
  // which libbz2's unsigned length cannot hold.
  const uint64_t capacity = uint64_t(length) + length / 10 + 128;
  if (capacity > std::numeric_limits<unsigned>::max()) return BZ_MEM_ERROR;
  auto* out = static_cast<uint8_t*>(std::malloc(capacity));
  if (!out) return BZ_MEM_ERROR;
  unsigned out_len = static_cast<unsigned>(capacity);
  const int rc = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out), &out_len,
                                          const_cast<char*>(static_cast<const char*>(input)), length, block_size, 0,
                                          30);
  if (rc != BZ_OK) {
    std::free(out);
    return rc;
  }
  *output = out;
  *output_length = out_len;
  return 0;
}

int bz_buffer_decompress(const void* input, uint32_t length, uint8_t** output, uint32_t* output_length) {
  if (!output || !output_length || (!input && length)) return BZ_PARAM_ERROR;
  *output = nullptr;
  *output_length = 0;
  bz_stream strm{};
  if (int rc = BZ2_bzDecompressInit(&strm, 0, 0); rc != BZ_OK) return rc;
  uint32_t capacity = kDecompressStart;
  auto* out = static_cast<uint8_t*>(std::malloc(capacity));
  if (!out) {
    BZ2_bzDecompressEnd(&strm);
    return BZ_MEM_ERROR;
  }
  // The whole input is handed over once, so the loop below only has to grow the output.
  strm.next_in = const_cast<char*>(static_cast<const char*>(input));
  strm.avail_in = length;
  uint32_t produced = 0;
  int rc;
  for (;;) {
    // Set anew on each pass, as realloc may have moved the buffer.
    strm.next_out = reinterpret_cast<char*>(out + produced);
    strm.avail_out = capacity - produced;
    rc = BZ2_bzDecompress(&strm);
    produced = capacity - strm.avail_out;
    if (rc == BZ_STREAM_END) {
      rc = BZ_OK;
      break;
    }
    if (rc != BZ_OK) break;
    if (strm.avail_out > 0) {
      // Room left, yet no end: the input ended inside the stream.
      rc = BZ_UNEXPECTED_EOF;
      break;
    }
    // Tested before doubling: 33,554,432 may still grow to the limit, a full buffer of 67,108,864
    // may not.
    if (capacity > kDecompressLimit / 2) {
      rc = BZ_MEM_ERROR;
      break;
    }
    // Kept in a separate pointer because a failed realloc leaves the old block allocated, and the
    // exit path frees it through out.
    auto* bigger = static_cast<uint8_t*>(std::realloc(out, capacity * 2));
    if (!bigger) {
      rc = BZ_MEM_ERROR;
      break;
    }
    out = bigger;
    capacity *= 2;
  }
  BZ2_bzDecompressEnd(&strm);
  if (rc != BZ_OK) {
    std::free(out);
    return rc;
  }
  *output = out;
  *output_length = produced;
  return 0;
}

void bz_buffer_free(uint8_t** buffer) {
  if (!buffer) return;
  // Matches the malloc and realloc above; a pointer that is already null is harmless.
  std::free(*buffer);
  *buffer = nullptr;
}

}  // namespace quenby
