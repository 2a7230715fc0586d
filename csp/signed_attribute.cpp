/*
 * Walks DER by consuming elements from the front of a span, each step yielding views into the
 * caller's buffer rather than copies. The attribute search descends from the outer ContentInfo to
 * the first signer's signed attributes and copies out only the value it finds. The OID encoder
 * produces the exact byte form that this search compares against, so its output can be passed
 * straight in.
 */
#include "csp/signed_attribute.h"

#include <algorithm>
#include <vector>

namespace softcsp {
namespace {

struct Element {
  uint8_t tag = 0;
  std::span<const uint8_t> content;
  std::span<const uint8_t> whole;
};

// Reads the next element of `in` and advances it; null on any malformed or
// overlong header (DER only: one-octet tags, definite minimal lengths).
std::optional<Element> next(std::span<const uint8_t>& in) {
  if (in.size() < 2) return std::nullopt;
  const uint8_t tag = in[0];
  if ((tag & 0x1F) == 0x1F) return std::nullopt;
  size_t pos = 2;
  uint64_t len = in[1];
  if (len & 0x80) {
    const size_t count = len & 0x7F;
    // A count of 0 is the indefinite form, and more than four length octets are refused. For 82 01
    // 05 the count is 2, the length becomes 0x105 = 261 and the content starts at offset 4.
    if (count == 0 || count > 4 || in.size() < 2 + count) return std::nullopt;
    len = 0;
    for (size_t i = 0; i < count; ++i) len = (len << 8) | in[2 + i];
    pos += count;
  }
  // The checks above ensure in.size() >= pos, so the subtraction cannot wrap; the sum pos + len is
  // formed only after this bound holds.
  if (len > in.size() - pos) return std::nullopt;
  Element e{tag, in.subspan(pos, static_cast<size_t>(len)), in.first(pos + static_cast<size_t>(len))};
  in = in.subspan(pos + static_cast<size_t>(len));
  return e;
}

// A wrong tag still consumes the element, so a caller cannot try again with another tag. Optional
// fields are therefore read with next() and judged by their tag.
std::optional<Element> expect(std::span<const uint8_t>& in, uint8_t tag) {
  std::optional<Element> e = next(in);
  if (!e || e->tag != tag) return std::nullopt;
  return e;
}

const uint8_t kSignedDataOid[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};

}  // namespace

// There is no buffer length here: the caller must make sure that the header octets at `p` are
// readable.
std::optional<size_t> der_element_size(const uint8_t* p) {
  if (!p || (p[0] & 0x1F) == 0x1F) return std::nullopt;
  uint64_t len = p[1];
  size_t header = 2;
  if (len & 0x80) {
    const size_t count = len & 0x7F;
    if (count == 0 || count > 4) return std::nullopt;
    len = 0;
    for (size_t i = 0; i < count; ++i) len = (len << 8) | p[2 + i];
    header += count;
  }
  // The limit covers header and content together: with a 5-octet header the content may be at most
  // 16777211 octets.
  if (len > kSignedMessageMax - header) return std::nullopt;
  return header + static_cast<size_t>(len);
}

std::optional<Bytes> encode_oid_text(std::string_view dotted) {
  std::vector<uint64_t> arcs;
  uint64_t v = 0;
  size_t digits = 0;
  for (size_t i = 0; i <= dotted.size(); ++i) {
    // The end of the text acts as a final dot, so the last arc is stored too. An empty text, a
    // doubled dot or a trailing dot leaves no digits and fails.
    if (i == dotted.size() || dotted[i] == '.') {
      if (digits == 0) return std::nullopt;
      arcs.push_back(v);
      v = 0;
      digits = 0;
      continue;
    }
    const char c = dotted[i];
    // Eighteen digits keep an arc below 10^18, so neither this accumulation nor the later sum with
    // 80 can overflow 64 bits.
    if (c < '0' || c > '9' || ++digits > 18 || arcs.size() >= 64) return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] > 39)) return std::nullopt;
  // The first two arcs share one number: 1.2 becomes 42 (0x2A). The second arc is held to 39 under
  // roots 0 and 1 so that the sum stays unambiguous.
  std::vector<uint64_t> sub{arcs[0] * 40 + arcs[1]};
  sub.insert(sub.end(), arcs.begin() + 2, arcs.end());
  Bytes body;
  for (uint64_t a : sub) {
    // Base 128, built from the low end: 840 = 6 * 128 + 72 gives 0x48 first, then 0x86 in front,
    // with the high bit marking that more octets follow.
    Bytes enc{static_cast<uint8_t>(a & 0x7F)};
    for (a >>= 7; a; a >>= 7) enc.insert(enc.begin(), static_cast<uint8_t>(0x80 | (a & 0x7F)));
    body.insert(body.end(), enc.begin(), enc.end());
  }
  // Up to 127 the length fits the single octet written below.
  if (body.size() > 127) return std::nullopt;
  Bytes out{0x06, static_cast<uint8_t>(body.size())};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::optional<Bytes> find_signed_attribute(std::span<const uint8_t> cms, std::span<const uint8_t> oid) {
  std::span<const uint8_t> in = cms;
  std::optional<Element> info = expect(in, 0x30);
  if (!info) return std::nullopt;
  std::span<const uint8_t> body = info->content;
  std::optional<Element> type = expect(body, 0x06);
  if (!type || !std::ranges::equal(type->whole, std::span(kSignedDataOid))) return std::nullopt;
  std::optional<Element> wrapper = expect(body, 0xA0);
  if (!wrapper) return std::nullopt;
  std::span<const uint8_t> wrapped = wrapper->content;
  std::optional<Element> signed_data = expect(wrapped, 0x30);
  if (!signed_data) return std::nullopt;
  std::span<const uint8_t> sd = signed_data->content;
  // version, digestAlgorithms, encapContentInfo, then optional [0] and [1].
  if (!expect(sd, 0x02) || !expect(sd, 0x31) || !expect(sd, 0x30)) return std::nullopt;
  std::optional<Element> e = next(sd);
  while (e && (e->tag == 0xA0 || e->tag == 0xA1)) e = next(sd);
  // Once the optional fields are skipped, the next element has to be the SET of signers.
  if (!e || e->tag != 0x31) return std::nullopt;
  std::span<const uint8_t> signers = e->content;
  std::optional<Element> signer = expect(signers, 0x30);
  if (!signer) return std::nullopt;
  std::span<const uint8_t> si = signer->content;
  // version, sid (issuerAndSerialNumber or [0] subjectKeyIdentifier), digestAlgorithm.
  if (!expect(si, 0x02) || !next(si) || !expect(si, 0x30)) return std::nullopt;
  std::optional<Element> attrs = expect(si, 0xA0);
  if (!attrs) return std::nullopt;
  std::span<const uint8_t> list = attrs->content;
  while (!list.empty()) {
    std::optional<Element> attr = expect(list, 0x30);
    if (!attr) return std::nullopt;
    std::span<const uint8_t> a = attr->content;
    std::optional<Element> attr_type = expect(a, 0x06);
    if (!attr_type) return std::nullopt;
    // The comparison includes tag and length, so `oid` must be a full encoding. Attributes may
    // come in any order, but a malformed one before the match ends the search.
    if (!std::ranges::equal(attr_type->whole, oid)) continue;
    std::optional<Element> values = expect(a, 0x31);
    if (!values) return std::nullopt;
    std::span<const uint8_t> vs = values->content;
    std::optional<Element> first = next(vs);
    if (!first) return std::nullopt;
    // An empty value gives an empty result, which differs from null.
    return Bytes(first->content.begin(), first->content.end());
  }
  return std::nullopt;
}

}  // namespace softcsp
