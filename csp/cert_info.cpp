/*
 * Reads a DER certificate with OpenSSL into plain fields: key bits, validity and subject. Input
 * that does not parse, or lacks a usable key or date, gives no result at all, while a missing
 * country or organisation only leaves its part of the subject empty.
 */
#include "csp/cert_info.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstdio>
#include <ctime>
#include <memory>

#include "platform/cp1251.h"

namespace softcsp {
namespace {

bool time_text(const ASN1_TIME* t, std::string& text, int64_t& when) {
  struct tm tm {};
  // The null test comes first because ASN1_TIME_to_tm() takes null as the current time.
  if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return false;
  char buf[32];
  // tm counts years from 1900 and months from 0, so 126 and 0 print as "202601".
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  text = buf;
  // The fields are in UTC, so timegm() is used and not mktime(), which would apply the local zone.
  when = static_cast<int64_t>(timegm(&tm));
  return true;
}

// Takes the first entry of that kind; absent or not convertible gives an empty string.
std::string name_part(const X509_NAME* name, int nid) {
  int idx = X509_NAME_get_index_by_NID(name, nid, -1);
  if (idx < 0) return {};
  const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, idx));
  unsigned char* utf8 = nullptr;
  int n = ASN1_STRING_to_UTF8(&utf8, value);
  if (n < 0) return {};
  std::string out = platform::utf8_to_cp1251(std::string_view(reinterpret_cast<char*>(utf8), static_cast<size_t>(n)));
  // OpenSSL allocated this buffer; the text has been converted into out by now.
  OPENSSL_free(utf8);
  return out;
}

}  // namespace

std::optional<CertInfo> read_certificate(std::span<const uint8_t> der) {
  if (der.empty() || der.size() > (1u << 24)) return std::nullopt;
  const unsigned char* p = der.data();
  std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
  // d2i_X509() moves p past what it read, so bytes after the certificate make the input refused.
  if (!cert || p != der.data() + der.size()) return std::nullopt;
  CertInfo info;
  const unsigned char* bits = nullptr;
  int bits_len = 0;
  X509_PUBKEY* spki = X509_get_X509_PUBKEY(cert.get());
  if (!spki || X509_PUBKEY_get0_param(nullptr, &bits, &bits_len, nullptr, spki) != 1 || bits_len <= 0)
    return std::nullopt;
  // bits points into the certificate, so it is copied while cert is alive.
  info.public_key_bits.assign(bits, bits + bits_len);
  if (!time_text(X509_get0_notBefore(cert.get()), info.not_before, info.not_before_t) ||
      !time_text(X509_get0_notAfter(cert.get()), info.not_after, info.not_after_t))
    return std::nullopt;
  const X509_NAME* subject = X509_get_subject_name(cert.get());
  info.subject = "C=" + name_part(subject, NID_countryName) + ";O=" + name_part(subject, NID_organizationName);
  // A party without a common name (the network's centre) has none in its
  // subject text either, so that its own name matches it.
  if (X509_NAME_get_index_by_NID(subject, NID_commonName, -1) >= 0)
    info.subject += ";CN=" + name_part(subject, NID_commonName);
  return info;
}

}  // namespace softcsp
