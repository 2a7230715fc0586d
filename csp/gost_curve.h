// Point arithmetic on the provider's one curve (TC26 256-bit parameter set
// B: p = 2^256 - 617, a = -3, b = 166, cofactor 1) with its own field code:
// complete projective formulas, a fixed-base table of multiples of the
// generator built once per process, and a constant access pattern for
// secret scalars.
#pragma once
#include <optional>

#include "csp/gost_crypto.h"

namespace softcsp {

// k * G for a big-endian scalar of any value; nullopt for the point at
// infinity (k = 0 mod q). Time and memory accesses do not depend on k.
std::optional<Point> curve_base_mul(const Scalar& k);

// a * G + b * Q for public scalars and a point on the curve (checked by the
// caller); nullopt for the point at infinity. Only the affine x is needed by
// signature checks, but the whole point is given.
std::optional<Point> curve_double_mul(const Scalar& a, const Scalar& b, const Point& q);

// The signature (s, r) of GOST R 34.10-2012 for the key d, the nonce k and
// the digest's number e (all big-endian; d and k in [1, q-1], e in
// [1, q-1]): r = x(kG) mod q, s = (r*d + k*e) mod q. Time and memory
// accesses do not depend on d or k. nullopt when r or s is 0 (take another
// nonce) or kG is the point at infinity.
std::optional<Signature> curve_sign(const Scalar& d, const Scalar& k, const Scalar& e);

}  // namespace softcsp
