/*
 * Builds a CMS SignedData from the inside out: digest of the data, signed attributes, signature
 * over them, then the signer's entry and the outer wrappers. Each layer is a finished byte string
 * that the next one embeds, so nothing is patched afterwards. The signer is named by the issuer
 * and serial taken from the certificate stored with the key, and without these no message is made.
 */
#include "csp/signed_message.h"

#include <openssl/x509.h>

#include <algorithm>
#include <memory>
#include <string>

#include "csp/der_write.h"

namespace softcsp {
namespace {

using namespace der;

// IssuerAndSerialNumber of a certificate, as the certificate holds them.
std::optional<Bytes> issuer_and_serial(const Bytes& certificate) {
  if (certificate.empty()) return std::nullopt;
  // d2i_X509 advances the pointer it is given, so it gets a copy of the data pointer.
  const unsigned char* p = certificate.data();
  std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(certificate.size())),
                                                   X509_free);
  if (!cert) return std::nullopt;
  unsigned char* issuer = nullptr;
  unsigned char* serial = nullptr;
  // With a null output pointer i2d allocates the buffer itself, hence the OPENSSL_free calls
  // below. The name and serial belong to the certificate and are not freed separately.
  const int issuer_len = i2d_X509_NAME(X509_get_issuer_name(cert.get()), &issuer);
  const int serial_len = i2d_ASN1_INTEGER(X509_get0_serialNumber(cert.get()), &serial);
  std::optional<Bytes> out;
  if (issuer_len > 0 && serial_len > 0) {
    Bytes body(issuer, issuer + issuer_len);
    body.insert(body.end(), serial, serial + serial_len);
    out = tlv(0x30, body);
  }
  OPENSSL_free(issuer);
  OPENSSL_free(serial);
  return out;
}

// Writes two digits per byte, high half first: 0x3F becomes "3F".
std::string upper_hex(const Digest32& digest) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const uint8_t b : digest) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

Bytes attribute(const char* type, const Bytes& value) { return seq({oid(type), set({value})}); }

}  // namespace

std::optional<Bytes> make_signed_message(const KeyRecord& key, std::span<const uint8_t> data, std::time_t now) {
  const std::optional<Bytes> sid = issuer_and_serial(key.certificate);
  if (!sid) return std::nullopt;
  // This digest is used twice: as the messageDigest value and, in hex, as the transaction ID. The
  // same data therefore gives the same ID.
  const Digest32 digest = streebog256(data);
  const Bytes algorithm_digest = seq({oid(kOidCmsDigest), tlv(0x05, {})});
  const Bytes algorithm_signature = seq({oid(kOidCmsSignature), tlv(0x05, {})});
  std::vector<Bytes> list{attribute("1.2.840.113549.1.9.3", oid("1.2.840.113549.1.7.1")),
                          attribute("1.2.840.113549.1.9.4", tlv(0x04, Bytes(digest.begin(), digest.end()))),
                          attribute("1.2.840.113549.1.9.5", text(0x17, utc_time(now))),
                          attribute(kOidTransactionId, text(0x13, upper_hex(digest)))};
  std::sort(list.begin(), list.end());  // a DER SET OF is in the order of its encodings
  Bytes attributes;
  for (const Bytes& a : list) attributes.insert(attributes.end(), a.begin(), a.end());
  // The signature covers the attributes encoded as the SET they stand for.
  const Bytes signed_set = tlv(0x31, attributes);
  // The private key signs the digest of the encoded attributes, not the data, which is bound in
  // through messageDigest. The signer's entry carries the same bytes under tag 0xA0 instead of
  // 0x31, so both must come from `attributes` unchanged.
  const std::optional<Signature> signature = ec_sign(key.priv, streebog256(signed_set));
  if (!signature) return std::nullopt;
  const Bytes signer_info = seq({tlv(0x02, {1}), *sid, algorithm_digest, tlv(0xA0, attributes), algorithm_signature,
                                 tlv(0x04, Bytes(signature->begin(), signature->end()))});
  const Bytes content = seq({oid("1.2.840.113549.1.7.1"), tlv(0xA0, tlv(0x04, Bytes(data.begin(), data.end())))});
  // The certificate goes in as stored, since it is already a complete DER element.
  const Bytes signed_data = seq({tlv(0x02, {1}), set({algorithm_digest}), content, tlv(0xA0, key.certificate),
                                 set({signer_info})});
  return seq({oid("1.2.840.113549.1.7.2"), tlv(0xA0, signed_data)});
}

}  // namespace softcsp
