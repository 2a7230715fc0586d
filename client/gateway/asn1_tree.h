// TASN1: the client's own tree of DER elements, used for every structure the
// client builds itself (certificate requests and their parts, single values).
//
// Each element keeps its encoded header beside its value, and every change
// corrects the stored lengths of all ancestors at once, so sizes are a
// header read and encoding is a copy walk. Elements are reached from the
// root by paths of child indexes ended by ASN1_PATH_END (at most 63).
// Parsing always takes the length of its input and never reads beyond it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

inline constexpr int ASN1_PATH_END = 0xFFFFFF;
inline constexpr int kAsn1MaxPath = 63;           // indexes in one path
inline constexpr int kAsn1MaxDepth = 128;         // nesting accepted by parse and check
inline constexpr int kAsn1OidMaxOctets = 256;     // output room of asn1_text_to_oid
inline constexpr int kAsn1OidTextSize = 257;      // output room of asn1_oid_to_text
inline constexpr std::int64_t kAsn1MaxLength = 0x7FFFFFFF;

// Result codes of the tree operations.
enum Asn1Code : int {
  kAsn1Ok = 0,
  kAsn1NotConstructed = 1,  // also: header unreadable
  kAsn1ParseChild = 2,
  kAsn1ParseSubtree = 3,
  kAsn1Overrun = 4,          // children run past their parent (or too deep)
  kAsn1OuterLength = 10,     // outer element's size differs from the buffer
  kAsn1NoValue = 19,
  kAsn1BadPath = 20,
  kAsn1EmptyRetag = 21,
  kAsn1BadOid = 22,          // an OID text this builder cannot encode
};

class Asn1Element {
 public:
  Asn1Element() = default;
  ~Asn1Element() = default;
  Asn1Element(const Asn1Element&) = delete;
  Asn1Element& operator=(const Asn1Element&) = delete;

  int Tag() const { return header_[0]; }
  bool Constructed() const { return (header_[0] & 0x20) != 0; }
  std::int64_t Length() const { return length_; }
  int HeaderSize() const { return header_size_; }
  std::int64_t Size() const { return header_size_ + length_; }
  int Count() const { return count_; }
  Asn1Element* Child(int index) const { return children()[index].get(); }
  Asn1Element* Parent() const { return parent_; }
  const std::uint8_t* Content() const { return heap_value_ ? heap_value_.get() : inline_value_; }

 private:
  friend class TASN1;
  friend struct Asn1Edit;
  friend class Asn1Parser;

  using Slot = std::unique_ptr<Asn1Element>;
  Slot* children() const { return heap_children_ ? heap_children_.get() : const_cast<Slot*>(inline_children_); }
  void SetHeader(int tag, std::int64_t length);
  void SetContent(const std::uint8_t* data, std::int64_t length);
  void AppendChild(std::unique_ptr<Asn1Element> child);
  std::unique_ptr<Asn1Element> RemoveChild(int index);
  void FreeChildren();
  void ClearCache() { oid_text_.reset(); }

  static constexpr int kInlineValue = 37;
  static constexpr int kInlineChildren = 8;

  Asn1Element* parent_ = nullptr;
  std::uint8_t header_[6] = {0, 0, 0, 0, 0, 0};
  int header_size_ = 2;
  std::int64_t length_ = 0;
  // Primitive content: inside the element up to kInlineValue octets,
  // otherwise length + 5 octets on the heap (room for a native INTEGER).
  std::uint8_t inline_value_[kInlineValue + 1] = {};
  std::unique_ptr<std::uint8_t[]> heap_value_;
  std::uint32_t native_ = 0;  // INTEGER read back as a native value
  std::unique_ptr<std::string> oid_text_;
  // Children, owned: an inline array of 8 entries, then a heap array of
  // 2 × capacity + 2 entries. An empty entry always follows the last child.
  Slot inline_children_[kInlineChildren];
  std::unique_ptr<Slot[]> heap_children_;
  int count_ = 0;
  int capacity_ = kInlineChildren;
};

