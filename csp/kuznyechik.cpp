/*
 * Encrypts blocks with Kuznyechik through lookup tables that merge the substitution and the linear
 * layer, and builds a CFB stream on top. The tables are computed once, on first use, and shared by
 * all keys; the constructor uses them to expand a key into ten round keys. CFB runs the cipher
 * forwards in both directions, so there is no block decryption. Between calls the stream keeps the
 * latest ciphertext, the current keystream block and a position in it, so a message may be cut at
 * any byte.
 */
#include "csp/kuznyechik.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace softcsp {
namespace {

constexpr uint8_t kPi[256] = {
    252, 238, 221, 17,  207, 110, 49,  22,  251, 196, 250, 218, 35,  197, 4,   77,  233, 119, 240, 219, 147, 46,
    153, 186, 23,  54,  241, 187, 20,  205, 95,  193, 249, 24,  101, 90,  226, 92,  239, 33,  129, 28,  60,  66,
    139, 1,   142, 79,  5,   132, 2,   174, 227, 106, 143, 160, 6,   11,  237, 152, 127, 212, 211, 31,  235, 52,
    44,  81,  234, 200, 72,  171, 242, 42,  104, 162, 253, 58,  206, 204, 181, 112, 14,  86,  8,   12,  118, 18,
    191, 114, 19,  71,  156, 183, 93,  135, 21,  161, 150, 41,  16,  123, 154, 199, 243, 145, 120, 111, 157, 158,
    178, 177, 50,  117, 25,  61,  255, 53,  138, 126, 109, 84,  198, 128, 195, 189, 13,  87,  223, 245, 36,  169,
    62,  168, 67,  201, 215, 121, 214, 246, 124, 34,  185, 3,   224, 15,  236, 222, 122, 148, 176, 188, 220, 232,
    40,  80,  78,  51,  10,  74,  167, 151, 96,  115, 30,  0,   98,  68,  26,  184, 56,  130, 100, 159, 38,  65,
    173, 69,  70,  146, 39,  94,  85,  47,  140, 163, 165, 125, 105, 213, 149, 59,  7,   88,  179, 64,  134, 172,
    29,  247, 48,  55,  107, 228, 136, 217, 231, 137, 225, 27,  131, 73,  76,  63,  248, 254, 141, 83,
    170, 144, 202, 216, 133, 97,  32,  113, 103, 164, 45,  43,  9,   91,  203, 155, 37,  208, 190, 229, 108, 82,
    89,  166, 116, 210, 230, 244, 180, 192, 209, 102, 175, 194, 57,  75,  99,  182};

// Multiplication in GF(2^8) modulo x^8 + x^7 + x^6 + x + 1.
uint8_t gf_mul(uint8_t a, uint8_t b) {
  // Shift and add: a doubles while b is read from its lowest bit, and 0xC3 is the modulus without
  // its x^8 term. For a = 0x80 and b = 2, the first pass turns a into 0xC3 and the second adds it,
  // giving 0xC3.
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0xC3 : 0));
    b >>= 1;
  }
  return r;
}

// The linear layer: sixteen steps of the register R.
void linear(uint8_t b[16]) {
  static constexpr uint8_t kL[16] = {148, 32, 133, 16, 194, 192, 1, 251, 1, 192, 194, 16, 133, 32, 148, 1};
  for (int round = 0; round < 16; ++round) {
    // t needs all sixteen old bytes, so it is computed before the shift drops the last one.
    uint8_t t = 0;
    for (int i = 0; i < 16; ++i) t ^= gf_mul(b[i], kL[i]);
    std::memmove(b + 1, b, 15);
    b[0] = t;
  }
}

// t[j][v]: L of the block whose byte j is pi[v] and all others zero, so
// L(S(x)) is the XOR of t[j][x_j] over the sixteen bytes (L is linear: it is
// pi[v] times L of the unit block j). c[i]: the key schedule's constants
// C_(i+1) = L(i+1).
struct Tables {
  // The SSE2 path uses aligned loads, which need addresses divisible by 16; entries are 16 bytes
  // long, so aligning the array aligns each of them.
  alignas(64) uint64_t t[16][256][2];
  uint8_t c[32][16];
  Tables() {
    for (int j = 0; j < 16; ++j) {
      uint8_t unit[16] = {};
      unit[j] = 1;
      linear(unit);
      for (int v = 0; v < 256; ++v) {
        uint8_t b[16];
        for (int i = 0; i < 16; ++i) b[i] = gf_mul(kPi[v], unit[i]);
        std::memcpy(t[j][v], b, 16);
      }
    }
    for (int i = 0; i < 32; ++i) {
      std::memset(c[i], 0, 16);
      c[i][15] = static_cast<uint8_t>(i + 1);
      linear(c[i]);
    }
  }
};

