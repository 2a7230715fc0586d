// The curve code against OpenSSL's generic EC arithmetic on the same curve,
// for scalars at the edges of the range and at random.
#include "csp/gost_curve.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/rand.h>

#include <memory>

namespace softcsp {
namespace {

struct Reference {
  BN_CTX* bn = BN_CTX_new();
  EC_GROUP* group = nullptr;
  BIGNUM* q = nullptr;
  Reference() {
    BIGNUM *p = nullptr, *a = nullptr, *b = nullptr, *gx = nullptr, *gy = nullptr;
    BN_hex2bn(&p, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFD97");
    BN_hex2bn(&a, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFD94");
    BN_hex2bn(&b, "A6");
    BN_hex2bn(&q, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF6C611070995AD10045841B09B761B893");
    BN_hex2bn(&gx, "1");
    BN_hex2bn(&gy, "8D91E471E0989CDA27DF505A453F2B7635294F2DDF23E3B122ACC99C9E9F1E14");
    group = EC_GROUP_new_curve_GFp(p, a, b, bn);
    EC_POINT* g = EC_POINT_new(group);
    EC_POINT_set_affine_coordinates(group, g, gx, gy, bn);
    EC_GROUP_set_generator(group, g, q, BN_value_one());
    EC_POINT_free(g);
    for (BIGNUM* x : {p, a, b, gx, gy}) BN_free(x);
  }
  ~Reference() {
    BN_free(q);
    EC_GROUP_free(group);
    BN_CTX_free(bn);
  }
  BIGNUM* num(const Scalar& k) const { return BN_bin2bn(k.data(), 32, nullptr); }
  // a * G + b * Q (Q null: a * G alone), as our point bytes.
  std::optional<Point> mul(const Scalar& a, const Scalar* b, const Point* pq) const {
    BIGNUM* an = num(a);
    BIGNUM* bnum = b ? num(*b) : nullptr;
    EC_POINT* qp = nullptr;
    if (pq) {
      BIGNUM* x = BN_lebin2bn(pq->data(), 32, nullptr);
      BIGNUM* y = BN_lebin2bn(pq->data() + 32, 32, nullptr);
      qp = EC_POINT_new(group);
      EC_POINT_set_affine_coordinates(group, qp, x, y, bn);
      BN_free(x);
      BN_free(y);
    }
    EC_POINT* r = EC_POINT_new(group);
    EC_POINT_mul(group, r, an, qp, bnum, bn);
    std::optional<Point> out;
    if (!EC_POINT_is_at_infinity(group, r)) {
      BIGNUM* x = BN_new();
      BIGNUM* y = BN_new();
      EC_POINT_get_affine_coordinates(group, r, x, y, bn);
      Point pt{};
      BN_bn2lebinpad(x, pt.data(), 32);
      BN_bn2lebinpad(y, pt.data() + 32, 32);
      out = pt;
      BN_free(x);
      BN_free(y);
    }
    EC_POINT_free(r);
    EC_POINT_free(qp);
    BN_free(an);
    BN_free(bnum);
    return out;
  }
};

Scalar from_hex32(const char* hex) {
  Scalar s{};
  BIGNUM* n = nullptr;
  BN_hex2bn(&n, hex);
  BN_bn2binpad(n, s.data(), 32);
  BN_free(n);
  return s;
}

Scalar random_scalar() {
  Scalar s{};
  RAND_bytes(s.data(), 32);
  return s;
}

TEST(GostCurve, FixedBaseAndDoubleMultiplicationMatchGenericArithmetic) {
  const Reference ref;
  std::vector<Scalar> scalars = {
      from_hex32("1"), from_hex32("2"), from_hex32("F"), from_hex32("10"),
      // q - 1, q - 2 and q + 1 (above the order: taken as is, so again 1 * G).
      from_hex32("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF6C611070995AD10045841B09B761B892"),
      from_hex32("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF6C611070995AD10045841B09B761B891"),
      from_hex32("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF6C611070995AD10045841B09B761B894"),
      // every window at 15, every window but one at 0
      from_hex32("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"),
      from_hex32("8000000000000000000000000000000000000000000000000000000000000000"),
  };
  for (int i = 0; i < 24; ++i) scalars.push_back(random_scalar());
  for (const Scalar& k : scalars) {
    SCOPED_TRACE(testing::PrintToString(k));
    EXPECT_EQ(curve_base_mul(k), ref.mul(k, nullptr, nullptr));
  }
  // a * G + b * Q for a point Q of unknown logarithm, and the cases that
  // meet in one point or cancel out.
  const Point q = *curve_base_mul(random_scalar());
  for (size_t i = 0; i + 1 < scalars.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(curve_double_mul(scalars[i], scalars[i + 1], q), ref.mul(scalars[i], &scalars[i + 1], &q));
  }
  const Scalar one = from_hex32("1"), minus_one = scalars[4], three = from_hex32("3"), two = from_hex32("2");
  const Point g = *curve_base_mul(one);
  EXPECT_FALSE(curve_double_mul(one, minus_one, g).has_value());  // G - G
  EXPECT_EQ(curve_double_mul(one, two, g), curve_base_mul(three));  // G + 2G
  EXPECT_EQ(curve_double_mul(one, one, g), curve_base_mul(two));    // G + G, the doubling case of addition
  EXPECT_FALSE(curve_base_mul(Scalar{}).has_value());
  EXPECT_FALSE(curve_base_mul(from_hex32("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF6C611070995AD10045841B09B761B893")).has_value());
}

}  // namespace
}  // namespace softcsp
