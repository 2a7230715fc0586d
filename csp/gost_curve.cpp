#include "csp/gost_curve.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

namespace softcsp {
namespace {

using u64 = uint64_t;
using u128 = unsigned __int128;

constexpr u64 kC = 617;  // 2^256 = 617 (mod p)

// A field element: four little-endian 64-bit limbs, any value below 2^256
// (not necessarily below p); canonical() gives the reduced form.
struct Fe {
  u64 v[4];
};

constexpr Fe kZero{{0, 0, 0, 0}};
constexpr Fe kOne{{1, 0, 0, 0}};
constexpr Fe kB{{0xA6, 0, 0, 0}};

// r += c * 2^256 for a small c, as c * 617. A carry out of that leaves a
// value below 2^20 behind, so the last fold cannot carry.
inline void fold_carry(Fe& r, u64 c) {
  u128 acc = static_cast<u128>(c) * kC + r.v[0];
  r.v[0] = static_cast<u64>(acc);
  c = static_cast<u64>(acc >> 64);
  for (int i = 1; i < 4; ++i) {
    acc = static_cast<u128>(r.v[i]) + c;
    r.v[i] = static_cast<u64>(acc);
    c = static_cast<u64>(acc >> 64);
  }
  r.v[0] += c * kC;
}

// r = t mod p for a 512-bit t, folded twice with 2^256 = 617.
inline void reduce_wide(const u64 t[8], Fe& r) {
  u128 acc = 0;
  u64 c = 0;
  for (int i = 0; i < 4; ++i) {
    acc = static_cast<u128>(t[i + 4]) * kC + t[i] + c;
    r.v[i] = static_cast<u64>(acc);
    c = static_cast<u64>(acc >> 64);
  }
  fold_carry(r, c);
}

inline void fe_mul(Fe& r, const Fe& a, const Fe& b) {
  u64 t[8] = {};
  for (int i = 0; i < 4; ++i) {
    u64 c = 0;
    for (int j = 0; j < 4; ++j) {
      const u128 x = static_cast<u128>(a.v[i]) * b.v[j] + t[i + j] + c;
      t[i + j] = static_cast<u64>(x);
      c = static_cast<u64>(x >> 64);
    }
    t[i + 4] = c;
  }
  reduce_wide(t, r);
}

inline void fe_sqr(Fe& r, const Fe& a) {
  // Cross products once, doubled, then the squares on the diagonal.
  u64 t[8] = {};
  for (int i = 0; i < 4; ++i) {
    u64 c = 0;
    for (int j = i + 1; j < 4; ++j) {
      const u128 x = static_cast<u128>(a.v[i]) * a.v[j] + t[i + j] + c;
      t[i + j] = static_cast<u64>(x);
      c = static_cast<u64>(x >> 64);
    }
    t[i + 4] = c;
  }
  u64 top = 0;
  for (int i = 0; i < 8; ++i) {
    const u64 next = t[i] >> 63;
    t[i] = (t[i] << 1) | top;
    top = next;
  }
  u64 c = 0;
  for (int i = 0; i < 4; ++i) {
    u128 x = static_cast<u128>(a.v[i]) * a.v[i] + t[2 * i] + c;
    t[2 * i] = static_cast<u64>(x);
    x = static_cast<u128>(t[2 * i + 1]) + static_cast<u64>(x >> 64);
    t[2 * i + 1] = static_cast<u64>(x);
    c = static_cast<u64>(x >> 64);
  }
  reduce_wide(t, r);
}

inline void fe_add(Fe& r, const Fe& a, const Fe& b) {
  u128 acc = 0;
  u64 c = 0;
  for (int i = 0; i < 4; ++i) {
    acc = static_cast<u128>(a.v[i]) + b.v[i] + c;
    r.v[i] = static_cast<u64>(acc);
    c = static_cast<u64>(acc >> 64);
  }
  fold_carry(r, c);
}

inline void fe_sub(Fe& r, const Fe& a, const Fe& b) {
  u64 borrow = 0;
  for (int i = 0; i < 4; ++i) {
    const u128 x = static_cast<u128>(a.v[i]) - b.v[i] - borrow;
    r.v[i] = static_cast<u64>(x);
    borrow = static_cast<u64>(x >> 64) & 1;
  }
  // A borrow took 2^256 = 617 too many: take 617 off (once more when that
  // borrows again; the value is then far above 617).
  for (int round = 0; round < 2; ++round) {
    u64 take = borrow * kC;
    borrow = 0;
    for (int i = 0; i < 4; ++i) {
      const u128 x = static_cast<u128>(r.v[i]) - take - borrow;
      r.v[i] = static_cast<u64>(x);
      borrow = static_cast<u64>(x >> 64) & 1;
      take = 0;
    }
  }
}

// The value below p.
inline Fe canonical(const Fe& a) {
  Fe t;
  u128 acc = static_cast<u128>(a.v[0]) + kC;
  t.v[0] = static_cast<u64>(acc);
  for (int i = 1; i < 4; ++i) {
    acc = static_cast<u128>(a.v[i]) + static_cast<u64>(acc >> 64);
    t.v[i] = static_cast<u64>(acc);
  }
  // a + 617 carries exactly when a >= p, and then a - p = (a + 617) mod 2^256.
  const u64 mask = 0 - static_cast<u64>(acc >> 64);
  Fe r;
  for (int i = 0; i < 4; ++i) r.v[i] = (t.v[i] & mask) | (a.v[i] & ~mask);
  return r;
}

inline void fe_sqr_n(Fe& r, const Fe& a, int n) {
  fe_sqr(r, a);
  for (int i = 1; i < n; ++i) fe_sqr(r, r);
}

// a^(p-2); p - 2 = (2^240 - 1) * 2^16 + 0xFD95. The exponent is public, so
// the chain may branch on its bits.
Fe fe_invert(const Fe& a) {
  Fe t2, t4, t8, t16, t32, t64, t128, t, r;
  fe_sqr(t, a);
  fe_mul(t2, t, a);  // 2^2 - 1
  fe_sqr_n(t, t2, 2);
  fe_mul(t4, t, t2);
  fe_sqr_n(t, t4, 4);
  fe_mul(t8, t, t4);
  fe_sqr_n(t, t8, 8);
  fe_mul(t16, t, t8);
  fe_sqr_n(t, t16, 16);
  fe_mul(t32, t, t16);
  fe_sqr_n(t, t32, 32);
  fe_mul(t64, t, t32);
  fe_sqr_n(t, t64, 64);
  fe_mul(t128, t, t64);
  fe_sqr_n(t, t128, 64);
  fe_mul(r, t, t64);  // 2^192 - 1
  fe_sqr_n(t, r, 32);
  fe_mul(r, t, t32);  // 2^224 - 1
  fe_sqr_n(t, r, 16);
  fe_mul(r, t, t16);  // 2^240 - 1
  for (int bit = 15; bit >= 0; --bit) {
    fe_sqr(r, r);
    if ((0xFD95u >> bit) & 1) fe_mul(r, r, a);
  }
  return r;
}

Fe fe_from_le(const uint8_t* p) {
  Fe r;
  for (int i = 0; i < 4; ++i) {
    u64 w = 0;
    for (int j = 7; j >= 0; --j) w = (w << 8) | p[8 * i + j];
    r.v[i] = w;
  }
  return r;
}

void fe_to_le(const Fe& a, uint8_t* p) {
  const Fe c = canonical(a);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 8; ++j) p[8 * i + j] = static_cast<uint8_t>(c.v[i] >> (8 * j));
}

// Projective (X : Y : Z); the point at infinity is (0 : 1 : 0).
struct Jp {
  Fe x, y, z;
};

constexpr Jp kInfinity{kZero, kOne, kZero};

// Complete addition for a = -3 (Renes, Costello, Batina 2015, algorithm 4):
// right for every pair of inputs, infinity and equal points included.
void point_add(Jp& out, const Jp& p, const Jp& q) {
  Fe t0, t1, t2, t3, t4, x3, y3, z3;
  fe_mul(t0, p.x, q.x);
  fe_mul(t1, p.y, q.y);
  fe_mul(t2, p.z, q.z);
  fe_add(t3, p.x, p.y);
  fe_add(t4, q.x, q.y);
  fe_mul(t3, t3, t4);
  fe_add(t4, t0, t1);
  fe_sub(t3, t3, t4);
  fe_add(t4, p.y, p.z);
  fe_add(x3, q.y, q.z);
  fe_mul(t4, t4, x3);
  fe_add(x3, t1, t2);
  fe_sub(t4, t4, x3);
  fe_add(x3, p.x, p.z);
  fe_add(y3, q.x, q.z);
  fe_mul(x3, x3, y3);
  fe_add(y3, t0, t2);
  fe_sub(y3, x3, y3);
  fe_mul(z3, kB, t2);
  fe_sub(x3, y3, z3);
  fe_add(z3, x3, x3);
  fe_add(x3, x3, z3);
  fe_sub(z3, t1, x3);
  fe_add(x3, t1, x3);
  fe_mul(y3, kB, y3);
  fe_add(t1, t2, t2);
  fe_add(t2, t1, t2);
  fe_sub(y3, y3, t2);
  fe_sub(y3, y3, t0);
  fe_add(t1, y3, y3);
  fe_add(y3, t1, y3);
  fe_add(t1, t0, t0);
  fe_add(t0, t1, t0);
  fe_sub(t0, t0, t2);
  fe_mul(t1, t4, y3);
  fe_mul(t2, t0, y3);
  fe_mul(y3, x3, z3);
  fe_add(y3, y3, t2);
  fe_mul(x3, t3, x3);
  fe_sub(x3, x3, t1);
  fe_mul(z3, t4, z3);
  fe_mul(t1, t3, t0);
  fe_add(z3, z3, t1);
  out = {x3, y3, z3};
}

// Complete doubling for a = -3 (the same paper, algorithm 6).
void point_double(Jp& out, const Jp& p) {
  Fe t0, t1, t2, t3, x3, y3, z3;
  fe_sqr(t0, p.x);
  fe_sqr(t1, p.y);
  fe_sqr(t2, p.z);
  fe_mul(t3, p.x, p.y);
  fe_add(t3, t3, t3);
  fe_mul(z3, p.x, p.z);
  fe_add(z3, z3, z3);
  fe_mul(y3, kB, t2);
  fe_sub(y3, y3, z3);
  fe_add(x3, y3, y3);
  fe_add(y3, x3, y3);
  fe_sub(x3, t1, y3);
  fe_add(y3, t1, y3);
  fe_mul(y3, x3, y3);
  fe_mul(x3, x3, t3);
  fe_add(t3, t2, t2);
  fe_add(t2, t2, t3);
  fe_mul(z3, kB, z3);
  fe_sub(z3, z3, t2);
  fe_sub(z3, z3, t0);
  fe_add(t3, z3, z3);
  fe_add(z3, z3, t3);
  fe_add(t3, t0, t0);
  fe_add(t0, t3, t0);
  fe_sub(t0, t0, t2);
  fe_mul(t0, t0, z3);
  fe_add(y3, y3, t0);
  fe_mul(t0, p.y, p.z);
  fe_add(t0, t0, t0);
  fe_mul(z3, t0, z3);
  fe_sub(x3, x3, z3);
  fe_mul(z3, t0, t1);
  fe_add(z3, z3, z3);
  fe_add(z3, z3, z3);
  out = {x3, y3, z3};
}

std::optional<Point> to_affine(const Jp& p) {
  const Fe z = canonical(p.z);
  if ((z.v[0] | z.v[1] | z.v[2] | z.v[3]) == 0) return std::nullopt;
  const Fe zi = fe_invert(z);
  Fe x, y;
  fe_mul(x, p.x, zi);
  fe_mul(y, p.y, zi);
  Point out{};
  fe_to_le(x, out.data());
  fe_to_le(y, out.data() + 32);
  return out;
}

// Constant-time choice: out = entry `index` of `table` (n entries), every
// entry read.
void select(Jp& out, const Jp* table, unsigned n, unsigned index) {
  out = Jp{};
  for (unsigned j = 0; j < n; ++j) {
    const u64 diff = static_cast<u64>(j ^ index);
    const u64 mask = 0 - ((diff - 1) >> 63);  // all ones when j == index
    const u64* src = reinterpret_cast<const u64*>(&table[j]);
    u64* dst = reinterpret_cast<u64*>(&out);
    for (unsigned w = 0; w < sizeof(Jp) / sizeof(u64); ++w) dst[w] |= src[w] & mask;
  }
}

// Nibble i (0 = least significant) of a big-endian scalar.
inline unsigned nibble(const Scalar& k, unsigned i) {
  const uint8_t byte = k[31 - i / 2];
  return (i & 1) ? byte >> 4 : byte & 15;
}

constexpr unsigned kWindows = 64;  // 4-bit windows of a 256-bit scalar

// Table of the generator: entry [i][j] = j * 16^i * G with Z = 1 (entry 0
// is infinity), 96 KiB, built once.
struct BaseTable {
  Jp t[kWindows][16];
};

const BaseTable& base_table() {
  static std::once_flag once;
  static std::unique_ptr<BaseTable> table;
  std::call_once(once, [] {
    auto tb = std::make_unique<BaseTable>();
    uint8_t gx[32] = {1};
    // y of the generator, little-endian.
    static constexpr uint8_t kGyBe[32] = {0x8D, 0x91, 0xE4, 0x71, 0xE0, 0x98, 0x9C, 0xDA, 0x27, 0xDF, 0x50,
                                          0x5A, 0x45, 0x3F, 0x2B, 0x76, 0x35, 0x29, 0x4F, 0x2D, 0xDF, 0x23,
                                          0xE3, 0xB1, 0x22, 0xAC, 0xC9, 0x9C, 0x9E, 0x9F, 0x1E, 0x14};
    uint8_t gy[32];
    for (int i = 0; i < 32; ++i) gy[i] = kGyBe[31 - i];
    Jp base{fe_from_le(gx), fe_from_le(gy), kOne};  // 16^i * G
    for (unsigned i = 0; i < kWindows; ++i) {
      Jp* row = tb->t[i];
      row[0] = kInfinity;
      row[1] = base;
      for (unsigned j = 2; j < 16; ++j) point_add(row[j], row[j - 1], base);
      for (unsigned j = 1; j < 16; ++j) {
        const Fe zi = fe_invert(canonical(row[j].z));
        fe_mul(row[j].x, row[j].x, zi);
        fe_mul(row[j].y, row[j].y, zi);
        row[j].x = canonical(row[j].x);
        row[j].y = canonical(row[j].y);
        row[j].z = kOne;
      }
      point_double(base, row[8]);  // 16 * 16^i * G
    }
    table = std::move(tb);
  });
  return *table;
}

// k * G as a projective point: one table entry per window, chosen without
// branching on k.
Jp base_mul(const Scalar& k) {
  const BaseTable& tb = base_table();
  Jp acc = kInfinity, entry;
  for (unsigned i = 0; i < kWindows; ++i) {
    select(entry, tb.t[i], 16, nibble(k, i));
    point_add(acc, acc, entry);
  }
  return acc;
}

// ---- numbers modulo the group order q = 2^256 - kQc ----

constexpr u64 kQ[4] = {0x45841B09B761B893ull, 0x6C611070995AD100ull, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull};
constexpr u64 kQc[2] = {0xBA7BE4F6489E476Dull, 0x939EEF8F66A52EFFull};  // 2^256 - q, 128 bits

void limbs_from_be(const uint8_t* p, u64 out[4]) {
  for (int i = 0; i < 4; ++i) {
    u64 v = 0;
    for (int j = 0; j < 8; ++j) v = v << 8 | p[(3 - i) * 8 + j];
    out[i] = v;
  }
}
void limbs_to_be(const u64 v[4], uint8_t* p) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 8; ++j) p[(3 - i) * 8 + j] = static_cast<uint8_t>(v[i] >> (56 - 8 * j));
}

