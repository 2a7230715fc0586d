// Reading one signed attribute of a CMS SignedData (hash parameters 20, 23,
// 24 and 25): parsing only, the signature is not checked here.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "csp/gost_crypto.h"

namespace softcsp {

// Largest signed message the provider takes through hash parameter 20.
inline constexpr size_t kSignedMessageMax = 16u << 20;

// The size of the DER element that starts at `p`, read from its own header
// (definite length, at most four length octets). Null for anything else or
// a size above kSignedMessageMax. Reads at most six octets, stopping at the
// first that makes the header invalid.
std::optional<size_t> der_element_size(const uint8_t* p);

// The DER encoding (tag and length included) of a dotted OID text; null when
// the text is not digits and dots with at least two arcs.
std::optional<Bytes> encode_oid_text(std::string_view dotted);

// The content octets of the first value of the signed attribute `oid` (as
// encoded by encode_oid_text) of the first signer of a ContentInfo holding a
// SignedData. Null when the message is malformed or has no such attribute.
std::optional<Bytes> find_signed_attribute(std::span<const uint8_t> cms, std::span<const uint8_t> oid);

}  // namespace softcsp
