/*
 * Keeps serial numbers in AVL trees, one set mapping a serial to a position and the other holding
 * whole revoked entries, both ordered by the same zero-padding octet comparison. Each item is
 * allocated here, handed to the tree as an untyped pointer and given back through a release
 * callback; the tree's answer to an insert tells whether the new item was taken or must be
 * deleted. Lookups build a probe on the stack that only borrows the caller's octets. Positions are
 * plain data outside the ordering, so they can be rewritten while the items stay in the tree.
 */
#include "x509/revoked_index.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace quenby {

int compare_serial_octets(const std::uint8_t* a, int a_length, const std::uint8_t* b, int b_length) {
  const int m = std::max(a_length, b_length);
  // Must precede the memcmp: two empty keys may have null pointers, and a negative length would
  // turn into a huge size_t.
  if (m <= 0) return 0;
  if (a_length == b_length) return std::memcmp(a, b, static_cast<size_t>(m));
  // An empty key sorts below even the single octet 00, although padding alone would make them
  // equal.
  if (a_length <= 0) return -1;
  if (b_length <= 0) return 1;
  // The shorter key counts as padded with zeros; nothing is copied, so a key
  // of any length compares safely.
  const int common = std::min(a_length, b_length);
  if (int r = std::memcmp(a, b, static_cast<size_t>(common))) return r;
  if (a_length > b_length) {
    // Only a non-zero octet in the tail makes a difference: 01 00 02 against 01 passes over 00 and
    // returns 1 at 02.
    for (int i = common; i < a_length; ++i)
      if (a[i]) return 1;
  } else {
    for (int i = common; i < b_length; ++i)
      if (b[i]) return -1;
  }
  return 0;
}

int compare_serial_keys(const void* a, const void* b) {
  const auto* x = static_cast<const SerialKey*>(a);
  const auto* y = static_cast<const SerialKey*>(b);
  return compare_serial_octets(x->key, x->length, y->key, y->length);
}

namespace {

bool bad_length(int length) { return length < 1 || length > kSerialKeyMax; }

void release_key(void* data) { delete static_cast<SerialKey*>(data); }

// For sets that own their octets; using it on a borrowed key would free the caller's memory.
void release_key_and_copy(void* data) {
  auto* k = static_cast<SerialKey*>(data);
  delete[] k->key;
  delete k;
}

// Tree callback; returning 1 keeps the walk going. With 3 removed, position 9 becomes 8 and 2
// stays.
int lower_position(void* data, void* arg) {
  auto* k = static_cast<SerialKey*>(data);
  if (k->position > *static_cast<const int*>(arg)) --k->position;
  return 1;
}

void release_record(void* data) { delete static_cast<RevokedRecord*>(data); }

struct ListCursor {
  RevokedRecord** out;
  int next;
};

int list_record(void* data, void* arg) {
  auto* cursor = static_cast<ListCursor*>(arg);
  auto* r = static_cast<RevokedRecord*>(data);
  r->position = cursor->next;
  cursor->out[cursor->next++] = r;
  return 1;
}

}  // namespace

SerialKeySet::SerialKeySet(bool copy_keys) : copy_keys_(copy_keys) {}

SerialKeySet::~SerialKeySet() { avl_free(&root_, copy_keys_ ? release_key_and_copy : release_key); }

// The position is checked before the length, so a negative position with a bad length gives 1, not
// 2.
int SerialKeySet::Insert(const std::uint8_t* key, int length, int position) {
  if (!key || position < 0) return 1;
  if (bad_length(length)) return 2;
  auto* record = new (std::nothrow) SerialKey{key, length, position};
  if (!record) return 3;
  if (copy_keys_) {
    auto* copy = new (std::nothrow) std::uint8_t[static_cast<size_t>(length)];
    if (!copy) {
      delete record;
      return 3;
    }
    std::memcpy(copy, key, static_cast<size_t>(length));
    record->key = copy;
  }
  // The tree returns the item it holds for this key: our record if it was added, the earlier one
  // for a duplicate, null if no node could be made.
  void* stored = avl_insert(&root_, compare_serial_keys, record, nullptr);
  if (stored != record) {
    // No node (null) or the key was already there: the first entry stays.
    (copy_keys_ ? release_key_and_copy : release_key)(record);
    return stored ? 0 : 3;
  }
  ++count_;
  return 0;
}

// Leaves the other positions alone. A caller that needs Renumber has to get the position with Find
// first, since it is not reported here.
int SerialKeySet::Remove(const std::uint8_t* key, int length) {
  if (!key) return 1;
  if (bad_length(length)) return 2;
  const SerialKey probe{key, length, 0};
  if (!avl_delete(&root_, compare_serial_keys, &probe, copy_keys_ ? release_key_and_copy : release_key)) return 3;
  --count_;
  return 0;
}

int SerialKeySet::Find(const std::uint8_t* key, int length, int* position) const {
  if (!key) return 1;
  if (bad_length(length)) return 2;
  const SerialKey probe{key, length, 0};
  const auto* found = static_cast<const SerialKey*>(avl_find(root_, compare_serial_keys, &probe));
  if (!found) return 3;
  if (position) *position = found->position;
  return 0;
}