// r = a mod q for a < 2^256 + q: one subtraction, kept or dropped by a mask.
void sub_q_if_needed(u64 r[4], const u64 a[4], u64 carry_in) {
  u64 t[4], borrow = 0;
  for (int i = 0; i < 4; ++i) {
    const u128 x = static_cast<u128>(a[i]) - kQ[i] - borrow;
    t[i] = static_cast<u64>(x);
    borrow = static_cast<u64>(x >> 64) & 1;
  }
  // Keep a - q when a >= q: no borrow, or a carry above 2^256.
  const u64 keep = 0 - ((borrow ^ 1) | carry_in);
  for (int i = 0; i < 4; ++i) r[i] = (t[i] & keep) | (a[i] & ~keep);
}

// r = a * b mod q, in time and memory accesses independent of the values:
// the 512-bit product folded with 2^256 = kQc (mod q) a fixed number of
// times, then one masked subtraction.
void mul_mod_q(u64 r[4], const u64 a[4], const u64 b[4]) {
  u64 x[8] = {};
  for (int i = 0; i < 4; ++i) {
    u64 c = 0;
    for (int j = 0; j < 4; ++j) {
      const u128 t = static_cast<u128>(a[i]) * b[j] + x[i + j] + c;
      x[i + j] = static_cast<u64>(t);
      c = static_cast<u64>(t >> 64);
    }
    x[i + 4] = c;
  }
  // Each fold: x = low 256 bits + (the bits above) * kQc. The part above
  // 2^256 shrinks by about 128 bits a fold (385, 258, 131, 4, 1, 0 bits).
  for (int fold = 0; fold < 6; ++fold) {
    u64 hi[6] = {};
    for (int i = 0; i < 4; ++i) {
      u64 c = 0;
      for (int j = 0; j < 2; ++j) {
        const u128 t = static_cast<u128>(x[4 + i]) * kQc[j] + hi[i + j] + c;
        hi[i + j] = static_cast<u64>(t);
        c = static_cast<u64>(t >> 64);
      }
      hi[i + 2] = c;
    }
    u64 c = 0;
    for (int i = 0; i < 8; ++i) {
      const u128 t = static_cast<u128>(i < 4 ? x[i] : 0) + (i < 6 ? hi[i] : 0) + c;
      x[i] = static_cast<u64>(t);
      c = static_cast<u64>(t >> 64);
    }
  }
  sub_q_if_needed(r, x, 0);
}

