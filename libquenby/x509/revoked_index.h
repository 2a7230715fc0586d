// Indexes of a CRL's revoked entries by serial number, on the AVL tree.
//
// Serial keys are 1 to kSerialKeyMax octets. Two keys compare as if both were
// padded with zero octets to the longer length, so 01 and 01 00 are one key
// (a small serial in the element tree's native form, four little-endian
// octets, equals its minimal big-endian octets only when it is below 0x100;
// callers pass every serial in one form, the form the tree hands out).
#pragma once
#include <cstdint>

#include "core/avl_tree.h"

namespace quenby {

constexpr int kSerialKeyMax = 260;

// Orders two serial keys as described above; no length limit applies here.
int compare_serial_octets(const std::uint8_t* a, int a_length, const std::uint8_t* b, int b_length);

// Serial key to the position of its entry in the CRL.
struct SerialKey {
  const std::uint8_t* key;
  std::int32_t length;
  std::int32_t position;
};

int compare_serial_keys(const void* a, const void* b);

class SerialKeySet {
 public:
  // With copy_keys each record owns a copy of its key; without, the key
  // octets belong to the caller and must outlive the set.
  explicit SerialKeySet(bool copy_keys);
  ~SerialKeySet();
  SerialKeySet(const SerialKeySet&) = delete;
  SerialKeySet& operator=(const SerialKeySet&) = delete;

  // 0; 1 key missing or position below 0; 2 length outside 1..260; 3 no
  // memory. A key already present keeps its first position (0 all the same).
  int Insert(const std::uint8_t* key, int length, int position);
  // 0 removed; 1 key missing; 2 bad length; 3 not present.
  int Remove(const std::uint8_t* key, int length);
  // 0 with the position; 1 key missing; 2 bad length; 3 not present.
  int Find(const std::uint8_t* key, int length, int* position) const;
  // After the entry at `removed` went: every greater position falls by one.
  int Renumber(int removed);

  int Count() const { return count_; }
  const AvlNode* Root() const { return root_; }

 private:
  std::int32_t count_ = 0;
  AvlNode* root_ = nullptr;
  bool copy_keys_;
};

// One revoked entry as read from a CRL's list. The pointers refer into the
// CRL's element tree, except a small serial (the element tree's native
// 4-byte integer), which lives in `native` and travels with the record: a
// copy of the record points at its own copy of those octets.
struct RevokedRecord {
  std::int32_t serial_length = 0;
  const std::uint8_t* serial = nullptr;
  std::int32_t date_length = 0;
  const char* date = nullptr;  // not zero-terminated
  std::int32_t extensions_length = 0;
  const std::uint8_t* extensions = nullptr;  // header and contents
  std::int32_t position = 0;
  std::uint8_t native[4] = {0, 0, 0, 0};  // little-endian

  RevokedRecord() = default;
  RevokedRecord(const RevokedRecord& other) { *this = other; }
  RevokedRecord& operator=(const RevokedRecord& other);
  // Holds `value` as the serial, stored little-endian.
  void SetNativeSerial(std::uint32_t value);
};

int compare_revoked_records(const void* a, const void* b);

class RevokedRecordSet {
 public:
  RevokedRecordSet() = default;
  ~RevokedRecordSet();
  RevokedRecordSet(const RevokedRecordSet&) = delete;
  RevokedRecordSet& operator=(const RevokedRecordSet&) = delete;

  // Stores a copy: 0; 1 record missing; 3 no memory. A serial already
  // present keeps the record indexed first (0 all the same).
  int Insert(const RevokedRecord* record);
  // Inserts every record as Insert would, one after the other (the first of
  // equal serials stays); into an empty set the tree is built at once from
  // the sorted records. 0; 3 no memory (the set is then as it was).
  int InsertAll(const RevokedRecord* records, int count);
  // The stored record with that serial and its position; null when absent,
  // when the key is missing or its length is outside 1..260.
  RevokedRecord* Find(const std::uint8_t* key, int length, int* position) const;
  // Fills `out` (Count() pointers) in key order, numbering positions 0, 1, ...
  int List(RevokedRecord** out);

  int Count() const { return count_; }

 private:
  std::int32_t count_ = 0;
  AvlNode* root_ = nullptr;
};

}  // namespace quenby
