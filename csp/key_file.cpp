/*
 * Turns a key record into text and back: a magic line, then one line per field with a name, a
 * space and a value. The writer emits a fixed order, while the reader accepts any order but
 * refuses a repeated name. After the last line the reader checks that the required fields came,
 * then derives the public key again from the private one to prove that the three key fields belong
 * together.
 */
#include "csp/key_file.h"

#include <openssl/crypto.h>

#include <charconv>
#include <cstdio>
#include <set>

#include "platform/csp_interface.h"

namespace softcsp {
namespace {

constexpr std::string_view kMagic = "velkor-csp-key 1";

template <size_t N>
bool hex_fixed(std::string_view text, std::array<uint8_t, N>& out) {
  // The exact length is checked before decoding, so the copy fills out completely: 64 digits for a
  // 32-byte scalar. The decoded buffer is wiped because it may hold the private key.
  if (text.size() != 2 * N) return false;
  std::optional<Bytes> b = from_hex(text);
  if (!b) return false;
  std::copy(b->begin(), b->end(), out.begin());
  OPENSSL_cleanse(b->data(), b->size());
  return true;
}

template <class T>
bool number(std::string_view text, T& out, int base) {
  if (text.empty() || text.size() > 20) return false;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  // Both tests are needed: from_chars stops at the first foreign character without an error, so
  // "12x" gives 12 with p short of the end.
  return ec == std::errc() && p == text.data() + text.size();
}

}  // namespace

std::string write_key_file(const KeyRecord& key) {
  char alg[16];
  std::snprintf(alg, sizeof alg, "%04x", key.alg);
  std::string out;
  out.reserve(512 + 2 * (key.certificate.size() + key.ca_certificate.size()));
  out += kMagic;
  out += "\nalgorithm ";
  out += alg;
  out += "\nstatus " + std::to_string(key.status);
  out += "\ncreated " + std::to_string(key.created_us);
  out += "\nprivate " + to_hex(key.priv);
  out += "\npublic " + to_hex(key.pub);
  out += "\nid " + to_hex(key.id);
  // An empty certificate still gets its name and space, because the reader refuses a line without
  // a space.
  out += "\ncertificate " + to_hex(key.certificate);
  out += "\nca-certificate " + to_hex(key.ca_certificate);
  out += "\n";
  return out;
}

std::optional<KeyRecord> read_key_file(std::string_view text) {
  if (text.size() > kMaxKeyFileSize) return std::nullopt;
  size_t eol = text.find('\n');
  if (eol == std::string_view::npos || text.substr(0, eol) != kMagic) return std::nullopt;
  text.remove_prefix(eol + 1);

  KeyRecord key;
  std::set<std::string_view> seen;
  bool have_priv = false, have_pub = false, have_id = false;
  while (!text.empty()) {
    eol = text.find('\n');
    if (eol == std::string_view::npos) return std::nullopt;  // every line ends with LF
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol + 1);
    size_t sp = line.find(' ');
    std::string_view name = line.substr(0, sp);
    std::string_view value = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
    if (sp == std::string_view::npos || !seen.insert(name).second) return std::nullopt;
    if (name == "algorithm") {
      if (!number(value, key.alg, 16) || (key.alg != CSP_ALG_GOST_SIGN && key.alg != CSP_ALG_GOST_EXCHANGE))
        return std::nullopt;
    } else if (name == "status") {
      if (!number(value, key.status, 10) || key.status > CSP_KEY_STATUS_PENDING) return std::nullopt;
    } else if (name == "created") {
      // A minus sign parses here because created_us is signed, hence the separate range test.
      if (!number(value, key.created_us, 10) || key.created_us < 0) return std::nullopt;
    } else if (name == "private") {
      if (!(have_priv = hex_fixed(value, key.priv))) return std::nullopt;
    } else if (name == "public") {
      if (!(have_pub = hex_fixed(value, key.pub))) return std::nullopt;
    } else if (name == "id") {
      if (!(have_id = hex_fixed(value, key.id))) return std::nullopt;
    } else if (name == "certificate" || name == "ca-certificate") {
      // Bounded before decoding, at two digits per byte.
      if (value.size() > 2 * kMaxCertificateSize) return std::nullopt;
      std::optional<Bytes> der = from_hex(value);
      if (!der) return std::nullopt;
      (name == "certificate" ? key.certificate : key.ca_certificate) = std::move(*der);
    } else {
      return std::nullopt;
    }
  }
  // The creation time and both certificates may be missing and then keep their defaults, zero and
  // empty.
  if (!seen.count("algorithm") || !seen.count("status") || !have_priv || !have_pub || !have_id)
    return std::nullopt;
  // The stored public key and identifier must be the private key's own.
  std::optional<Point> pub = ec_public_from_private(key.priv);
  if (!pub || *pub != key.pub || key_identifier(key.pub) != key.id) return std::nullopt;
  return key;
}

}  // namespace softcsp