int SerialKeySet::Renumber(int removed) {
  avl_apply_inorder(root_, lower_position, &removed);
  return 0;
}

RevokedRecord& RevokedRecord::operator=(const RevokedRecord& other) {
  if (this == &other) return *this;
  serial_length = other.serial_length;
  date_length = other.date_length;
  date = other.date;
  extensions_length = other.extensions_length;
  extensions = other.extensions;
  position = other.position;
  std::memcpy(native, other.native, sizeof native);
  // A serial held in the other record's own array must be redirected to ours, or it would dangle
  // once that record is gone. The copy constructor relies on this too.
  serial = other.serial == other.native ? native : other.serial;
  return *this;
}

void RevokedRecord::SetNativeSerial(std::uint32_t value) {
  // Shifting makes the octet order independent of the host: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) native[i] = static_cast<std::uint8_t>(value >> (8 * i));
  serial = native;
  serial_length = 4;
}

int compare_revoked_records(const void* a, const void* b) {
  const auto* x = static_cast<const RevokedRecord*>(a);
  const auto* y = static_cast<const RevokedRecord*>(b);
  return compare_serial_octets(x->serial, x->serial_length, y->serial, y->serial_length);
}

RevokedRecordSet::~RevokedRecordSet() { avl_free(&root_, release_record); }

int RevokedRecordSet::Insert(const RevokedRecord* record) {
  if (!record) return 1;
  auto* copy = new (std::nothrow) RevokedRecord(*record);
  if (!copy) return 3;
  void* stored = avl_insert(&root_, compare_revoked_records, copy, nullptr);
  if (stored != copy) {
    delete copy;
    return stored ? 0 : 3;
  }
  ++count_;
  return 0;
}

int RevokedRecordSet::InsertAll(const RevokedRecord* records, int count) {
  if (count <= 0) return 0;
  // The bulk build needs an empty tree; otherwise the records go in singly and the first error
  // ends the loop.
  if (root_) {
    for (int i = 0; i < count; ++i)
      if (int r = Insert(&records[i])) return r;
    return 0;
  }
  // Sorting on the first eight octets (zero-padded, as the comparison pads)
  // keeps most comparisons off the serials themselves.
  struct Key {
    std::uint64_t prefix;
    int index;
  };
  std::vector<Key> keys;
  std::vector<void*> sorted;
  try {
    keys.resize(static_cast<size_t>(count));
    // Reserving here keeps push_back from throwing later, when the vector holds raw pointers that
    // nothing else would release.
    sorted.reserve(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    return 3;
  }
  for (int i = 0; i < count; ++i) {
    std::uint64_t prefix = 0;
    const RevokedRecord& r = records[i];
    // The first octet lands in the highest byte, so integer order matches octet order: serial 01
    // 02 gives 0x0102000000000000.
    for (int k = 0; k < 8; ++k) prefix = (prefix << 8) | (k < r.serial_length ? r.serial[k] : 0);
    keys[static_cast<size_t>(i)] = {prefix, i};
  }
  auto compare = [records](const Key& a, const Key& b) {
    return compare_revoked_records(&records[a.index], &records[b.index]);
  };
  std::sort(keys.begin(), keys.end(), [&compare](const Key& a, const Key& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    if (int c = compare(a, b)) return c < 0;
    return a.index < b.index;  // the first listed of equal serials first
  });
  auto release_all = [&sorted] {
    for (void* r : sorted) release_record(r);
  };
  for (size_t i = 0; i < keys.size(); ++i) {
    // Equal serials are neighbours after the sort, so comparing with the previous key is enough to
    // drop all but the first listed.
    if (i > 0 && keys[i].prefix == keys[i - 1].prefix && compare(keys[i], keys[i - 1]) == 0) continue;
    auto* copy = new (std::nothrow) RevokedRecord(records[keys[i].index]);
    if (!copy) {
      release_all();
      return 3;
    }
    sorted.push_back(copy);
  }
  // Until the build succeeds the copies still belong to this function, hence the release on
  // failure.
  if (!avl_build_sorted(&root_, sorted.data(), static_cast<int>(sorted.size()))) {
    release_all();
    return 3;
  }
  count_ = static_cast<std::int32_t>(sorted.size());
  return 0;
}

// The result points at the set's own record. Its serial must not be changed through it, as the
// tree is ordered by it. The position is the one copied at insertion until List renumbers.
RevokedRecord* RevokedRecordSet::Find(const std::uint8_t* key, int length, int* position) const {
  if (!key || bad_length(length)) return nullptr;
  RevokedRecord probe;
  probe.serial = key;
  probe.serial_length = length;
  auto* found = static_cast<RevokedRecord*>(avl_find(root_, compare_revoked_records, &probe));
  if (found && position) *position = found->position;
  return found;
}

// Overwrites the stored positions as well as filling the array, so a later Find reports places in
// key order. A null array skips both and still returns 1.
int RevokedRecordSet::List(RevokedRecord** out) {
  ListCursor cursor{out, 0};
  if (out) avl_apply_inorder(root_, list_record, &cursor);
  return 1;
}

}  // namespace quenby
