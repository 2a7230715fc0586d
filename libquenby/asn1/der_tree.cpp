// Result codes of the tree:
//   1  the node that would receive a child is primitive (add, insert, attach);
//      a header cannot be read (check, parse, attach)
//   2  a header runs past the checked length (check); a header inside the top
//      element cannot be read (parse); a nested element failed (attach)
//   3  an element nested in the top element failed (parse)
//   4  an element runs past its parent's end, or nests too deep (check)
//   10 the outer element's size differs from the buffer length (check)
//   19 a null value with a non-zero length, or an OID text that cannot be
//      encoded (add, insert)
//   20 a path index out of range (21 for asn1_goto mode 1)
#include "asn1/der_tree.h"

#include <cstdarg>
#include <cstring>
#include <limits>

namespace quenby {

// Holds an ASN.1 element as a tree of nodes, each with its header ready to write, and parses,
// edits and encodes it. Every change of size is passed up to the root by carry, so encoding only
// copies headers and contents. Parsing drops end-of-contents octets and joins split strings, so
// indefinite lengths come out definite unless segmented output is on. Paths are child indexes
// counted from the cursor, which is moved to the root when its node goes. The variadic calls
// gather their path and hand over to the _at functions, which do the work.
struct Asn1Access {
  static Asn1Node*& cursor(TASN1& t) { return t.cursor_; }
  static Asn1Node*& previous(TASN1& t) { return t.previous_cursor_; }
  static int& parse_position(TASN1& t) { return t.parse_position_; }
  static bool segmented(const TASN1& t) { return t.segmented_; }
};

namespace {

using Path = std::span<const int>;

// Collects a variadic path; false when it has more than kAsn1MaxPath indexes.
struct VaPath {
  // Only the first n entries are set.
  int idx[kAsn1MaxPath];
  int n = 0;
  bool ok = true;
  Path span() const { return Path(idx, n); }
};

// A macro because va_start must stand in the variadic function itself. The argument list must end
// with ASN1_PATH_END; without it the loop reads on until the array is full.
#define COLLECT_PATH(last, out)                   \
  do {                                            \
    va_list ap;                                   \
    va_start(ap, last);                           \
    for (;;) {                                    \
      int v = va_arg(ap, int);                    \
      if (v == ASN1_PATH_END) break;              \
      if ((out).n == kAsn1MaxPath) {              \
        (out).ok = false;                         \
        break;                                    \
      }                                           \
      (out).idx[(out).n++] = v;                   \
    }                                             \
    va_end(ap);                                   \
  } while (0)

// The tag is kept in header[0] and handed back in, so only the length octets change. header_size
// may change with them, and the caller has to carry that difference to the parent.
void rewrite_header(Asn1Node* n) {
  n->header_size = static_cast<std::uint8_t>(
      asn1_write_header(n->header[0], static_cast<int>(std::min<std::int64_t>(n->length, 0xFFFFFFFFll)), n->header));
}

// Adds `delta` to the node's length and carries the change up to the root,
// including the growth or shrinking of every rewritten header.
void carry(Asn1Node* n, std::int64_t delta) {
  // A parent grows by more than its child did when a header grows too: a length of 127 plus a new
  // child of 3 octets is 130, the header goes from 2 to 3 octets, and 4 are carried on.
  while (n && delta) {
    const int old = n->header_size;
    n->length += delta;
    rewrite_header(n);
    delta += n->header_size - old;
    n = n->parent;
  }
}

// An empty path gives the start node itself. Null means an index out of range, which includes any
// index below a node without children; the caller chooses the code to return.
Asn1Node* resolve(Asn1Node* start, Path path, int bad) {
  (void)bad;
  Asn1Node* n = start;
  for (int i : path) {
    if (i < 0 || static_cast<size_t>(i) >= n->children.size()) return nullptr;
    n = n->children[i].get();
  }
  return n;
}

// A node counts as within itself, and a null node is within nothing.
bool is_within(const Asn1Node* node, const Asn1Node* ancestor) {
  for (const Asn1Node* p = node; p; p = p->parent)
    if (p == ancestor) return true;
  return false;
}

// Keeps the cursors off nodes that are about to go.
void protect_cursors(TASN1& t, const Asn1Node* going, bool keep_going_itself) {
  // The previous cursor needs the same care, since asn1_goto can go back to it.
  for (Asn1Node** c : {&Asn1Access::cursor(t), &Asn1Access::previous(t)}) {
    // A node that is only emptied stays in the tree, so a cursor on it remains valid.
    if (*c == going && keep_going_itself) continue;
    if (is_within(*c, going)) *c = t.Root();
  }
}

// Empties a node in place: children and contents go, the length becomes 0.
void empty_node(TASN1& t, Asn1Node* n) {
  protect_cursors(t, n, true);
  // Taken before clearing, because the parent must lose the header's shrinking as well: 200
  // content octets make 203 in all, the empty node 2, so -201 is carried.
  const std::int64_t old = n->encoded_size();
  n->children.clear();
  n->value.clear();
  n->oid_text.reset();
  n->length = 0;
  rewrite_header(n);
  carry(n->parent, n->encoded_size() - old);
}

// Adds a node at the end and carries its full size upwards. The contents are copied, so the
// caller's buffer may go afterwards.
Asn1Node* append_child(Asn1Node* parent, int tag, const std::uint8_t* contents, std::int64_t len) {
  auto node = std::make_unique<Asn1Node>();
  node->parent = parent;
  node->header[0] = static_cast<std::uint8_t>(tag);
  // A constructed node starts at length 0 even if its encoded length is known: its children add
  // their own sizes as they are appended, and counting both would double it.
  if (!(tag & 0x20) && len > 0) {
    node->value.assign(reinterpret_cast<const char*>(contents), static_cast<size_t>(len));
    node->length = len;
  }
  rewrite_header(node.get());
  Asn1Node* raw = node.get();
  parent->children.push_back(std::move(node));
  carry(parent, raw->encoded_size());
  return raw;
}

// Contents of a new primitive node built by a caller (not the parser).
int builder_contents(int tag, int length, const void* value, std::string& out) {
  const auto* v = static_cast<const std::uint8_t*>(value);
  // Outside the universal class the tag number says nothing of the content type, so the octets go
  // in unconverted.
  if (tag & 0xC0) {
    out.assign(reinterpret_cast<const char*>(v), v ? static_cast<size_t>(length) : 0);
    return 0;
  }
  switch (tag) {
    case 0x02:
      // Exactly 4 octets are taken as a native unsigned number and written in the shortest form:
      // 200 becomes 00 C8. Other lengths are taken as ready content octets. The copy through
      // memcpy allows an unaligned value.
      if (length == 4) {
        std::uint32_t native;
        std::memcpy(&native, v, 4);
        std::uint8_t buf[5];
        int n;
        asn1_int_to_bytes(native, buf, &n);
        out.assign(reinterpret_cast<const char*>(buf), n);
        return 0;
      }
      break;
    case 0x03: {
      // Up to 4 octets are taken as flags, whose trailing zero bits are unused: A0 gives the
      // contents 05 A0. Longer strings count as whole octets, with 0 unused.
      std::uint8_t unused = (length >= 1 && length <= 4) ? static_cast<std::uint8_t>(asn1_unused_bits(v[length - 1])) : 0;
      out.assign(1, static_cast<char>(unused));
      if (length > 0) out.append(reinterpret_cast<const char*>(v), length);
      return 0;
    }
    case 0x06: {
      out.clear();
      if (!v) return 0;
      std::uint8_t buf[kAsn1OidMaxOctets];
      // The value is read as dotted text up to its terminating zero; the length argument plays no
      // part here.
      int n = asn1_oid_from_text(reinterpret_cast<const char*>(v), buf);
      if (n == 0) return 19;
      out.assign(reinterpret_cast<const char*>(buf), n);
      return 0;
    }
    default:
      break;
  }
  out.assign(reinterpret_cast<const char*>(v), v ? static_cast<size_t>(length) : 0);
  return 0;
}

// Common to add and insert. Adding takes the path as that of the parent; inserting takes it as
// that of the node the new one goes in front of.
int add_impl(TASN1& t, int tag, int length, const void* value, Path path, bool insert) {
  if (!value && length != 0) return 19;
  if (length < 0) return 19;
  Asn1Node* target = resolve(Asn1Access::cursor(t), path, 20);
  if (!target) return 20;
  int position = -1;
  if (insert) {
    // The root has no parent to receive a sibling. As the path must name an existing node,
    // inserting cannot append at the end.
    if (path.empty() || !target->parent) return 20;
    position = path.back();
    target = target->parent;
  }
  if (!target->constructed()) return 1;
  // The contents are prepared before the tree is touched, so a refused OID text changes nothing.
  std::string contents;
  if (!(tag & 0x20)) {
    if (int r = builder_contents(tag, length, value, contents)) return r;
  }
  append_child(target, tag, reinterpret_cast<const std::uint8_t*>(contents.data()),
               static_cast<std::int64_t>(contents.size()));
  // Lengths do not depend on the order of children, so the node can be appended first and then
  // moved into place without another carry.
  if (insert) {
    auto& ch = target->children;
    auto node = std::move(ch.back());
    ch.pop_back();
    ch.insert(ch.begin() + position, std::move(node));
  }
  return 0;
}

// Reads a header; on failure tells whether the tag octet was there but the
// length octets ran past the end.
int read_header_ex(const std::uint8_t* pos, const std::uint8_t* end, int* tag, int* length, bool* truncated) {
  *tag = 0;
  *length = 0;
  *truncated = false;
  // No octet at all is not "truncated": check_walk turns the two cases into different codes.
  if (!pos || pos >= end) return 0;
  *tag = pos[0];
  if (end - pos < 2) {
    *truncated = true;
    return 0;
  }
  const int first = pos[1];
  if (first < 0x80) {
    *length = first;
    return 2;
  }
  const int n = first & 0x7F;
  // At most four length octets are read, and the value must also fit an int, as checked below.
  if (n > 4) return 0;
  // The length found for 80 covers the contents and the closing two zero octets, so header plus
  // length is the whole element, as with definite lengths.
  if (n == 0) {
    *length = asn1_indefinite_length(pos, end);
    return 2;
  }
  if (end - pos < 2 + n) {
    *truncated = true;
    return 0;
  }
  std::uint64_t len = 0;
  for (int i = 0; i < n; ++i) len = (len << 8) | pos[2 + i];
  if (len > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return 0;
  *length = static_cast<int>(len);
  return 2 + n;
}

// Follows only tags and lengths and builds nothing. pos is shared by the whole recursion and ends
// just past the element.
int check_walk(const std::uint8_t* buf, std::int64_t checked, std::int64_t& pos, int depth) {
  if (depth > kAsn1MaxDepth) return 4;
  if (pos >= checked) return 1;
  int tag, len;
  bool truncated;
  int h = read_header_ex(buf + pos, buf + checked, &tag, &len, &truncated);
  if (!h) return truncated ? 2 : 1;
  pos += h;
  if (!(tag & 0x20)) {
    // May step past the end of the parent; the parent sees that when its loop stops with pos
    // beyond its own end and gives 4.
    pos += len;
    return 0;
  }
  const std::int64_t end = pos + len;
  while (pos < end)
    if (int r = check_walk(buf, checked, pos, depth + 1)) return r;
  return pos > end ? 4 : 0;
}

// One position for the whole recursion. size is the end of the input, not of the current parent;
// each level checks its own end after its children.
struct Reader {
  const std::uint8_t* buf;
  std::int64_t size;
  std::int64_t pos = 0;
};

// One element at the reader's position into `parent`: 0, 1 (no header, or
// it runs past the input) or 2 (a nested element failed).
int parse_element(Reader& r, Asn1Node* parent, int depth, Asn1Node** made = nullptr) {
  if (depth > kAsn1MaxDepth) return 1;
  int tag, len;
  bool truncated;
  const int h = read_header_ex(r.buf + r.pos, r.buf + r.size, &tag, &len, &truncated);
  if (!h) return 1;
  // They close an indefinite length, which the tree does not keep, so they are stepped over
  // without making a node.
  if (tag == 0 && len == 0) {  // end-of-contents octets
    r.pos += 2;
    return 0;
  }
  // Compared in 64 bits, so that a length near the int limit cannot overflow when the header size
  // is added.
  if (h + static_cast<std::int64_t>(len) > r.size - r.pos) return 1;
  Asn1Node* node = append_child(parent, tag, r.buf + r.pos + h, len);
  // Set before the children are read, so that a caller can take the node out again when one of
  // them fails.
  if (made) *made = node;
  r.pos += h;
  if (!(tag & 0x20)) {
    r.pos += len;
    return 0;
  }
  const std::int64_t end = r.pos + len;
  while (r.pos < end)
    if (parse_element(r, node, depth + 1)) return 2;
  // The last child may have ended beyond this element though still inside the input.
  return r.pos > end ? 2 : 0;
}

// Makes a constructed OCTET STRING or BIT STRING primitive. Three octet segments of 1000 with
// 4-octet headers have a length of 3012; joined it is 3000, so -12 is carried to the parent.
void merge_string(Asn1Node* n) {
  const bool octet = n->tag() == 0x24;
  const int seg_tag = octet ? 0x04 : 0x03;
  const std::int64_t old = n->encoded_size();
  std::string merged;
  if (n->length != 0 && !n->children.empty()) {
    for (const auto& c : n->children)
      if (c->tag() != seg_tag) return;  // a foreign segment: left as it is
    if (octet) {
      for (const auto& c : n->children) merged += c->value;
    } else {
      // Only the last segment with contents carries the unused-bits octet.
      int last = -1;
      for (int i = static_cast<int>(n->children.size()) - 1; i >= 0 && last < 0; --i)
        if (!n->children[i]->value.empty()) last = i;
      if (last >= 0) {
        const std::string& tail = n->children[last]->value;
        merged += tail[0];
        for (int i = 0; i < last; ++i) merged += n->children[i]->value;
        merged.append(tail, 1);
      }
    }
  }
  n->children.clear();
  n->header[0] = static_cast<std::uint8_t>(seg_tag);
  n->value = std::move(merged);
  n->length = static_cast<std::int64_t>(n->value.size());
  rewrite_header(n);
  carry(n->parent, n->encoded_size() - old);
}

void normalise(TASN1& t, Asn1Node* n) {
  if (!n->constructed()) return;
  // Children first: an inner constructed string must already be primitive, or merge_string would
  // take it for a foreign segment.
  for (auto& c : n->children) normalise(t, c.get());
  if (n->tag() == 0x24 || n->tag() == 0x23) {
    // The segments are about to be deleted, so a cursor on one of them has to leave.
    protect_cursors(t, n, true);
    merge_string(n);
  }
}

// Parse steps shared by asn1_parse and re-tagging: the node is emptied and
// receives the element at the start of the buffer.
int parse_into_node(TASN1& t, Asn1Node* node, const std::uint8_t* buf, int length) {
  // The old contents go before the new header is read, so the buffer must not point into this
  // node, and after a failure they are gone.
  empty_node(t, node);
  int tag, len;
  bool truncated;
  const int h = read_header_ex(buf, buf + length, &tag, &len, &truncated);
  // Octets after the element are allowed and left unread; only an element longer than the buffer
  // is refused.
  if (!h || h + static_cast<std::int64_t>(len) > length) return 1;
  const std::int64_t old = node->encoded_size();
  node->header[0] = static_cast<std::uint8_t>(tag);
  if (!(tag & 0x20)) {
    node->value.assign(reinterpret_cast<const char*>(buf + h), len);
    node->length = len;
    rewrite_header(node);
    carry(node->parent, node->encoded_size() - old);
    return 0;
  }
  rewrite_header(node);
  carry(node->parent, node->encoded_size() - old);
  // The reader's end is that of this element, so no child can take octets that follow it.
  Reader r{buf, h + static_cast<std::int64_t>(len), h};
  int depth = 0;
  // Depth counts from the root, not from this node, so the nesting limit holds for the whole tree.
  for (const Asn1Node* p = node->parent; p; p = p->parent) ++depth;
  while (r.pos < r.size) {
    int ctag, clen;
    // Read once ahead only to tell an unreadable child header (2) from a failure further in (3).
    if (!read_header_ex(r.buf + r.pos, r.buf + r.size, &ctag, &clen, &truncated)) return 2;
    if (parse_element(r, node, depth + 1)) return 3;
  }
  return r.pos > r.size ? 3 : 0;
}

// Must count exactly what encode_segmented writes, since callers size their buffer by it.
std::int64_t segmented_size(const Asn1Node* n) {
  if (n->constructed()) {
    if (n->children.empty()) return n->encoded_size();
    // Two octets for the tag and 80, two for the closing zeros.
    std::int64_t s = 4;
    for (const auto& c : n->children) s += segmented_size(c.get());
    return s;
  }
  std::uint8_t hdr[6];
  if (n->tag() == 0x04 && n->length > 1000) {
    const std::int64_t rem = n->length % 1000;
    // A full segment is 04 82 03 E8 and 1000 octets, 1004 in all. A string of 2500 gives 4 + 2 *
    // 1004 + 4 + 500 = 2516.
    return 4 + (n->length / 1000) * 1004 + (rem ? asn1_write_header(0x04, static_cast<int>(rem), hdr) + rem : 0);
  }
  if (n->tag() == 0x03 && n->length > 1000) {
    const std::int64_t data = n->length - 1;
    const std::int64_t rem = data % 1000;
    return 4 + (data / 1000) * 1004 + asn1_write_header(0x03, static_cast<int>(rem + 1), hdr) + rem + 1;
  }
  return n->encoded_size();
}

// Returns the place just past what it wrote, where the next sibling goes. The buffer must have
// room for the node's encoded_size().
std::uint8_t* encode_der(const Asn1Node* n, std::uint8_t* out) {
  std::memcpy(out, n->header, n->header_size);
  out += n->header_size;
  if (!n->constructed()) {
    std::memcpy(out, n->value.data(), n->value.size());
    return out + n->value.size();
  }
  for (const auto& c : n->children) out = encode_der(c.get(), out);
  return out;
}

std::uint8_t* encode_segmented(const Asn1Node* n, std::uint8_t* out) {
  if (n->constructed()) {
    // An empty constructed node keeps its two-octet definite form, as segmented_size counts it.
    if (n->children.empty()) return encode_der(n, out);
    *out++ = n->header[0];
    *out++ = 0x80;
    for (const auto& c : n->children) out = encode_segmented(c.get(), out);
    *out++ = 0;
    *out++ = 0;
    return out;
  }
  const auto* v = reinterpret_cast<const std::uint8_t*>(n->value.data());
  // Writes one primitive segment and moves out past it; out is captured by reference so that
  // successive segments follow each other.
  auto segment = [&out](int tag, const std::uint8_t* prefix, int prefix_len, const std::uint8_t* data, std::int64_t len) {
    out += asn1_write_header(tag, static_cast<int>(len + prefix_len), out);
    if (prefix_len) *out++ = *prefix;
    std::memcpy(out, data, static_cast<size_t>(len));
    out += len;
  };
  if (n->tag() == 0x04 && n->length > 1000) {
    *out++ = 0x24;
    *out++ = 0x80;
    std::int64_t i = 0;
    for (; i + 1000 <= n->length; i += 1000) segment(0x04, nullptr, 0, v + i, 1000);
    // The remainder is written only when there is one, so 3000 octets make three segments and no
    // empty fourth.
    if (i < n->length) segment(0x04, nullptr, 0, v + i, n->length - i);
    *out++ = 0;
    *out++ = 0;
    return out;
  }
  if (n->tag() == 0x03 && n->length > 1000) {
    *out++ = 0x23;
    *out++ = 0x80;
    const std::int64_t data = n->length - 1;
    std::int64_t i = 0;
    for (; i + 1000 <= data; i += 1000) segment(0x03, nullptr, 0, v + 1 + i, 1000);
    segment(0x03, v, 1, v + 1 + i, data - i);
    *out++ = 0;
    *out++ = 0;
    return out;
  }
  return encode_der(n, out);
}

}  // namespace

// Both cursors start at the root, so paths count from there until the first asn1_goto. A
// constructed root starts out empty, as 30 00 for tag 30.
TASN1::TASN1(int root_tag) : cursor_(&root_), previous_cursor_(&root_) {
  root_.header[0] = static_cast<std::uint8_t>(root_tag);
  rewrite_header(&root_);
}

TASN1::~TASN1() = default;

// Checks the framing only, without changing the tree; contents are not looked at.
int TASN1::CheckDer(const std::uint8_t* buf, int length) {
  parse_limit_ = length;
  parse_position_ = 0;
  if (!buf || length <= 0) return 10;
  int tag, len;
  bool truncated;
  const int h = read_header_ex(buf, buf + length, &tag, &len, &truncated);
  // The outer element must fill the buffer exactly, unlike in asn1_parse, which allows octets
  // after it. A missing end of an indefinite length fails here as well, because the length then
  // reaches past the buffer.
  if (!h || h + static_cast<std::int64_t>(len) != length) return 10;
  checked_length_ = length;
  std::int64_t pos = 0;
  const int r = check_walk(buf, length, pos, 0);
  parse_position_ = 0;
  return r;
}

int TASN1::ReadHeader(const std::uint8_t* pos, int* tag, int* length) const {
  const int room = parse_limit_ - parse_position_;
  int t, l;
  const int h = asn1_read_header(pos, &t, &l, pos + (room > 0 ? room : 15));
  if (tag) *tag = t;
  if (length) *length = l;
  return h;
}

int TASN1::WriteHeader(int tag, int length, std::uint8_t* dst) { return asn1_write_header(tag, length, dst); }

// The path counts from the cursor, not from the root. An empty result means that the path was not
// found, since any element has at least a header.
std::vector<std::uint8_t> TASN1::Encoded(std::span<const int> path) {
  int size = 0;
  if (asn1_size_at(*this, &size, path) != 0) return {};
  std::vector<std::uint8_t> out(static_cast<size_t>(size));
  asn1_encode_at(*this, out.data(), path);
  return out;
}

int asn1_add_at(TASN1& t, int tag, int length, const void* value, Path path) {
  return add_impl(t, tag, length, value, path, false);
}

int asn1_insert_at(TASN1& t, int tag, int length, const void* value, Path path) {
  if (!value && length != 0) return 19;
  return add_impl(t, tag, length, value, path, true);
}

// Gives the value in the form a caller works with, not always as encoded. The pointer leads into
// the node or its cached forms, so it must not be used after the node is changed or deleted.
int asn1_get_at(TASN1& t, int* tag, int* count, int* length, const std::uint8_t** value, Path path) {
  Asn1Node* n = resolve(t.Cursor(), path, 20);
  if (!n) return 20;
  const int tg = n->tag();
  int cnt = 0;
  std::int64_t len = n->length;
  const std::uint8_t* val = nullptr;
  const auto* data = reinterpret_cast<const std::uint8_t*>(n->value.c_str());
  if (n->constructed()) {
    cnt = static_cast<int>(n->children.size());
  } else if (tg & 0xC0) {
    val = len ? data : nullptr;
  } else if (tg == 0x02 && len > 0 && ((len <= 4 && data[0] < 0x80) || (len == 5 && data[0] == 0))) {
    // Non-negative numbers that fit 32 bits come as a native value with length 4: 00 C8 gives 200.
    // The five-octet case is a leading zero before a number with its top bit set. Negative and
    // longer numbers come as raw content octets.
    asn1_bytes_to_int(data, static_cast<int>(len), &n->native);
    val = reinterpret_cast<const std::uint8_t*>(&n->native);
    len = 4;
  } else if (tg == 0x03) {
    if (len > 0) {
      // The octet with the count of unused bits is left out of both the pointer and the length.
      val = data + 1;
      len -= 1;
    }
  } else if (tg == 0x06) {
    if (len == 0) {
      val = reinterpret_cast<const std::uint8_t*>("");
    } else {
      // The text is kept in the node, so the pointer handed out outlives this call; a repeated get
      // uses the same text. The length returned is that of the text.
      if (!n->oid_text) {
        char text[kAsn1OidTextMax];
        asn1_oid_to_text(data, static_cast<int>(len), text);
        n->oid_text = std::make_unique<std::string>(text);
      }
      val = reinterpret_cast<const std::uint8_t*>(n->oid_text->c_str());
      len = static_cast<std::int64_t>(n->oid_text->size());
    }
  } else {
    val = len ? data : nullptr;
  }
  if (tag) *tag = tg;
  if (count) *count = cnt;
  if (length) *length = static_cast<int>(len);
  if (value) *value = val;
  return 0;
}

// Depends on the segmented setting, as asn1_encode_at does, so the setting must not change between
// sizing and encoding.
int asn1_size_at(TASN1& t, int* size, Path path) {
  Asn1Node* n = resolve(t.Cursor(), path, 20);
  if (!n) return 20;
  if (size) *size = static_cast<int>(Asn1Access::segmented(t) ? segmented_size(n) : n->encoded_size());
  return 0;
}

int asn1_encode_at(TASN1& t, std::uint8_t* buffer, Path path) {
  Asn1Node* n = resolve(t.Cursor(), path, 20);
  if (!n) return 20;
  if (buffer) Asn1Access::segmented(t) ? encode_segmented(n, buffer) : encode_der(n, buffer);
  return 0;
}

// Removes a node with everything below it. The root belongs to the tree object and can only be
// emptied.
int asn1_delete_at(TASN1& t, Path path) {
  Asn1Node* n = resolve(t.Cursor(), path, 20);
  if (!n) return 20;
  Asn1Node* parent = n->parent;
  if (!parent) {
    empty_node(t, n);
    return 0;
  }
  // Done while the node still exists, because the test climbs from the cursor through parent
  // pointers.
  protect_cursors(t, n, false);
  auto& ch = parent->children;
  size_t pos = 0;
  if (!path.empty()) {
    // The last index of a path is the node's place in its parent; with an empty path the node is
    // the cursor, whose place has to be searched for.
    pos = static_cast<size_t>(path.back());
  } else {
    while (ch[pos].get() != n) ++pos;
  }
  // The size can only be read before the erase, which destroys the node.
  const std::int64_t size = n->encoded_size();
  ch.erase(ch.begin() + static_cast<std::ptrdiff_t>(pos));
  carry(parent, -size);
  return 0;
}

int asn1_set_tag_at(TASN1& t, int tag, Path path) {
  Asn1Node* n = resolve(t.Cursor(), path, 20);
  if (!n) return 20;
  // With the constructed bit unchanged the contents keep their meaning and the tag is one octet
  // either way, so no length changes.
  if (((tag ^ n->tag()) & 0x20) == 0) {
    n->header[0] = static_cast<std::uint8_t>(tag);
    return 0;
  }
  // The constructed bit changes: the encoding under the new tag is read back.
  std::vector<std::uint8_t> bytes(static_cast<size_t>(n->encoded_size()));
  // Encoded into a separate buffer, because parse_into_node empties the node before it reads.
  encode_der(n, bytes.data());
  bytes[0] = static_cast<std::uint8_t>(tag);
  parse_into_node(t, n, bytes.data(), static_cast<int>(bytes.size()));
  return 0;
}

// A path that is not found leaves both cursors as they were.
int asn1_goto_at(TASN1& t, int mode, Path path) {
  Asn1Node*& cursor = Asn1Access::cursor(t);
  Asn1Node*& previous = Asn1Access::previous(t);
  Asn1Node* target;
  switch (mode) {
    case 0:
      target = resolve(t.Root(), path, 20);
      if (!target) return 20;
      break;
    case 1:
      target = resolve(cursor, path, 21);
      if (!target) return 21;
      break;
    case 2: {
      // Goes up one level unless the path is a single number, and stops at the root.
      int levels = path.size() == 1 ? path[0] : 1;
      target = cursor;
      while (levels-- > 0 && target->parent) target = target->parent;
      break;
    }
    default:
      // Any other mode swaps the cursor with the previous one, so two such calls in a row end
      // where they began.
      target = previous;
      break;
  }
  previous = cursor;
  cursor = target;
  return 0;
}

// Replaces the node, tag included, with the first element of the buffer. On failure the node stays
// in the tree but empty.
int asn1_parse_at(TASN1& t, const std::uint8_t* buffer, int length, Path path) {
  Asn1Node* n = resolve(t.Cursor(), path, 20);
  if (!n) return 20;
  Asn1Access::parse_position(t) = 0;
  if (!buffer || length <= 0) {
    empty_node(t, n);
    return 1;
  }
  int r = parse_into_node(t, n, buffer, length);
  if (r == 0) {
    // Only after the whole element is read are split strings joined, so the nodes then hold the
    // definite form.
    normalise(t, n);
  } else {
    empty_node(t, n);
  }
  Asn1Access::parse_position(t) = 0;
  return r;
}

// Unlike asn1_parse it keeps what the node holds and adds the element after the last child. Only
// the first element of the buffer is read.
int asn1_attach_der_at(TASN1& t, const std::uint8_t* buffer, int length, Path path) {
  Asn1Node* n = resolve(t.Cursor(), path, 20);
  if (!n) return 20;
  if (!n->constructed()) return 1;
  if (!buffer || length <= 0) return 1;
  Reader r{buffer, length, 0};
  int depth = 0;
  for (const Asn1Node* p = n->parent; p; p = p->parent) ++depth;
  Asn1Node* made = nullptr;
  // made stays null when no node was added, which includes a buffer starting with end-of-contents
  // octets; that counts as success.
  const int res = parse_element(r, n, depth + 1, &made);
  if (res != 0) {
    // Nothing half-attached stays behind.
    if (made) {
      // The failed node is the last child, and its size includes the children read so far, all of
      // which were already carried upwards.
      const std::int64_t size = made->encoded_size();
      n->children.pop_back();
      carry(n, -size);
    }
    return res;
  }
  if (made) normalise(t, made);
  Asn1Access::parse_position(t) = 0;
  return 0;
}

// Expands to the whole rest of the function, return included, so nothing can follow it. An
// overlong path is reported like an index out of range.
#define WITH_PATH(last, call)      \
  VaPath p;                        \
  COLLECT_PATH(last, p);           \
  if (!p.ok) return 20;            \
  return call

int asn1_add(TASN1* t, int tag, int length, const void* value, ...) {
  if (!value && length != 0) return 19;
  WITH_PATH(value, asn1_add_at(*t, tag, length, value, p.span()));
}
int asn1_insert(TASN1* t, int tag, int length, const void* value, ...) {
  if (!value && length != 0) return 19;
  WITH_PATH(value, asn1_insert_at(*t, tag, length, value, p.span()));
}
int asn1_get(TASN1* t, int* tag, int* count, int* length, const std::uint8_t** value, ...) {
  WITH_PATH(value, asn1_get_at(*t, tag, count, length, value, p.span()));
}
int asn1_size(TASN1* t, int* size, ...) { WITH_PATH(size, asn1_size_at(*t, size, p.span())); }
int asn1_encode(TASN1* t, std::uint8_t* buffer, ...) { WITH_PATH(buffer, asn1_encode_at(*t, buffer, p.span())); }
int asn1_delete(TASN1* t, int reserved, ...) { WITH_PATH(reserved, asn1_delete_at(*t, p.span())); }
int asn1_set_tag(TASN1* t, int tag, ...) { WITH_PATH(tag, asn1_set_tag_at(*t, tag, p.span())); }
int asn1_goto(TASN1* t, int mode, ...) {
  VaPath p;
  COLLECT_PATH(mode, p);
  // Keeps mode 1's own code for a bad path.
  if (!p.ok) return mode == 1 ? 21 : 20;
  return asn1_goto_at(*t, mode, p.span());
}
int asn1_parse(TASN1* t, const std::uint8_t* buffer, int length, ...) {
  WITH_PATH(length, asn1_parse_at(*t, buffer, length, p.span()));
}
int asn1_attach_der(TASN1* t, const std::uint8_t* buffer, int length, ...) {
  WITH_PATH(length, asn1_attach_der_at(*t, buffer, length, p.span()));
}

// On failure both outputs are 0, even if a tag octet was there to read.
int asn1_read_header(const std::uint8_t* pos, int* tag, int* length, const std::uint8_t* end) {
  int t, l;
  bool truncated;
  const int h = read_header_ex(pos, end, &t, &l, &truncated);
  if (tag) *tag = h ? t : 0;
  if (length) *length = h ? l : 0;
  return h;
}

// Writes the shortest form and returns its size, at most 6 octets: tag 30 with length 300 gives 30
// 82 01 2C and returns 4.
int asn1_write_header(int tag, int length, std::uint8_t* dst) {
  dst[0] = static_cast<std::uint8_t>(tag);
  const auto len = static_cast<std::uint32_t>(length);
  if (len < 0x80) {
    dst[1] = static_cast<std::uint8_t>(len);
    return 2;
  }
  const int n = len < 0x100 ? 1 : len < 0x10000 ? 2 : len < 0x1000000 ? 3 : 4;
  dst[1] = static_cast<std::uint8_t>(0x80 | n);
  for (int i = 0; i < n; ++i) dst[2 + i] = static_cast<std::uint8_t>(len >> (8 * (n - 1 - i)));
  return 2 + n;
}

// Gives the length an indefinite element would have with its end octets counted as contents: for
// 24 80 04 01 41 00 00 the end is found at 5, which is the 3 content octets plus 2.
int asn1_indefinite_length(const std::uint8_t* header, const std::uint8_t* end) {
  const std::uint8_t* p = header;
  int level = 0;
  while (end - p >= 2) {
    // Handled before read_header_ex is called, which would otherwise come back into this function
    // for each nested indefinite length.
    if (p[1] == 0x80) {
      ++level;
      p += 2;
      continue;
    }
    if (p[0] == 0 && p[1] == 0) {
      if (--level <= 0) return static_cast<int>(p - header);
      p += 2;
      continue;
    }
    int tag, len;
    bool truncated;
    const int h = read_header_ex(p, end, &tag, &len, &truncated);
    if (!h) break;
    // A definite constructed element is entered, not skipped, and the search goes on through its
    // children; primitive contents are skipped, so zeros in them do not count as an end.
    if (tag & 0x20) {
      p += h;
    } else {
      if (len > end - p - h) break;
      p += h + len;
    }
  }
  // No end was found. Together with the 2 header octets this is more than the room left, so the
  // callers' length checks refuse it.
  return static_cast<int>(end - header);
}

char* asn1_oid_to_text(const std::uint8_t* contents, int length, char* text) {
  if (!contents || length <= 0 || !text) return nullptr;
  std::string out;
  int arcs = 0;
  int i = 0;
  // The first subidentifier holds the first two arcs. Arcs are 32-bit, so a
  // text stops within 268 characters.
  std::uint32_t first = 0;
  while (i < length) {
    first = (first << 7) | (contents[i] & 0x7F);
    if (!(contents[i++] & 0x80)) break;
  }
  // The first arc is 0, 1 or 2, and only under 2 may the second reach 40 or more: 42 gives 1.2 and
  // 85 gives 2.5.
  const std::uint32_t a = first < 80 ? first / 40 : 2;
  out = std::to_string(a) + "." + std::to_string(first - 40 * a);
  arcs = 2;
  while (i < length && arcs < 63 && out.size() <= 256) {
    std::uint32_t arc = 0;
    while (i < length) {
      const std::uint8_t b = contents[i++];
      arc = (arc << 7) | (b & 0x7F);
      if (!(b & 0x80)) break;
    }
    out += '.';
    out += std::to_string(arc);
    ++arcs;
  }
  if (out.size() >= static_cast<size_t>(kAsn1OidTextMax)) out.resize(kAsn1OidTextMax - 1);
  std::memcpy(text, out.c_str(), out.size() + 1);
  return text;
}

int asn1_oid_text_length(const std::uint8_t* contents, int length) {
  if (!contents || length <= 0) return 0;
  char text[kAsn1OidTextMax];
  asn1_oid_to_text(contents, length, text);
  return static_cast<int>(std::strlen(text));
}

// Returns the number of octets written, or 0 for a text it cannot encode: for "1.2.643" it writes
// 2A 85 03 and returns 3.
int asn1_oid_from_text(const char* text, std::uint8_t* contents) {
  if (!text || !contents) return 0;
  std::uint32_t arcs[64];
  int n = 0;
  const char* p = text;
  for (;;) {
    if (*p < '0' || *p > '9') return 0;
    std::uint64_t v = 0;
    while (*p >= '0' && *p <= '9') {
      v = v * 10 + static_cast<unsigned>(*p++ - '0');
      // Keeps each arc within 28 bits, which is four groups of 7, and stops a long run of digits
      // from overflowing.
      if (v >= (1u << 28)) return 0;
    }
    if (n == 64) return 0;
    arcs[n++] = static_cast<std::uint32_t>(v);
    if (*p == 0) break;
    // After a dot the loop expects a digit again, so a trailing or doubled dot is refused.
    if (*p++ != '.') return 0;
  }
  // The first two arcs must fit one octet below 80, so 2.47 is taken and 2.48 is not.
  if (n < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40) || 40 * arcs[0] + arcs[1] >= 128) return 0;
  int len = 0;
  contents[len++] = static_cast<std::uint8_t>(40 * arcs[0] + arcs[1]);
  for (int k = 2; k < n; ++k) {
    const std::uint32_t arc = arcs[k];
    if (len + 5 > kAsn1OidMaxOctets) return 0;
    bool started = false;
    // Leading groups of zero are left out, but a zero group after the first one written must stay:
    // 16384 is 81 80 00.
    for (int shift : {21, 14, 7}) {
      const std::uint32_t part = arc >> shift;
      if (part || started) {
        contents[len++] = static_cast<std::uint8_t>(0x80 | (part & 0x7F));
        started = true;
      }
    }
    contents[len++] = static_cast<std::uint8_t>(arc & 0x7F);
  }
  return len;
}

void asn1_int_to_bytes(std::uint32_t value, std::uint8_t* buffer, int* length) {
  int n = value < 0x100 ? 1 : value < 0x10000 ? 2 : value < 0x1000000 ? 3 : 4;
  int off = 0;
  // The value is unsigned while an INTEGER is signed, so a set top bit needs a zero octet in
  // front. That makes up to 5 octets, which the buffer must hold.
  if ((value >> (8 * (n - 1))) & 0x80) buffer[off++] = 0;
  for (int i = 0; i < n; ++i) buffer[off + i] = static_cast<std::uint8_t>(value >> (8 * (n - 1 - i)));
  if (length) *length = off + n;
}

// For 5 octets the first is shifted out, which is harmless for the leading zero that
// asn1_int_to_bytes writes.
void asn1_bytes_to_int(const std::uint8_t* contents, int length, std::uint32_t* value) {
  std::uint32_t v = 0;
  for (int i = 0; i < length; ++i) v = (v << 8) | contents[i];
  if (value) *value = v;
}

// Counts trailing zero bits: A0 gives 5 and 01 gives 0. An octet of 0 has no set bit to stop at
// and gives 0.
int asn1_unused_bits(std::uint8_t octet) {
  if (octet == 0) return 0;
  int n = 0;
  while (!(octet & 1)) {
    octet >>= 1;
    ++n;
  }
  return n;
}

// Returns the number of characters, without writing a terminator; an odd last octet is ignored.
int bmp_to_ucs2(const std::uint8_t* contents, int length, char16_t* out) {
  const int n = length / 2;
  for (int i = 0; i < n; ++i) out[i] = static_cast<char16_t>((contents[2 * i] << 8) | contents[2 * i + 1]);
  return n;
}

int universal_to_ucs2(const std::uint8_t* contents, int length, char16_t* out) {
  const int n = length / 4;
  for (int i = 0; i < n; ++i) out[i] = static_cast<char16_t>((contents[4 * i + 2] << 8) | contents[4 * i + 3]);
  return n;
}

// Writes high octets first whatever the machine's order, and needs two octets of room per
// character.
int ucs2_to_bmp(const char16_t* text, int count, std::uint8_t* buffer) {
  for (int i = 0; i < count; ++i) {
    buffer[2 * i] = static_cast<std::uint8_t>(text[i] >> 8);
    buffer[2 * i + 1] = static_cast<std::uint8_t>(text[i]);
  }
  return 2 * count;
}

int ucs2_to_universal(const char16_t* text, int count, std::uint8_t* buffer) {
  for (int i = 0; i < count; ++i) {
    buffer[4 * i] = 0;
    buffer[4 * i + 1] = 0;
    buffer[4 * i + 2] = static_cast<std::uint8_t>(text[i] >> 8);
    buffer[4 * i + 3] = static_cast<std::uint8_t>(text[i]);
  }
  return 4 * count;
}

}  // namespace quenby