const Tables& tables() {
  // A function-local static is initialised once even with several threads, and the object is never
  // deleted, so ciphers used during program exit still find it.
  static const Tables* t = new Tables;
  return *t;
}

// memcpy permits unaligned input. The value has the machine's byte order, and ls takes the lowest
// bits as byte 0, so this needs a little-endian host.
inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// One round's L(S(x)) on a block held as two little-endian halves.
inline void ls(const Tables& tb, uint64_t& lo, uint64_t& hi) {
#if defined(__SSE2__)
  // Byte j of lo selects from t[j] and byte j of hi from t[8 + j]; block byte 9, for instance, is
  // (hi >> 8) & 255 and goes to t[9].
  __m128i acc = _mm_load_si128(reinterpret_cast<const __m128i*>(tb.t[0][lo & 255]));
  for (int j = 1; j < 8; ++j)
    acc = _mm_xor_si128(acc, _mm_load_si128(reinterpret_cast<const __m128i*>(tb.t[j][(lo >> (8 * j)) & 255])));
  for (int j = 0; j < 8; ++j)
    acc = _mm_xor_si128(acc, _mm_load_si128(reinterpret_cast<const __m128i*>(tb.t[8 + j][(hi >> (8 * j)) & 255])));
  lo = static_cast<uint64_t>(_mm_cvtsi128_si64(acc));
  hi = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
#else
  uint64_t rl = 0, rh = 0;
  for (int j = 0; j < 8; ++j) {
    const uint64_t* e = tb.t[j][(lo >> (8 * j)) & 255];
    rl ^= e[0];
    rh ^= e[1];
  }
  for (int j = 0; j < 8; ++j) {
    const uint64_t* e = tb.t[8 + j][(hi >> (8 * j)) & 255];
    rl ^= e[0];
    rh ^= e[1];
  }
  lo = rl;
  hi = rh;
#endif
}

// N blocks through the rounds side by side, so their lookups overlap.
template <int N>
inline void encrypt_n(const Tables& tb, const uint64_t (*keys)[2], const uint8_t* in, uint8_t* out) {
  // All N blocks are loaded before the first is stored, so in and out may be the same buffer.
  uint64_t lo[N], hi[N];
  for (int b = 0; b < N; ++b) {
    lo[b] = load64(in + 16 * b) ^ keys[0][0];
    hi[b] = load64(in + 16 * b + 8) ^ keys[0][1];
  }
  for (int r = 1; r < 10; ++r)
    for (int b = 0; b < N; ++b) {
      ls(tb, lo[b], hi[b]);
      lo[b] ^= keys[r][0];
      hi[b] ^= keys[r][1];
    }
  for (int b = 0; b < N; ++b) {
    store64(out + 16 * b, lo[b]);
    store64(out + 16 * b + 8, hi[b]);
  }
}

}  // namespace

Kuznyechik::Kuznyechik(const std::array<uint8_t, 32>& key) {
  const Tables& tb = tables();
  uint64_t a1[2] = {load64(key.data()), load64(key.data() + 8)};
  uint64_t a0[2] = {load64(key.data() + 16), load64(key.data() + 24)};
  std::memcpy(keys_[0], a1, 16);
  std::memcpy(keys_[1], a0, 16);
  for (int i = 1; i <= 32; ++i) {
    const uint8_t* c = tb.c[i - 1];
    // One Feistel step: the new a1 is L(S(a1 ^ C)) ^ a0 and the old a1 moves to a0, so a0 must be
    // used before it is overwritten.
    uint64_t lo = a1[0] ^ load64(c), hi = a1[1] ^ load64(c + 8);
    ls(tb, lo, hi);
    lo ^= a0[0];
    hi ^= a0[1];
    a0[0] = a1[0];
    a0[1] = a1[1];
    a1[0] = lo;
    a1[1] = hi;
    if (i % 8 == 0) {
      // Every eight steps give two more round keys: i = 8 fills keys_[2] and keys_[3], i = 32
      // fills keys_[8] and keys_[9].
      std::memcpy(keys_[i / 4], a1, 16);
      std::memcpy(keys_[i / 4 + 1], a0, 16);
    }
  }
  OPENSSL_cleanse(a1, sizeof a1);
  OPENSSL_cleanse(a0, sizeof a0);
}