// r = a + b mod q for a, b < q.
void add_mod_q(u64 r[4], const u64 a[4], const u64 b[4]) {
  u64 t[4], c = 0;
  for (int i = 0; i < 4; ++i) {
    const u128 x = static_cast<u128>(a[i]) + b[i] + c;
    t[i] = static_cast<u64>(x);
    c = static_cast<u64>(x >> 64);
  }
  sub_q_if_needed(r, t, c);
}

}  // namespace

std::optional<Point> curve_base_mul(const Scalar& k) {
  Jp p = base_mul(k);
  return to_affine(p);
}

std::optional<Point> curve_double_mul(const Scalar& a, const Scalar& b, const Point& q) {
  // Public inputs: a plain 4-bit window over b for Q, the table for G.
  Jp multiples[16];
  multiples[0] = kInfinity;
  multiples[1] = {fe_from_le(q.data()), fe_from_le(q.data() + 32), kOne};
  for (unsigned j = 2; j < 16; ++j) point_add(multiples[j], multiples[j - 1], multiples[1]);
  Jp acc = kInfinity;
  for (unsigned i = kWindows; i-- > 0;) {
    for (int d = 0; d < 4; ++d) point_double(acc, acc);
    if (unsigned digit = nibble(b, i)) point_add(acc, acc, multiples[digit]);
  }
  const Jp ag = base_mul(a);
  point_add(acc, acc, ag);
  return to_affine(acc);
}

