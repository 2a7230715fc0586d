// The member digest of the crypto-archive container: SHA-1 whose five
// chaining words start at zero instead of the standard values, so its
// results differ from standard SHA-1. The blocks go through OpenSSL's SHA-1
// (its accelerated block function), started from those words.
#pragma once
#include <openssl/sha.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quenby {

using MemberDigestValue = std::array<uint8_t, 20>;

class MemberDigest {
 public:
  MemberDigest() { reset(); }

  // Starts again from the zero chaining words (initialise, then clear).
  void reset();
  // The routine's own steps. initialise loads the standard SHA-1 start
  // values; clear zeroes them with the rest of the state (and the last
  // digest) and turns the pump back on. Every digest of the container runs
  // both, so its chaining words start at zero.
  void initialise();
  void clear();
  // Loads the five chaining words from 20 big-endian bytes.
  void set_state(const uint8_t state[20]);
  // The digest that finish gave last; zero after clear.
  const MemberDigestValue& last() const { return last_; }
  // Set by initialise and clear, cleared by finish.
  bool active() const { return active_; }
  void update(std::span<const uint8_t> data);
  void update(const void* data, size_t size) { update({static_cast<const uint8_t*>(data), size}); }
  // Pads and gives the digest; keeps a copy, wipes the state (which leaves
  // it started again from zero) and clears the active flag.
  MemberDigestValue finish();

  // Every 64-byte block runs the message pump first, so long digests keep
  // the caller's windows serviced; this turns that off.
  void set_no_pump(bool no_pump) { no_pump_ = no_pump; }

  static MemberDigestValue of(std::span<const uint8_t> data);

 private:
  SHA_CTX ctx_;
  MemberDigestValue last_{};
  bool active_ = true;
  bool no_pump_ = false;
};

}  // namespace quenby
