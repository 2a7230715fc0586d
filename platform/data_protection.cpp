/*
 * Seals texts with AES-256-GCM under a key file kept next to the user's registry hive, and opens
 * them again. protect_text gets the key through load_key, which creates it on first use, and
 * returns kProtectedMark followed by the base64 of nonce, ciphertext and tag. unprotect_text takes
 * the same layout apart and only reads the key. The key file is the one piece of state shared
 * between calls.
 */
#include "platform/data_protection.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <vector>

#include "platform/paths.h"
#include "platform/registry.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

constexpr size_t kKeySize = 32;
// The default IV length of GCM in OpenSSL, so no call has to set it.
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// Authenticated with each text but not stored in it; changing it makes texts sealed earlier fail
// to open.
constexpr std::string_view kAad = "pelmora-protect-v1";

using Key = std::array<unsigned char, kKeySize>;

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Accepts only a regular file of exactly 32 bytes owned by the effective user; O_NOFOLLOW refuses
// a symbolic link as the last path component. The key is meaningful only when this returns true.
bool read_key(const fs::path& file, Key& key) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st{};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            st.st_size == static_cast<off_t>(kKeySize) &&
            ::read(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
  ::close(fd);
  return ok;
}

// Reads the key, or makes it: written in full under a temporary name, then
// linked to its final name, which fails when another process was first.
bool load_key(Key& key) {
  fs::path file = protection_key_file();
  if (read_key(file, key)) return true;
  if (!make_private_dirs(file.parent_path(), 0700)) return false;
  Key fresh{};
  if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1) return false;
  fs::path tmp = file;
  tmp += ".tmp." + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  bool written = ::write(fd, fresh.data(), fresh.size()) == static_cast<ssize_t>(fresh.size());
  // fsync and close stand left of && so that both run even after a failed write.
  written = ::fsync(fd) == 0 && written;
  written = ::close(fd) == 0 && written;
  // The result is not checked: when another process linked its key first, this call fails and the
  // read below picks up that key, so both processes use the same one.
  if (written) ::link(tmp.c_str(), file.c_str());
  ::unlink(tmp.c_str());
  return read_key(file, key);
}

std::string base64(const unsigned char* data, size_t n) {
  // The extra byte holds the NUL that EVP_EncodeBlock appends: 28 bytes encode to 40 characters,
  // so 41 are allocated and the resize drops the last.
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  out.resize(static_cast<size_t>(len));
  return out;
}

std::optional<std::vector<unsigned char>> unbase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::vector<unsigned char> out(text.size() / 4 * 3);
  int len = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
  if (len < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as decoded bytes: 40 characters ending in == give 30, and
  // taking off 2 leaves the real 28.
  size_t pad = (text.back() == '=') + (text[text.size() - 2] == '=');
  out.resize(static_cast<size_t>(len) - pad);
  return out;
}

}  // namespace

fs::path protection_key_file() {
  fs::path hive = Registry::hive_root(Hive::CurrentUser).lexically_normal();
  // A trailing slash leaves an empty file name, so it is dropped first: /a/hive/ becomes /a/hive
  // and the key goes to /a/hive.keys/protect.key, outside the hive itself.
  if (!hive.has_filename()) hive = hive.parent_path();
  fs::path folder = hive.parent_path() / (hive.filename().string() + ".keys");
  return folder / "protect.key";
}

bool is_protected_text(std::string_view text) { return text.starts_with(kProtectedMark); }

std::optional<std::string> protect_text(std::string_view plain) {
  Key key{};
  if (!load_key(key)) return std::nullopt;
  std::vector<unsigned char> blob(kNonceSize + plain.size() + kTagSize);
  // GCM must not repeat a nonce under one key, so each call draws a new one.
  if (RAND_bytes(blob.data(), kNonceSize) != 1) return std::nullopt;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The tag's offset comes from plain.size() because EVP_EncryptFinal_ex overwrites len.
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), blob.data()) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kAad.data()),
                              static_cast<int>(kAad.size())) == 1 &&
            EVP_EncryptUpdate(ctx.get(), blob.data() + kNonceSize, &len,
                              reinterpret_cast<const unsigned char*>(plain.data()),
                              static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.get(), blob.data() + kNonceSize + len, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                                blob.data() + kNonceSize + plain.size()) == 1;
  key.fill(0);
  if (!ok) return std::nullopt;
  return std::string(kProtectedMark) + base64(blob.data(), blob.size());
}

std::optional<std::string> unprotect_text(std::string_view sealed) {
  if (!is_protected_text(sealed)) return std::nullopt;
  auto blob = unbase64(sealed.substr(kProtectedMark.size()));
  if (!blob || blob->size() < kNonceSize + kTagSize) return std::nullopt;
  Key key{};
  // Uses read_key, not load_key: a newly made key could not open an existing text.
  if (!read_key(protection_key_file(), key)) return std::nullopt;
  const size_t n = blob->size() - kNonceSize - kTagSize;
  std::string plain(n, '\0');
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The tag must be set before EVP_DecryptFinal_ex, which compares it; until that succeeds the
  // decrypted bytes are unverified and are not returned.
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), blob->data()) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kAad.data()),
                              static_cast<int>(kAad.size())) == 1 &&
            EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len,
                              blob->data() + kNonceSize, static_cast<int>(n)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                                blob->data() + kNonceSize + n) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &len) == 1;
  key.fill(0);
  if (!ok) return std::nullopt;
  return plain;
}

}  // namespace platform