std::optional<Signature> curve_sign(const Scalar& d, const Scalar& k, const Scalar& e) {
  const std::optional<Point> c = curve_base_mul(k);
  if (!c) return std::nullopt;
  u64 x[4], r[4], dl[4], kl[4], el[4], rd[4], ke[4], sl[4];
  for (int i = 0; i < 4; ++i) {
    u64 v = 0;
    for (int j = 7; j >= 0; --j) v = v << 8 | (*c)[static_cast<size_t>(i * 8 + j)];
    x[i] = v;
  }
  sub_q_if_needed(r, x, 0);  // x < p < 2q
  limbs_from_be(d.data(), dl);
  limbs_from_be(k.data(), kl);
  limbs_from_be(e.data(), el);
  mul_mod_q(rd, r, dl);
  mul_mod_q(ke, kl, el);
  add_mod_q(sl, rd, ke);
  Signature sig{};
  limbs_to_be(sl, sig.data());
  limbs_to_be(r, sig.data() + 32);
  const bool zero = ((r[0] | r[1] | r[2] | r[3]) == 0) || ((sl[0] | sl[1] | sl[2] | sl[3]) == 0);
  for (u64* w : {dl, kl, rd, ke}) std::memset(w, 0, sizeof(u64) * 4);
  if (zero) return std::nullopt;
  return sig;
}

}  // namespace softcsp