class TASN1 {
 public:
  explicit TASN1(int rootTag);
  ~TASN1();
  TASN1(const TASN1&) = delete;
  TASN1& operator=(const TASN1&) = delete;

  // Checks that buf holds exactly one well-formed element of `length`
  // octets: 0; 10 the outer size differs; 1 an unreadable header; 2 a
  // header past the end; 4 children past their parent's end or nested
  // deeper than kAsn1MaxDepth. Sets the read limit to the length.
  int CheckDer(const std::uint8_t* buf, int length);

  // Loads DER that passes CheckDer (else -1) and `check` (else its code)
  // in place of the whole tree; 0 when loaded.
  int LoadChecked(const std::uint8_t* der, int length, int (*check)(const std::uint8_t*, int));
  // The whole tree's DER size, and its encoding into that many octets.
  int WholeSize() { return static_cast<int>(root_.Size()); }
  int EncodeWhole(std::uint8_t* buffer) { return Encode(buffer, {}); }
  // The index of the last child of the root whose OID at the path `below`
  // (relative to the child) is `oid`; -1 when none.
  int LastChildWithOid(const char* oid, std::span<const int> below);

  Asn1Element* Root() { return &root_; }
  // The element at a path, or null (a bad path).
  Asn1Element* Find(std::span<const int> path);
  // The whole tree, or the element at a path, as DER (empty on a bad path).
  std::vector<std::uint8_t> Encoded(std::span<const int> path = {});

  // Path forms of the operations (the variadic functions below forward).
  int Add(int tag, int length, const void* value, std::span<const int> path);
  int Get(int* tag, int* count, int* length, const void** value, std::span<const int> path);
  int Size(int* size, std::span<const int> path);
  int Encode(std::uint8_t* buffer, std::span<const int> path);
  int Delete(std::span<const int> path);
  int SetTag(int tag, std::span<const int> path);
  int Parse(const std::uint8_t* der, int length, std::span<const int> path);
  int AttachDer(const std::uint8_t* der, int length, std::span<const int> path);

 private:
  Asn1Element root_;
  Asn1Element* start_ = &root_;  // paths start here (always the root)
  std::int64_t total_length_ = 0;
  std::int64_t position_ = 0;
  std::int64_t read_limit_ = 65535;
};

// Path operations; the path follows as int arguments ended by ASN1_PATH_END.
int asn1_add(TASN1* tree, int tag, int length, const void* value, ...);
int asn1_get(TASN1* tree, int* tag, int* count, int* length, const void** value, ...);
int asn1_size(TASN1* tree, int* size, ...);
int asn1_encode(TASN1* tree, std::uint8_t* buffer, ...);
int asn1_delete(TASN1* tree, ...);
int asn1_set_tag(TASN1* tree, int tag, ...);
int asn1_parse(TASN1* tree, const std::uint8_t* der, int length, ...);
int asn1_attach_der(TASN1* tree, const std::uint8_t* der, int length, ...);

// Tag octet and minimal DER length into dst (6 octets); the header size.
int asn1_write_header(int tag, std::int64_t length, std::uint8_t* dst);

// Dotted text to content octets (room kAsn1OidMaxOctets): their number, or
// 0 for a text this builder cannot encode (fewer than two arcs, a first arc
// above 2, a second arc of 40 or more under 0 and 1, an arc of 2^28 or
// more, more than 64 arcs, anything but digits and dots).
int asn1_text_to_oid(const char* text, std::uint8_t* out);
// Content octets to dotted text (room kAsn1OidTextSize); returns text.
const char* asn1_oid_to_text(const std::uint8_t* octets, int count, char* text);

// Each UTF-16 code unit as two octets, high octet first (BMPString content).
std::vector<std::uint8_t> ToBigEndianUtf16(std::u16string_view text);
