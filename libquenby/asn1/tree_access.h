// Small readers over TASN1 paths for the classes built on the tree: one
// node as asn1_get gives it, and the dotted-text comparison of OIDs.
#pragma once
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>

#include "asn1/der_tree.h"

namespace quenby::tree {

struct Elem {
  int tag = 0, count = 0, length = 0;
  const std::uint8_t* value = nullptr;
  bool ok = false;  // the path exists
};

// A literal path as a span; valid for the full expression it appears in.
inline std::span<const int> P(std::initializer_list<int> path) { return {path.begin(), path.size()}; }

inline Elem get(TASN1& t, std::initializer_list<int> path) {
  Elem e;
  e.ok = asn1_get_at(t, &e.tag, &e.count, &e.length, &e.value, P(path)) == 0;
  return e;
}

inline Elem get_at(TASN1& t, std::span<const int> path) {
  Elem e;
  e.ok = asn1_get_at(t, &e.tag, &e.count, &e.length, &e.value, path) == 0;
  return e;
}

// An OBJECT IDENTIFIER node whose dotted text equals `oid` (same length,
// same bytes).
inline bool oid_equal(const Elem& e, const char* oid) {
  if (!e.ok || e.tag != 0x06 || !e.value || !oid) return false;
  const size_t n = std::strlen(oid);
  return static_cast<size_t>(e.length) == n && std::memcmp(e.value, oid, n) == 0;
}

inline int size_of(TASN1& t, std::span<const int> path) {
  int size = 0;
  return asn1_size_at(t, &size, path) == 0 ? size : 0;
}

}  // namespace quenby::tree
