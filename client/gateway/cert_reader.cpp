#include "gateway/cert_reader.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <memory>

#include "foundation/code_pages.h"
#include "platform/clock.h"

namespace {

constexpr size_t kNamePartMax = 255;
// More revoked entries than any CRL of the network holds: bounds the loop
// over outside input.
constexpr int kMaxCrlEntries = 1'000'000;

struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
  void operator()(X509_CRL* p) const { X509_CRL_free(p); }
  void operator()(CERTIFICATEPOLICIES* p) const { CERTIFICATEPOLICIES_free(p); }
  void operator()(ASN1_ENUMERATED* p) const { ASN1_ENUMERATED_free(p); }
};

std::string string_value(const ASN1_STRING* s) {
  const auto* data = reinterpret_cast<const char*>(ASN1_STRING_get0_data(s));
  const std::string_view raw(data, static_cast<size_t>(ASN1_STRING_length(s)));
  std::string out;
  switch (ASN1_STRING_type(s)) {
    case V_ASN1_UTF8STRING:
      out = Utf8ToCodePage(raw, kCodePageClient);
      break;
    case V_ASN1_BMPSTRING: {
      // UCS-2 big-endian to UTF-8, then to the client's code page.
      std::string utf8;
      for (size_t i = 0; i + 1 < raw.size(); i += 2) {
        const unsigned c = (static_cast<unsigned char>(raw[i]) << 8) | static_cast<unsigned char>(raw[i + 1]);
        if (c < 0x80) {
          utf8 += static_cast<char>(c);
        } else if (c < 0x800) {
          utf8 += static_cast<char>(0xC0 | (c >> 6));
          utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else {
          utf8 += static_cast<char>(0xE0 | (c >> 12));
          utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
          utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
      }
      out = Utf8ToCodePage(utf8, kCodePageClient);
      break;
    }
    default:
      out.assign(raw);
  }
  if (out.size() > kNamePartMax) out.resize(kNamePartMax);
  return out;
}

CertNameParts name_parts(const X509_NAME* name) {
  CertNameParts parts;
  int last_set = -1;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
    // Only the first attribute of each relative name counts.
    const int set = X509_NAME_ENTRY_set(e);
    if (set == last_set) continue;
    last_set = set;
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(e);
    if (!value || ASN1_STRING_length(value) <= 0) continue;
    std::string text = string_value(value);
    switch (OBJ_obj2nid(X509_NAME_ENTRY_get_object(e))) {
      case NID_countryName:
        parts.C = std::move(text);
        break;
      case NID_organizationName:
        parts.O = std::move(text);
        break;
      case NID_commonName:
        parts.CN = std::move(text);
        break;
      default:
        break;
    }
  }
  return parts;
}

std::optional<int64_t> seconds_of(const ASN1_TIME* t) {
  std::tm tm{};
  if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return std::nullopt;
  return static_cast<int64_t>(timegm(&tm));
}

std::string integer_hex(const ASN1_INTEGER* serial) {
  if (!serial) return {};
  const auto* data = ASN1_STRING_get0_data(serial);
  return CrlSerialToHex({data, static_cast<size_t>(ASN1_STRING_length(serial))});
}

std::string oid_text(const ASN1_OBJECT* obj) {
  char buf[128];
  const int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
  return n > 0 && static_cast<size_t>(n) < sizeof buf ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace

std::optional<CertInfo> ReadCertificate(std::span<const uint8_t> der) {
  if (der.empty() || der.size() > static_cast<size_t>(INT32_MAX)) return std::nullopt;
  const unsigned char* p = der.data();
  std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert) return std::nullopt;
  CertInfo info;
  info.subject = name_parts(X509_get_subject_name(cert.get()));
  info.issuer = name_parts(X509_get_issuer_name(cert.get()));
  const std::optional<int64_t> nb = seconds_of(X509_get0_notBefore(cert.get()));
  const std::optional<int64_t> na = seconds_of(X509_get0_notAfter(cert.get()));
  if (!nb || !na) return std::nullopt;
  info.not_before = *nb;
  info.not_after = *na;
  info.serial_hex = integer_hex(X509_get0_serialNumber(cert.get()));
  int crit = 0;
  std::unique_ptr<CERTIFICATEPOLICIES, X509Free> pol(static_cast<CERTIFICATEPOLICIES*>(
      X509_get_ext_d2i(cert.get(), NID_certificate_policies, &crit, nullptr)));
  if (pol) {
    info.has_policies = true;
    for (int i = 0; i < sk_POLICYINFO_num(pol.get()); ++i)
      info.policies.push_back(oid_text(sk_POLICYINFO_value(pol.get(), i)->policyid));
  } else if (crit != -1) {
    info.policies_damaged = true;  // present but damaged, or given twice
  }
  return info;
}

std::optional<std::vector<CrlEntry>> ReadCrlEntries(std::span<const uint8_t> der) {
  if (der.empty() || der.size() > static_cast<size_t>(INT32_MAX)) return std::nullopt;
  const unsigned char* p = der.data();
  std::unique_ptr<X509_CRL, X509Free> crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size())));
  if (!crl) return std::nullopt;
  std::vector<CrlEntry> entries;
  STACK_OF(X509_REVOKED)* revoked = X509_CRL_get_REVOKED(crl.get());
  const int n = revoked ? sk_X509_REVOKED_num(revoked) : 0;
  if (n > kMaxCrlEntries) return std::nullopt;
  entries.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    X509_REVOKED* r = sk_X509_REVOKED_value(revoked, i);
    CrlEntry e;
    e.serial_hex = integer_hex(X509_REVOKED_get0_serialNumber(r));
    int crit = 0;
    std::unique_ptr<ASN1_ENUMERATED, X509Free> reason(
        static_cast<ASN1_ENUMERATED*>(X509_REVOKED_get_ext_d2i(r, NID_crl_reason, &crit, nullptr)));
    if (reason) {
      const long code = ASN1_ENUMERATED_get(reason.get());
      if (code < 0 || code > 255) return std::nullopt;
      e.reason = static_cast<int>(code);
    } else if (crit != -1) {
      return std::nullopt;
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

std::string HexText(std::span<const uint8_t> octets) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(octets.size() * 2);
  for (uint8_t b : octets) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

std::string CrlSerialToHex(std::span<const uint8_t> octets) {
  size_t first = 0;
  while (first < octets.size() && octets[first] == 0) ++first;
  return HexText(octets.subspan(first));
}

std::string NormalizeSerialText(std::string_view hex) {
  size_t first = 0;
  while (first + 1 < hex.size() && hex[first] == '0' && hex[first + 1] == '0') first += 2;
  std::string text(hex.substr(first));
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string LocalTimeText(int64_t t) {
  std::tm tm{};
  if (!platform::local_time(t, tm)) return {};
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d.%02d.%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}
