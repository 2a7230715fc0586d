/*
 * Builds search filters as encoded items, from single assertions up to nested combinations. Each
 * operation checks its arguments, encodes one item through a temporary tree or a directly written
 * header, and hands the bytes to append, which makes the node, takes ownership of it and links it
 * at the end of the list. Refused input returns null before append, so the list does not change.
 * Nodes live as long as their TFILTER, and combining copies their bytes and leaves them as they
 * were.
 */
#include "ldap/ldap_filter.h"

#include <cstring>

#include "asn1/der_tree.h"

namespace quenby {

TFILTER::~TFILTER() = default;

FilterNode* TFILTER::append(std::vector<std::uint8_t> encoding) {
  auto node = std::make_unique<FilterNode>();
  node->length = static_cast<std::int32_t>(encoding.size());
  node->storage = std::move(encoding);
  // The zero byte is not counted in length. It has to be added before bytes is set, since
  // push_back can move the buffer.
  node->storage.push_back(0);
  node->bytes = node->storage.data();
  FilterNode* raw = node.get();
  nodes_.push_back(std::move(node));
  if (tail)
    tail->next = raw;
  else
    head = raw;
  tail = raw;
  return raw;
}

// Compares addresses only and does not read through the candidate, so a node of another TFILTER is
// simply not found.
bool TFILTER::owns(const FilterNode* node) const {
  if (!node) return false;
  for (const auto& n : nodes_)
    if (n.get() == node) return true;
  return false;
}

FilterNode* TFILTER::assertion(int tag, const char* description, const void* value, int length) {
  if (!description || !value || length <= 0) return nullptr;
  TASN1 tree(tag);
  if (asn1_add(&tree, 0x04, static_cast<int>(std::strlen(description)), description, ASN1_PATH_END) ||
      asn1_add(&tree, 0x04, length, value, ASN1_PATH_END))
    return nullptr;
  return append(tree.Encoded());
}

FilterNode* TFILTER::substring(int part, const char* description, const void* value, int length) {
  if (!description || !value || length <= 0) return nullptr;
  TASN1 tree(0xA4);
  // Path 1 is the 0x30 list, the second child. SubstringAny("cn", "ab", 2) gives 04 02 cn, then 30
  // 04 81 02 ab: 4 + 6 = 10 content bytes under A4.
  if (asn1_add(&tree, 0x04, static_cast<int>(std::strlen(description)), description, ASN1_PATH_END) ||
      asn1_add(&tree, 0x30, 0, nullptr, ASN1_PATH_END) || asn1_add(&tree, part, length, value, 1, ASN1_PATH_END))
    return nullptr;
  return append(tree.Encoded());
}

FilterNode* TFILTER::combine(int tag, FilterNode* const* nodes, int count) {
  if (!nodes || count <= 0) return nullptr;
  TASN1 tree(tag);
  for (int i = 0; i < count; ++i) {
    FilterNode* n = nodes[i];
    if (!owns(n)) return nullptr;
    if (tree.CheckDer(n->bytes, n->length) != 0) return nullptr;
    // An empty child is added first, so that position i exists for the parse that fills it with
    // the node's item.
    if (asn1_add(&tree, 0x30, 0, nullptr, ASN1_PATH_END)) return nullptr;
    if (asn1_parse(&tree, n->bytes, n->length, i, ASN1_PATH_END)) return nullptr;
  }
  return append(tree.Encoded());
}

FilterNode* TFILTER::And(FilterNode* const* nodes, int count) { return combine(0xA0, nodes, count); }
FilterNode* TFILTER::Or(FilterNode* const* nodes, int count) { return combine(0xA1, nodes, count); }
FilterNode* TFILTER::Not(FilterNode* node) { return combine(0xA2, &node, 1); }

FilterNode* TFILTER::Present(const char* description) {
  if (!description) return nullptr;
  // A description of 128 bytes or more takes the long length form, so the
  // item stays DER whatever its size.
  const int len = static_cast<int>(std::strlen(description));
  // Six bytes hold the longest header: tag, length prefix and four length octets. For a name of
  // 200 bytes the header is 87 81 C8, so 206 bytes shrink to 203.
  std::vector<std::uint8_t> out(6 + static_cast<size_t>(len));
  const int h = asn1_write_header(0x87, len, out.data());
  std::memcpy(out.data() + h, description, static_cast<size_t>(len));
  out.resize(static_cast<size_t>(h + len));
  return append(std::move(out));
}

FilterNode* TFILTER::EqualityMatch(const char* d, const void* v, int n) { return assertion(0xA3, d, v, n); }
FilterNode* TFILTER::GreaterOrEqual(const char* d, const void* v, int n) { return assertion(0xA5, d, v, n); }
FilterNode* TFILTER::LessOrEqual(const char* d, const void* v, int n) { return assertion(0xA6, d, v, n); }
FilterNode* TFILTER::SubstringInitial(const char* d, const void* v, int n) { return substring(0x80, d, v, n); }
FilterNode* TFILTER::SubstringAny(const char* d, const void* v, int n) { return substring(0x81, d, v, n); }
FilterNode* TFILTER::SubstringFinal(const char* d, const void* v, int n) { return substring(0x82, d, v, n); }

// Relies on the header alone and does not check the content: 87 0B gives 2 + 11 = 13.
int filter_encoded_size(const std::uint8_t* bytes) {
  if (!bytes) return 0;
  int tag, len;
  const int h = asn1_read_header(bytes, &tag, &len, bytes + 6);
  if (!h || len < 0) return 0;
  return h + len;
}

}  // namespace quenby
