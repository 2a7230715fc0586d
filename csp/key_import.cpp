/*
 * Reads a PKCS#8 GOST private key into a 32-byte big-endian scalar and writes a public key as
 * SubjectPublicKeyInfo. Reading narrows step by step: container, algorithm, curve, form of the
 * value, range. A failing step stores its reason through fail and returns nothing. OpenSSL does
 * the ASN.1 parsing, except for the inner private value, whose forms are told apart by length and
 * tag.
 */
#include "csp/key_import.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>

namespace softcsp {
namespace {

constexpr const char* kGost2012_256 = "1.2.643.7.1.1.1.1";
// Names of our curve: TC26 256-bit set B and the CryptoPro sets it equals.
constexpr const char* kCurveNames[] = {"1.2.643.7.1.2.1.1.2", "1.2.643.2.2.35.1", "1.2.643.2.2.36.0"};

std::string oid_text(const ASN1_OBJECT* obj) {
  char buf[128];
  int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
  // OBJ_obj2txt returns the full length even when it had to cut the text, so a length of 128 or
  // more counts as failure. The empty result equals none of the OIDs it is compared with.
  return n > 0 && n < static_cast<int>(sizeof buf) ? std::string(buf) : std::string();
}

bool fail(std::string* why, const char* text) {
  if (why) *why = text;
  return false;
}

// The first OID inside the algorithm parameters SEQUENCE.
std::string curve_of(int ptype, const void* pval) {
  if (ptype != V_ASN1_SEQUENCE || !pval) return {};
  const ASN1_STRING* seq = static_cast<const ASN1_STRING*>(pval);
  const unsigned char* p = ASN1_STRING_get0_data(seq);
  long len = ASN1_STRING_length(seq);
  long inner = 0;
  int tag = 0, cls = 0;
  // ASN1_get_object moves p past the SEQUENCE header, sets inner to the content length and signals
  // an error with bit 0x80. Reading the OID within inner keeps it inside the SEQUENCE.
  if (ASN1_get_object(&p, &inner, &tag, &cls, len) & 0x80 || tag != V_ASN1_SEQUENCE) return {};
  std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> oid(d2i_ASN1_OBJECT(nullptr, &p, inner),
                                                               ASN1_OBJECT_free);
  return oid ? oid_text(oid.get()) : std::string();
}

}  // namespace

std::optional<Scalar> read_gost_private_key(std::span<const uint8_t> data, std::string* why) {
  if (data.empty() || data.size() > 64 * 1024) return fail(why, "empty or oversized key file"), std::nullopt;
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> p8(nullptr, PKCS8_PRIV_KEY_INFO_free);
  // The BIO reads data in place, and the size limit above keeps the cast to int exact.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())),
                                                BIO_free);
  if (bio) p8.reset(PEM_read_bio_PKCS8_PRIV_KEY_INFO(bio.get(), nullptr, nullptr, nullptr));
  if (!p8) {
    const unsigned char* p = data.data();
    p8.reset(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(data.size())));
  }
  if (!p8) return fail(why, "not a PKCS#8 private key"), std::nullopt;
  const ASN1_OBJECT* alg = nullptr;
  const unsigned char* pk = nullptr;
  int pk_len = 0;
  const X509_ALGOR* algor = nullptr;
  // alg, pk and algor point into p8, so they are not freed here and are valid only while it lives.
  if (PKCS8_pkey_get0(&alg, &pk, &pk_len, &algor, p8.get()) != 1 || !pk)
    return fail(why, "unreadable PKCS#8 key"), std::nullopt;
  if (oid_text(alg) != kGost2012_256) return fail(why, "not a GOST R 34.10-2012 256-bit key"), std::nullopt;
  int ptype = 0;
  const void* pval = nullptr;
  X509_ALGOR_get0(nullptr, &ptype, &pval, algor);
  std::string curve = curve_of(ptype, pval);
  if (std::find(std::begin(kCurveNames), std::end(kCurveNames), curve) == std::end(kCurveNames))
    return fail(why, "the key is on another curve (use paramset TCB)"), std::nullopt;

  // The private value: 32 raw bytes little-endian, an OCTET STRING of
  // them, or an INTEGER (big-endian), as the GOST engine's versions write it.
  Scalar d{};
  if (pk_len == 32) {
    std::reverse_copy(pk, pk + 32, d.begin());
  } else if (pk_len == 34 && pk[0] == V_ASN1_OCTET_STRING && pk[1] == 32) {
    std::reverse_copy(pk + 2, pk + 34, d.begin());
  } else if (pk_len >= 3 && pk[0] == V_ASN1_INTEGER && pk[1] == pk_len - 2 && pk[1] <= 33) {
    const unsigned char* v = pk + 2;
    size_t n = pk[1];
    // DER puts a zero byte before a value whose top bit is set, so 33 bytes can hold a 32-byte
    // number. Shorter values are right-aligned: 31 bytes go to d[1] onwards and d[0] stays 0.
    if (n == 33 && v[0] == 0) ++v, --n;
    if (n > 32) return fail(why, "private value too long"), std::nullopt;
    std::copy(v, v + n, d.begin() + (32 - n));
  } else {
    return fail(why, "unknown private key form"), std::nullopt;
  }
  // The public point is thrown away; the call serves as the range check.
  if (!ec_public_from_private(d)) {
    OPENSSL_cleanse(d.data(), d.size());
    return fail(why, "private value out of range"), std::nullopt;
  }
  return d;
}

Bytes gost_spki_der(const Point& q) {
  // SEQUENCE { SEQUENCE { gost2012_256, SEQUENCE { paramSetB } }, BIT STRING { OCTET STRING q } }
  static const uint8_t prefix[] = {0x30, 0x5e, 0x30, 0x17, 0x06, 0x08, 0x2a, 0x85, 0x03, 0x07, 0x01, 0x01,
                                   0x01, 0x01, 0x30, 0x0b, 0x06, 0x09, 0x2a, 0x85, 0x03, 0x07, 0x01, 0x02,
                                   0x01, 0x01, 0x02, 0x03, 0x43, 0x00};
  // The DER lengths in the prefix are constants, so it fits only while public_blob returns exactly
  // 66 bytes.
  Bytes out(std::begin(prefix), std::end(prefix));
  Bytes blob = public_blob(q);
  out.insert(out.end(), blob.begin(), blob.end());
  return out;
}

}  // namespace softcsp
