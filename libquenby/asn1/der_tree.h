// TASN1: the library's in-memory tree of DER elements with a cursor.
//
// Nodes are addressed by paths of child indexes given as further arguments
// and ended by ASN1_PATH_END, starting at the cursor. Every change keeps the
// lengths of all ancestors correct, so encoding never recomputes sizes.
// Parsing reads DER and the BER forms the system meets (indefinite lengths,
// non-minimal lengths, constructed OCTET and BIT STRINGs) and always takes
// the length of its input; nesting is bounded by kAsn1MaxDepth.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quenby {

constexpr int ASN1_PATH_END = 0xFFFFFF;
constexpr int kAsn1MaxPath = 63;    // indexes in one path
constexpr int kAsn1MaxDepth = 128;  // nesting accepted by parse and check
constexpr int kAsn1OidMaxOctets = 128;
constexpr int kAsn1OidTextMax = 272;  // buffer for asn1_oid_to_text

struct Asn1Node {
  Asn1Node* parent = nullptr;
  std::uint8_t header[6] = {0, 0};  // tag octet and minimal definite length
  std::uint8_t header_size = 2;
  std::int64_t length = 0;          // contents length
  std::string value;                // primitive contents (zero-terminated)
  std::uint32_t native = 0;         // INTEGER read back as a native value
  std::unique_ptr<std::string> oid_text;  // dotted text, made on first read
  std::vector<std::unique_ptr<Asn1Node>> children;

  int tag() const { return header[0]; }
  bool constructed() const { return header[0] & 0x20; }
  std::int64_t encoded_size() const { return header_size + length; }
};

class TASN1 {
 public:
  explicit TASN1(int root_tag = 0x30);
  ~TASN1();
  TASN1(const TASN1&) = delete;
  TASN1& operator=(const TASN1&) = delete;

  // 0 when buf holds exactly one well-formed element of `length` bytes;
  // 10 outer size mismatch, 1 unreadable header, 2 header past the end,
  // 4 element past its parent's end (or nested deeper than kAsn1MaxDepth).
  int CheckDer(const std::uint8_t* buf, int length);
  void SetParseLimit(int limit) { parse_limit_ = limit; }
  void SetSegmented(bool on) { segmented_ = on; }
  bool Segmented() const { return segmented_; }
  // Reads one header within the parse limit; header size or 0.
  int ReadHeader(const std::uint8_t* pos, int* tag, int* length) const;
  static int WriteHeader(int tag, int length, std::uint8_t* dst);

  Asn1Node* Root() { return &root_; }
  Asn1Node* Cursor() { return cursor_; }
  // The whole tree (or the node at `path`) as DER, or empty on a bad path.
  std::vector<std::uint8_t> Encoded(std::span<const int> path = {});

 protected:
  Asn1Node root_;
  Asn1Node* cursor_;
  Asn1Node* previous_cursor_;
  int checked_length_ = 0;
  int parse_position_ = 0;
  int parse_limit_ = 0xFFFF;
  bool segmented_ = false;

  friend struct Asn1Access;
};

// Path operations (results: 0 or the codes documented in der_tree.cpp).
int asn1_add(TASN1* tree, int tag, int length, const void* value, ...);
int asn1_insert(TASN1* tree, int tag, int length, const void* value, ...);
int asn1_get(TASN1* tree, int* tag, int* count, int* length, const std::uint8_t** value, ...);
int asn1_size(TASN1* tree, int* size, ...);
int asn1_encode(TASN1* tree, std::uint8_t* buffer, ...);
int asn1_delete(TASN1* tree, int reserved, ...);
int asn1_set_tag(TASN1* tree, int tag, ...);
int asn1_goto(TASN1* tree, int mode, ...);
int asn1_parse(TASN1* tree, const std::uint8_t* buffer, int length, ...);
int asn1_attach_der(TASN1* tree, const std::uint8_t* buffer, int length, ...);

// The same with the path as a span (for code that builds paths).
int asn1_add_at(TASN1& tree, int tag, int length, const void* value, std::span<const int> path);
int asn1_insert_at(TASN1& tree, int tag, int length, const void* value, std::span<const int> path);
int asn1_get_at(TASN1& tree, int* tag, int* count, int* length, const std::uint8_t** value,
                std::span<const int> path);
int asn1_size_at(TASN1& tree, int* size, std::span<const int> path);
int asn1_encode_at(TASN1& tree, std::uint8_t* buffer, std::span<const int> path);
int asn1_delete_at(TASN1& tree, std::span<const int> path);
int asn1_set_tag_at(TASN1& tree, int tag, std::span<const int> path);
int asn1_goto_at(TASN1& tree, int mode, std::span<const int> path);
int asn1_parse_at(TASN1& tree, const std::uint8_t* buffer, int length, std::span<const int> path);
int asn1_attach_der_at(TASN1& tree, const std::uint8_t* buffer, int length, std::span<const int> path);

// Header helpers. asn1_read_header returns the header size or 0; an
// indefinite length is resolved by asn1_indefinite_length.
int asn1_read_header(const std::uint8_t* pos, int* tag, int* length, const std::uint8_t* end);
int asn1_write_header(int tag, int length, std::uint8_t* dst);
int asn1_indefinite_length(const std::uint8_t* header, const std::uint8_t* end);

// Object identifiers. asn1_oid_to_text writes into kAsn1OidTextMax bytes and
// returns the buffer (null for length 0); asn1_oid_from_text writes at most
// kAsn1OidMaxOctets octets and returns their number, 0 for a text it cannot
// encode (fewer than two arcs, an arc of 2^28 or more, a first arc above 2 or
// a second arc of 40 or more under 0 and 1, more than 64 arcs).
char* asn1_oid_to_text(const std::uint8_t* contents, int length, char* text);
int asn1_oid_from_text(const char* text, std::uint8_t* contents);
int asn1_oid_text_length(const std::uint8_t* contents, int length);

void asn1_int_to_bytes(std::uint32_t value, std::uint8_t* buffer, int* length);
void asn1_bytes_to_int(const std::uint8_t* contents, int length, std::uint32_t* value);
int asn1_unused_bits(std::uint8_t octet);

// BMPString / UniversalString contents and 16-bit characters. Each returns
// the number of characters (or octets, for the ucs2_to_ forms) written.
int bmp_to_ucs2(const std::uint8_t* contents, int length, char16_t* out);
int universal_to_ucs2(const std::uint8_t* contents, int length, char16_t* out);
int ucs2_to_bmp(const char16_t* text, int count, std::uint8_t* buffer);
int ucs2_to_universal(const char16_t* text, int count, std::uint8_t* buffer);

}  // namespace quenby
