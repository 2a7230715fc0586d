// TCrl: an X.509 certificate revocation list (version 1 or 2) on the
// element tree, with a serial look-up and a builder half.
//
// Load types: 1 parses the whole list into the tree and indexes the serials
// in a SerialKeySet; 2 keeps the list as one opaque element and finds
// nothing; 3 keeps it opaque and indexes one RevokedRecord per entry in a
// RevokedRecordSet (positions in serial order); 4 keeps it opaque with a
// record array in list order, scanned linearly. Any other type parses like
// 1 and scans the tree's entries. Loading never writes to the caller's
// buffer.
//
// Serials are passed in the form the element tree hands out an INTEGER: a
// non-negative value of up to four octets (five with a leading zero) as the
// native 4-byte integer (little-endian), any other as its content octets.
//
// Results: 0 or a size on success, negative codes for failure; the positive
// codes 3 and 5 of the extension readers mean the element is absent.
// Returned pointers point into the object and stay valid until the next
// load, builder call or destruction.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "asn1/der_tree.h"
#include "x509/revoked_index.h"

namespace quenby {

enum CrlLoadType { kCrlLoadTree = 1, kCrlLoadDetached = 2, kCrlLoadIndexed = 3, kCrlLoadRecords = 4 };

// Buffers for time texts widened to four-digit years.
constexpr int kCrlTimeTextSize = 16;
// OIDs of the library's own signature algorithms, whose bits are handed out
// in stored order.
constexpr const char* kOwnSignatureOid1 = "1.3.6.1.4.1.32473.1.1.2";
constexpr const char* kOwnSignatureOid2 = "1.3.6.1.4.1.32473.1.2.2";

class TCrl {
 public:
  TCrl();
  ~TCrl();
  TCrl(const TCrl&) = delete;
  TCrl& operator=(const TCrl&) = delete;

  // 0, or -1 (no list for types 2 to 4, input not exactly one well-formed
  // element), the structure codes, -11 an entry cannot be read or indexed,
  // -20 a detached entry is not a SEQUENCE (type 4).
  int Load(int type, const std::uint8_t* der, int length);
  int LoadDer(const std::uint8_t* der, int length) { return Load(kCrlLoadTree, der, length); }
  // Checks the tree; with check_entries every entry of a list in the tree.
  int CheckStructure(bool check_entries);
  bool IsLoaded() const { return loaded_; }

  int GetSize();
  int Encode(std::uint8_t* out);
  int GetTbsSize();
  int GetTbs(std::uint8_t* out);
  int GetVersion() const { return loaded_ ? version_ : -1; }
  int GetSignatureAlgorithm(const char** oid);
  int GetIssuerSize();
  int GetIssuer(std::uint8_t* out);
  // Both buffers kCrlTimeTextSize bytes; next_update may be null.
  int GetUpdateTimes(char* this_update, char* next_update);

  bool IsRevoked(const std::uint8_t* serial, int length, int* position);
  bool IsRevokedInt(std::uint32_t serial, int* position);
  int Find(const std::uint8_t* serial, int length, int* position);
  int FindPosition(const std::uint8_t* serial, int length);
  int GetRevokedCount() const { return count_; }

  int GetEntrySerialLength(int position);
  int GetEntrySerial(int position, std::uint8_t* out);
  int GetEntrySerialRef(int position, const std::uint8_t** serial, int* length);
  int GetEntrySerialInt(int position, std::uint32_t* value);
  int GetEntrySerialInt(int position, int* value);
  // Returns `out` (kCrlTimeTextSize bytes), empty when unusable.
  char* GetEntryDate(int position, char* out);
  int GetEntryExtensionsSize(int position);
  int GetEntryExtensions(int position, std::uint8_t* out);
  int GetExtensionsSize();
  int GetExtensions(std::uint8_t* out);
  int GetSignatureValue(const std::uint8_t** bits, int* length);
  // out may be null to ask for the size.
  int CopySignatureValue(std::uint8_t* out, int* size);

  // Walks the raw layout without parsing: 0 or -1 to -11.
  static int CheckLayout(const std::uint8_t* der, int length);

  // Builder half.
  int NewCrl();
  int SetSignatureAlgorithm(const char* oid);
  int SetIssuer(const std::uint8_t* der, int length);
  int SetIssuerText(const char* text);
  int SetUpdateTimes(const char* this_update, const char* next_update);
  int AddRevoked(const std::uint8_t* serial, int length, const char* date, const std::uint8_t* extensions,
                 int extensions_length);
  int AddRevokedInt(std::uint32_t serial, const char* date, const std::uint8_t* extensions, int extensions_length);
  int RemoveRevoked(const std::uint8_t* serial, int length);
  int RemoveRevokedInt(std::uint32_t serial);
  int RemoveRevokedAt(int position);
  int SetEntryExtensions(int position, const std::uint8_t* der, int length);
  int SetExtensions(const std::uint8_t* der, int length);
  int SetSignatureValue(const std::uint8_t* bits, int length);

  TASN1& Tree() { return tree_; }

 private:
  void ClearIndexes();
  void ClearState();
  int BuildDetachedTree(const std::uint8_t* der, int length, int list_offset);
  int IndexTreeEntries();
  int ReadRecords(bool into_set);
  int EntryCheck(int position) const;
  const RevokedRecord* Record(int position) const;
  int EntrySerial(int position, const std::uint8_t** serial, int* length);
  int DropEmptyPlaceholders();
  int ReplaceAt(std::span<const int> path, const std::vector<std::uint8_t>& der);
  int KeySetAddAll();
  int RemoveEntry(int position);
  int ResolveOuterOid(const char** oid);

  TASN1 tree_;
  bool loaded_ = false;
  int version_ = 0;
  int version_absent_ = 0;
  int next_update_pos_ = 0;
  int list_pos_ = 0;
  int count_ = 0;
  int extensions_pos_ = 0;
  std::vector<std::uint8_t> reversed_signature_;
  std::unique_ptr<SerialKeySet> key_set_;
  std::unique_ptr<RevokedRecordSet> record_set_;
  std::vector<RevokedRecord*> record_pointers_;
  std::vector<RevokedRecord> records_;
  const std::uint8_t* detached_ = nullptr;
  int detached_length_ = 0;
  bool detached_flag_ = false;
};

}  // namespace quenby