Kuznyechik::~Kuznyechik() { OPENSSL_cleanse(keys_, sizeof keys_); }

void Kuznyechik::encrypt(const uint8_t in[16], uint8_t out[16]) const { encrypt_n<1>(tables(), keys_, in, out); }

void Kuznyechik::encrypt_blocks(const uint8_t* in, uint8_t* out, size_t n) const {
  const Tables& tb = tables();
  for (; n >= 4; n -= 4, in += 64, out += 64) encrypt_n<4>(tb, keys_, in, out);
  for (; n > 0; --n, in += 16, out += 16) encrypt_n<1>(tb, keys_, in, out);
}

KuznyechikCfbStream::KuznyechikCfbStream(const std::array<uint8_t, 32>& key, const std::array<uint8_t, 16>& iv)
    : cipher_(key) {
  reset(iv);
}

KuznyechikCfbStream::~KuznyechikCfbStream() {
  OPENSSL_cleanse(reg_, sizeof reg_);
  OPENSSL_cleanse(ks_, sizeof ks_);
}

void KuznyechikCfbStream::reset(const std::array<uint8_t, 16>& iv) {
  std::memcpy(reg_, iv.data(), 16);
  std::memset(ks_, 0, sizeof ks_);
  // Position 0 means that no keystream is left over, so the next byte runs the cipher on the
  // register first.
  pos_ = 0;
}

void KuznyechikCfbStream::encrypt(uint8_t* data, size_t len) {
  // Finish the block in progress.
  for (; pos_ != 0 && len > 0; --len, ++data) {
    *data ^= ks_[pos_];
    reg_[pos_] = *data;
    pos_ = (pos_ + 1) & 15;
  }
  // Whole blocks: each keystream block is the cipher of the previous
  // ciphertext block, so they go one at a time.
  for (; len >= 16; len -= 16, data += 16) {
    cipher_.encrypt(reg_, ks_);
    for (int i = 0; i < 16; ++i) reg_[i] = data[i] ^= ks_[i];
  }
  // If bytes remain, pos_ is 0 and there are fewer than 16, so it ends between 1 and 15. After 20
  // bytes from a fresh start it is 4, and the next call goes on with ks_[4].
  if (len > 0) {
    cipher_.encrypt(reg_, ks_);
    for (; len > 0; --len, ++data) {
      *data ^= ks_[pos_];
      reg_[pos_] = *data;
      ++pos_;
    }
  }
}

void KuznyechikCfbStream::decrypt(uint8_t* data, size_t len) {
  for (; pos_ != 0 && len > 0; --len, ++data) {
    // The ciphertext byte is saved first because the XOR overwrites it in place and the register
    // needs it.
    const uint8_t c = *data;
    *data ^= ks_[pos_];
    reg_[pos_] = c;
    pos_ = (pos_ + 1) & 15;
  }
  // Whole blocks: the ciphertext is known, so the keystream of a run is the
  // cipher of the register and the run's own blocks but its last.
  constexpr size_t kRun = 8;
  alignas(16) uint8_t in[16 * kRun], ks[16 * kRun];
  while (len >= 16) {
    const size_t n = std::min(len / 16, kRun);
    std::memcpy(in, reg_, 16);
    std::memcpy(in + 16, data, 16 * (n - 1));
    // Must come before the XOR below, which replaces the run's last ciphertext block with
    // plaintext. Ten blocks go as a run of 8 and one of 2; for n = 1 the copy above moves nothing
    // and only the register is enciphered.
    std::memcpy(reg_, data + 16 * (n - 1), 16);
    cipher_.encrypt_blocks(in, ks, n);
    for (size_t i = 0; i < 16 * n; ++i) data[i] ^= ks[i];
    data += 16 * n;
    len -= 16 * n;
  }
  OPENSSL_cleanse(ks, sizeof ks);
  if (len > 0) {
    cipher_.encrypt(reg_, ks_);
    for (; len > 0; --len, ++data) {
      const uint8_t c = *data;
      *data ^= ks_[pos_];
      reg_[pos_] = c;
      ++pos_;
    }
  }
}

}  // namespace softcsp
