// Kuznyechik (GOST R 34.12-2015, 128-bit block) encryption with lookup
// tables that fold the S-box into the linear layer, and CFB over it. Blocks
// are bytes in the order the standard writes them. CFB needs only the
// forward cipher; its decryption does several independent blocks at once.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace softcsp {

class Kuznyechik {
 public:
  explicit Kuznyechik(const std::array<uint8_t, 32>& key);
  ~Kuznyechik();
  Kuznyechik(const Kuznyechik&) = delete;
  Kuznyechik& operator=(const Kuznyechik&) = delete;

  void encrypt(const uint8_t in[16], uint8_t out[16]) const;
  // out[i] = E(in[i]) for n blocks; in and out may be the same.
  void encrypt_blocks(const uint8_t* in, uint8_t* out, size_t n) const;

 private:
  alignas(16) uint64_t keys_[10][2];
};

// CFB with a 16-byte register: a stream that continues across pieces of any
// length, byte for byte as OpenSSL's "kuznyechik-cfb".
class KuznyechikCfbStream {
 public:
  KuznyechikCfbStream(const std::array<uint8_t, 32>& key, const std::array<uint8_t, 16>& iv);
  ~KuznyechikCfbStream();
  KuznyechikCfbStream(const KuznyechikCfbStream&) = delete;
  KuznyechikCfbStream& operator=(const KuznyechikCfbStream&) = delete;

  void encrypt(uint8_t* data, size_t len);
  void decrypt(uint8_t* data, size_t len);
  void reset(const std::array<uint8_t, 16>& iv);

 private:
  Kuznyechik cipher_;
  alignas(16) uint8_t reg_[16];  // last ciphertext block (the IV at first)
  alignas(16) uint8_t ks_[16];   // keystream of the block in progress
  size_t pos_ = 0;               // bytes of the block in progress done
};

}  // namespace softcsp
