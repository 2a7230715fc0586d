/*
 * Makes and checks salted password hashes in a text form with four parts separated by "$". Both
 * directions run through derive, so the same password, salt and count give the same bytes. The
 * count and the salt are read back from the stored text, which keeps older hashes usable when the
 * default count changes.
 */
#include "foundation/password_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>
#include <vector>

#include "foundation/base64.h"

namespace {

constexpr std::string_view kScheme = "pbkdf2-sha256";
constexpr size_t kSaltSize = 16;
constexpr size_t kHashSize = 32;
// Bounds a stored count, so a damaged value cannot stall the check.
constexpr int kMaxIterations = 10000000;

bool derive(std::string_view password, std::string_view salt, int iterations, unsigned char* out, size_t n) {
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                           reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                           iterations, EVP_sha256(), static_cast<int>(n), out) == 1;
}

}  // namespace

std::string MakePasswordHash(std::string_view password, int iterations) {
  std::string salt(kSaltSize, '\0');
  unsigned char hash[kHashSize];
  // The salt must be filled before derive reads it; the || keeps that order and skips the
  // derivation when it fails.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), static_cast<int>(salt.size())) != 1 ||
      !derive(password, salt, iterations, hash, sizeof hash))
    return {};
  std::string out(kScheme);
  out += '$' + std::to_string(iterations) + '$' + Base64Encode(salt) + '$' +
         Base64Encode(std::string_view(reinterpret_cast<const char*>(hash), sizeof hash));
  // OPENSSL_cleanse is used because a plain memset before the return could be optimised away.
  OPENSSL_cleanse(hash, sizeof hash);
  return out;
}

bool CheckPasswordHash(std::string_view stored, std::string_view password) {
  std::vector<std::string_view> parts;
  size_t pos = 0;
  // Up to five parts are collected, one more than allowed, so that a surplus "$" is noticed by the
  // size check.
  while (parts.size() < 5) {
    size_t end = stored.find('$', pos);
    parts.push_back(stored.substr(pos, end == stored.npos ? stored.npos : end - pos));
    if (end == stored.npos) break;
    pos = end + 1;
  }
  if (parts.size() != 4 || parts[0] != kScheme) return false;
  int iterations = 0;
  auto [p, ec] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), iterations);
  // The number must fill its whole part: "200000x" stops early and is refused, as is a value too
  // big for an int.
  if (ec != std::errc() || p != parts[1].data() + parts[1].size() || iterations < 1 ||
      iterations > kMaxIterations)
    return false;
  std::string salt = Base64Decode(parts[2]);
  std::string want = Base64Decode(parts[3]);
  // Encoding the hash again must give the same text, so only one spelling of it is accepted.
  if (salt.empty() || want.size() != kHashSize || Base64Encode(want) != parts[3]) return false;
  unsigned char got[kHashSize];
  // The size check above guarantees that both buffers hold 32 bytes, and got is compared only
  // after derive has filled it.
  bool ok = derive(password, salt, iterations, got, sizeof got) && CRYPTO_memcmp(got, want.data(), kHashSize) == 0;
  OPENSSL_cleanse(got, sizeof got);
  return ok;
}
