/*
 * Parses, edits, queries and writes a tree of DER elements. Asn1Parser builds a detached element
 * from octets, and TASN1 then swaps it into the tree or hangs it under a parent. An edit changes
 * one element first and then lets Asn1Edit::Grow carry the size difference up the parent links, so
 * that order matters in each method that changes content. CheckDer walks raw octets without
 * building anything. The variadic functions at the end only collect a path and forward to the
 * TASN1 methods.
 */
#include "gateway/asn1_tree.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kTagInteger = 0x02;
constexpr int kTagBitString = 0x03;
constexpr int kTagOid = 0x06;

// CheckElement reports these two failures with different codes, 1 and 2, while Asn1Parser treats
// both alike.
enum class HeaderRead { kOk, kUnreadable, kTruncated };

struct DerHeader {
  int tag = 0;
  std::int64_t length = 0;
  int size = 0;
  bool indefinite = false;
};

// One header from p with `avail` octets available. Tags are one octet;
// lengths are the short form, 0x81..0x84, or indefinite (constructed only).
HeaderRead ReadDerHeader(const std::uint8_t* p, std::int64_t avail, DerHeader& h) {
  // No octets at all counts as unreadable, a lone tag octet as truncated.
  if (avail < 2) return avail <= 0 ? HeaderRead::kUnreadable : HeaderRead::kTruncated;
  h.tag = p[0];
  // Five set low bits announce a tag number in further octets, which the single tag octet kept
  // here cannot hold.
  if ((h.tag & 0x1F) == 0x1F) return HeaderRead::kUnreadable;
  const int first = p[1];
  h.indefinite = false;
  if (first < 0x80) {
    h.length = first;
    h.size = 2;
    return HeaderRead::kOk;
  }
  if (first == 0x80) {
    // An indefinite length ends at a marker found by walking children, so a primitive element
    // cannot have one.
    if ((h.tag & 0x20) == 0) return HeaderRead::kUnreadable;
    h.indefinite = true;
    h.length = 0;
    h.size = 2;
    return HeaderRead::kOk;
  }
  const int n = first & 0x7F;
  if (n > 4) return HeaderRead::kUnreadable;
  if (avail < 2 + n) return HeaderRead::kTruncated;
  std::uint64_t value = 0;
  // Octets 82 01 2C give n = 2, a length of 300 and a header size of 4.
  for (int i = 0; i < n; ++i) value = (value << 8) | p[2 + i];
  // This bound also keeps every later sum of position and length well inside 64 bits.
  if (value > static_cast<std::uint64_t>(kAsn1MaxLength)) return HeaderRead::kUnreadable;
  h.length = static_cast<std::int64_t>(value);
  h.size = 2 + n;
  return HeaderRead::kOk;
}

// Both octets must lie before limit, so a single zero at the end does not count as a marker.
bool IsEndOfContents(const std::uint8_t* buf, std::int64_t pos, std::int64_t limit) {
  return pos + 2 <= limit && buf[pos] == 0 && buf[pos + 1] == 0;
}

int TrailingZeroBits(std::uint8_t octet) {
  // Without this return the loop below would never end for zero.
  if (octet == 0) return 0;
  int n = 0;
  while ((octet & 1) == 0) {
    octet >>= 1;
    ++n;
  }
  return n;
}

// Reads the int arguments of a path up to ASN1_PATH_END; false when the
// path is longer than kAsn1MaxPath.
bool CollectPath(va_list args, std::vector<int>& path) {
  // The loop reads up to 64 values, so the end mark can still follow a path of 63 indexes.
  for (int i = 0; i <= kAsn1MaxPath; ++i) {
    const int index = va_arg(args, int);
    if (index == ASN1_PATH_END) return true;
    path.push_back(index);
  }
  return false;
}

}  // namespace

// Edits on elements that keep the invariant of the stored lengths.
struct Asn1Edit {
  // After the size of something below e changed by delta: every ancestor
  // from e up takes the change, with the change of its own header size.
  static void Grow(Asn1Element* e, std::int64_t delta) {
    while (e != nullptr && delta != 0) {
      const int old = e->header_size_;
      e->SetHeader(e->Tag(), e->length_ + delta);
      // The length field itself may change width. Adding 3 to a length of 127 gives 130, whose
      // header takes 3 octets instead of 2, so the next ancestor must grow by 4.
      delta += e->header_size_ - old;
      e = e->parent_;
    }
  }

  // Leaves e with its tag and no content, ancestors corrected.
  static void Empty(Asn1Element* e) {
    // The old size has to be taken before the header is rewritten, since the difference is what
    // the ancestors need.
    const std::int64_t before = e->Size();
    e->FreeChildren();
    e->heap_value_.reset();
    e->ClearCache();
    e->SetHeader(e->Tag(), 0);
    Grow(e->parent_, e->Size() - before);
  }

  // Moves what `from` holds (header, content, children) into `to`, which
  // keeps its place in its tree; ancestors corrected.
  static void Replace(Asn1Element* to, std::unique_ptr<Asn1Element> from) {
    const std::int64_t before = to->Size();
    to->FreeChildren();
    to->ClearCache();
    std::memcpy(to->inline_value_, from->inline_value_, sizeof(to->inline_value_));
    // A null pointer moves over too, and makes Content() fall back to the inline copy made above.
    to->heap_value_ = std::move(from->heap_value_);
    to->native_ = 0;
    for (int i = 0; i < from->count_; ++i) {
      auto child = std::move(from->children()[i]);
      // The child still points at `from`, which is destroyed when this method returns.
      child->parent_ = to;
      to->AppendChild(std::move(child));
    }
    from->count_ = 0;
    to->SetHeader(from->Tag(), from->length_);
    Grow(to->parent_, to->Size() - before);
  }
};

// Touches this element only. Callers either work on a detached element or correct the ancestors
// through Grow.
void Asn1Element::SetHeader(int tag, std::int64_t length) {
  length_ = length;
  header_size_ = asn1_write_header(tag, length, header_);
}

// The data must not point into this element's own heap value, which is released before the copy.
void Asn1Element::SetContent(const std::uint8_t* data, std::int64_t length) {
  // 37 octets still fit inline with a zero after them; 38 go to the heap, where make_unique clears
  // the five spare octets.
  if (length <= kInlineValue) {
    heap_value_.reset();
    if (length > 0) std::memcpy(inline_value_, data, static_cast<std::size_t>(length));
    inline_value_[length] = 0;
  } else {
    heap_value_ = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(length) + 5);
    std::memcpy(heap_value_.get(), data, static_cast<std::size_t>(length));
  }
}

// Sets neither the parent link nor any length; the caller does both.
void Asn1Element::AppendChild(std::unique_ptr<Asn1Element> child) {
  // With the inline capacity of 8, the eighth child already moves the list to a heap array, of 16
  // + 2 entries.
  if (count_ + 1 >= capacity_) {
    // Twice the capacity, plus two entries, so an empty entry always follows.
    const int grown = capacity_ * 2;
    auto array = std::make_unique<Slot[]>(static_cast<std::size_t>(grown) + 2);
    for (int i = 0; i < count_; ++i) array[i] = std::move(children()[i]);
    // Installed only after the loop, because children() has to return the old array while entries
    // are moved out of it.
    heap_children_ = std::move(array);
    capacity_ = grown;
  }
  children()[count_++] = std::move(child);
}

// The index must be valid. Later children shift down by one, so paths through them change, and the
// caller still has to shrink the ancestors by the removed size.
std::unique_ptr<Asn1Element> Asn1Element::RemoveChild(int index) {
  Slot* list = children();
  auto removed = std::move(list[index]);
  for (int i = index; i + 1 < count_; ++i) list[i] = std::move(list[i + 1]);
  --count_;
  removed->parent_ = nullptr;
  return removed;
}

// Keeps the array and its capacity for reuse and leaves the stored length as it was, so a
// SetHeader call must follow.
void Asn1Element::FreeChildren() {
  Slot* list = children();
  for (int i = 0; i < count_; ++i) list[i].reset();
  count_ = 0;
}

int asn1_write_header(int tag, std::int64_t length, std::uint8_t* dst) {
  dst[0] = static_cast<std::uint8_t>(tag);
  if (length < 0x80) {
    dst[1] = static_cast<std::uint8_t>(length);
    return 2;
  }
  // Picks the fewest octets that hold the length: 300 needs two and is written as 82 01 2C, high
  // octet first.
  int n = length < 0x100 ? 1 : length < 0x10000 ? 2 : length < 0x1000000 ? 3 : 4;
  dst[1] = static_cast<std::uint8_t>(0x80 | n);
  for (int i = 0; i < n; ++i) dst[2 + i] = static_cast<std::uint8_t>(length >> (8 * (n - 1 - i)));
  return 2 + n;
}

// Builds detached elements from DER within [0, end). Results of Element:
// 0; 1 this element's header is unreadable or runs past its limit; 2 a
// direct child's header failed; 3 a failure further down.
class Asn1Parser {
 public:
  // The buffer is borrowed and must outlive the parser; the elements built from it hold copies.
  explicit Asn1Parser(const std::uint8_t* buf) : buf_(buf) {}

  // The stored header, then the content or each child's encoding.
  static void Write(const Asn1Element& e, std::uint8_t*& out) {
    // `out` is a reference shared by the whole recursion, so each element continues where the
    // previous one stopped. Constructed elements store no content of their own.
    std::memcpy(out, e.header_, static_cast<std::size_t>(e.header_size_));
    out += e.header_size_;
    if (!e.Constructed()) {
      if (e.Length() > 0) std::memcpy(out, e.Content(), static_cast<std::size_t>(e.Length()));
      out += e.Length();
      return;
    }
    for (int i = 0; i < e.Count(); ++i) Write(*e.Child(i), out);
  }

  // Depth-first: children are built before their parent's header. `pos` and `out` are set only on
  // success, `pos` to the first octet after the element.
  int Element(std::int64_t& pos, std::int64_t limit, int depth, std::unique_ptr<Asn1Element>& out) {
    DerHeader h;
    if (depth > kAsn1MaxDepth || ReadDerHeader(buf_ + pos, limit - pos, h) != HeaderRead::kOk) return 1;
    const std::int64_t content = pos + h.size;
    // An indefinite element may reach as far as its parent allows; its marker decides the real
    // end.
    std::int64_t content_end = h.indefinite ? limit : content + h.length;
    if (content_end > limit) return 1;
    auto e = std::make_unique<Asn1Element>();
    if ((h.tag & 0x20) == 0) {
      e->SetContent(buf_ + content, h.length);
      e->SetHeader(h.tag, h.length);
      pos = content_end;
      out = std::move(e);
      return 0;
    }
    std::int64_t p = content;
    std::int64_t sum = 0;
    bool closed = !h.indefinite;
    while (p < content_end) {
      // A marker inside a definite element is skipped and not stored. 30 04 05 00 00 00 therefore
      // yields one child of 2 octets and is written back as 30 02 05 00.
      if (IsEndOfContents(buf_, p, content_end)) {
        p += 2;
        if (h.indefinite) {
          closed = true;
          break;
        }
        continue;
      }
      std::unique_ptr<Asn1Element> child;
      const int r = Element(p, content_end, depth + 1, child);
      // Code 1 from a child becomes 2 here, and 2 or 3 becomes 3 one level higher, so the code
      // tells how deep the failure lay.
      if (r != 0) return r == 1 ? 2 : 3;
      child->parent_ = e.get();
      sum += child->Size();
      e->AppendChild(std::move(child));
    }
    if (!closed) return 1;
    // The length comes from the children's stored sizes, not from the input, so indefinite and
    // overlong lengths turn into minimal definite ones.
    e->SetHeader(h.tag, sum);
    // Done before returning, so the parent adds up the size after joining.
    Flatten(*e);
    pos = h.indefinite ? p : content_end;
    out = std::move(e);
    return 0;
  }

 private:
  // A constructed OCTET or BIT STRING of primitive segments of its own type
  // becomes one primitive string (children are already flattened).
  static void Flatten(Asn1Element& e) {
    const int tag = e.Tag();
    if (tag != 0x24 && tag != 0x23) return;
    const int segment_tag = tag & ~0x20;
    // One segment of another type leaves the element constructed, with its children intact.
    for (int i = 0; i < e.Count(); ++i)
      if (e.Child(i)->Tag() != segment_tag) return;
    std::vector<std::uint8_t> joined;
    std::uint8_t unused = 0;
    // Reserves the unused-bits octet. A BIT STRING without segments thus becomes 03 01 00.
    if (tag == 0x23) joined.push_back(0);
    for (int i = 0; i < e.Count(); ++i) {
      const Asn1Element* s = e.Child(i);
      const std::uint8_t* c = s->Content();
      if (tag == 0x24) {
        joined.insert(joined.end(), c, c + s->Length());
      } else if (s->Length() > 1) {
        // Each segment's own unused-bits octet is dropped and the last segment with data supplies
        // the final one: 03 02 00 AA and 03 02 04 B0 join to 03 03 04 AA B0.
        joined.insert(joined.end(), c + 1, c + s->Length());
        unused = c[0];
      }
    }
    if (tag == 0x23) joined[0] = unused;
    e.FreeChildren();
    e.SetContent(joined.data(), static_cast<std::int64_t>(joined.size()));
    e.SetHeader(segment_tag, static_cast<std::int64_t>(joined.size()));
  }

  const std::uint8_t* buf_;
};

namespace {

// Walks one element for CheckDer: its end via next; 0, 1, 2 or 4.
int CheckElement(const std::uint8_t* buf, std::int64_t length, std::int64_t pos, std::int64_t limit, int depth,
                 std::int64_t& next) {
  if (depth > kAsn1MaxDepth) return kAsn1Overrun;
  DerHeader h;
  // Headers are read against the whole buffer, not the parent's limit, so a header that crosses
  // the parent's end is reported as an overrun below and not as truncated.
  switch (ReadDerHeader(buf + pos, length - pos, h)) {
    case HeaderRead::kUnreadable:
      return kAsn1NotConstructed;
    case HeaderRead::kTruncated:
      return kAsn1ParseChild;
    case HeaderRead::kOk:
      break;
  }
  const std::int64_t content = pos + h.size;
  if (content > limit) return kAsn1Overrun;
  if (!h.indefinite) {
    const std::int64_t end = content + h.length;
    if (end > limit) return kAsn1Overrun;
    if (h.tag & 0x20) {
      std::int64_t p = content;
      while (p < end) {
        // Skips the same stray markers as Asn1Parser::Element, so both accept the same input here.
        if (IsEndOfContents(buf, p, end)) {
          p += 2;
          continue;
        }
        const int r = CheckElement(buf, length, p, end, depth + 1, p);
        if (r != 0) return r;
      }
    }
    next = end;
    return 0;
  }
  std::int64_t p = content;
  while (p < limit) {
    if (IsEndOfContents(buf, p, limit)) {
      next = p + 2;
      return 0;
    }
    const int r = CheckElement(buf, length, p, limit, depth + 1, p);
    if (r != 0) return r;
  }
  return kAsn1Overrun;  // no end-of-contents before the parent's end
}

}  // namespace

// Starts as an empty element. Children can be added only if the tag has the constructed bit 0x20.
TASN1::TASN1(int rootTag) { root_.SetHeader(rootTag & 0xFF, 0); }

TASN1::~TASN1() = default;

int TASN1::CheckDer(const std::uint8_t* buf, int length) {
  position_ = 0;
  total_length_ = length;
  read_limit_ = length;
  if (buf == nullptr || length <= 0) return kAsn1NotConstructed;
  DerHeader h;
  const HeaderRead read = ReadDerHeader(buf, length, h);
  if (read == HeaderRead::kUnreadable) return kAsn1NotConstructed;
  if (read == HeaderRead::kTruncated) return kAsn1ParseChild;
  std::int64_t end = 0;
  // A definite outer length is compared before the walk: 30 03 02 01 05 takes 5 octets, so a
  // buffer length of 6 gives 10.
  if (!h.indefinite && h.size + h.length != length) return kAsn1OuterLength;
  const int r = CheckElement(buf, length, 0, length, 0, end);
  if (r != 0) return r;
  // Matters for an indefinite outer element, whose end is known only after the walk.
  if (end != length) return kAsn1OuterLength;
  position_ = 0;
  return kAsn1Ok;
}

// A separate object runs the check, so a refusal returns before this tree changes. Once CheckDer
// passes, the one element fills the whole input, and Parse with an empty path replaces the root.
int TASN1::LoadChecked(const std::uint8_t* der, int length, int (*check)(const std::uint8_t*, int)) {
  TASN1 probe(0x30);
  if (probe.CheckDer(der, length) != 0) return -1;
  if (const int code = check(der, length); code != 0) return code;
  return Parse(der, length, {});
}

int TASN1::LastChildWithOid(const char* oid, std::span<const int> below) {
  if (oid == nullptr) return -1;
  std::vector<int> path{0};
  path.insert(path.end(), below.begin(), below.end());
  // Walks backwards so that the last of several matches wins.
  for (int i = root_.Count() - 1; i >= 0; --i) {
    path[0] = i;
    int tag = 0;
    const void* text = nullptr;
    // The tag is tested before the comparison because Get returns text only for an OID; other
    // types give raw octets or a native number.
    if (Get(&tag, nullptr, nullptr, &text, path) == 0 && tag == 0x06 &&
        std::strcmp(static_cast<const char*>(text), oid) == 0)
      return i;
  }
  return -1;
}

Asn1Element* TASN1::Find(std::span<const int> path) {
  if (path.size() > static_cast<std::size_t>(kAsn1MaxPath)) return nullptr;
  // An empty path returns the root itself.
  Asn1Element* e = start_;
  for (const int index : path) {
    if (!e->Constructed() || index < 0 || index >= e->Count()) return nullptr;
    e = e->Child(index);
  }
  return e;
}

std::vector<std::uint8_t> TASN1::Encoded(std::span<const int> path) {
  int size = 0;
  if (Size(&size, path) != 0) return {};
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
  Encode(out.data(), path);
  return out;
}

// Builds the child completely before linking it, so an error return leaves the tree unchanged.
int TASN1::Add(int tag, int length, const void* value, std::span<const int> path) {
  Asn1Element* parent = Find(path);
  if (parent == nullptr) return kAsn1BadPath;
  if (!parent->Constructed()) return kAsn1NotConstructed;
  tag &= 0xFF;
  auto child = std::make_unique<Asn1Element>();
  if ((tag & 0x20) != 0) {
    child->SetHeader(tag, 0);
  } else {
    const auto* bytes = static_cast<const std::uint8_t*>(value);
    // Only universal tags get typed handling. A context tag such as 0x82 takes the value as raw
    // octets.
    const int kind = tag < 0x40 ? (tag & 0x1F) : -1;
    if (kind == kTagOid) {
      std::uint8_t oid[kAsn1OidMaxOctets];
      int n = 0;
      // For an OID the value is dotted text and `length` is ignored; a null value gives an empty
      // OID.
      if (value != nullptr) {
        n = asn1_text_to_oid(static_cast<const char*>(value), oid);
        if (n == 0) return kAsn1BadOid;
      }
      child->SetContent(oid, n);
      child->SetHeader(tag, n);
    } else {
      if (length < 0 || (value == nullptr && length != 0)) return kAsn1NoValue;
      // Exactly four octets are taken as a native unsigned number in host byte order. Any other
      // length is stored as ready-made content.
      if (kind == kTagInteger && length == 4) {
        std::uint32_t v = 0;
        std::memcpy(&v, value, 4);
        std::uint8_t octets[5];
        int n = 0;
        int shift = 24;
        while (shift > 0 && ((v >> shift) & 0xFF) == 0) shift -= 8;
        // A set top bit would read as negative, so a zero goes in front: 128 becomes 02 02 00 80.
        // This is why five octets are needed.
        if ((v >> shift) & 0x80) octets[n++] = 0;
        for (; shift >= 0; shift -= 8) octets[n++] = static_cast<std::uint8_t>(v >> shift);
        child->SetContent(octets, n);
        child->SetHeader(tag, n);
      } else if (kind == kTagBitString) {
        std::vector<std::uint8_t> content(static_cast<std::size_t>(length) + 1);
        // Values of one to four octets are treated as flag bits and their trailing zeros count as
        // unused: the octet A0 gives 03 02 05 A0. Longer values declare no unused bits.
        content[0] = (length >= 1 && length <= 4) ? static_cast<std::uint8_t>(TrailingZeroBits(bytes[length - 1])) : 0;
        if (length > 0) std::memcpy(content.data() + 1, bytes, static_cast<std::size_t>(length));
        child->SetContent(content.data(), length + 1);
        child->SetHeader(tag, length + 1);
      } else {
        child->SetContent(bytes, length);
        child->SetHeader(tag, length);
      }
    }
  }
  child->parent_ = parent;
  // Read before the move, which leaves `child` null.
  const std::int64_t size = child->Size();
  parent->AppendChild(std::move(child));
  Asn1Edit::Grow(parent, size);
  return kAsn1Ok;
}

// Values point into the element, so they hold only until it is changed or removed. On a bad path
// no output is written.
int TASN1::Get(int* tag, int* count, int* length, const void** value, std::span<const int> path) {
  Asn1Element* e = Find(path);
  if (e == nullptr) return kAsn1BadPath;
  int n = 0;
  std::int64_t len = e->Length();
  const void* v = nullptr;
  const int t = e->Tag();
  const std::uint8_t* c = e->Content();
  if (e->Constructed()) {
    n = e->Count();
  } else if (t == kTagInteger && ((len >= 1 && len <= 4 && (c[0] & 0x80) == 0) || (len == 5 && c[0] == 0))) {
    // Accepts non-negative numbers of up to 32 bits: content 00 FF reads as 255 with a length of
    // 4. Other integers fall through to the raw octets.
    std::uint32_t native = 0;
    for (std::int64_t i = 0; i < len; ++i) native = (native << 8) | c[i];
    e->native_ = native;
    len = 4;
    v = &e->native_;
  } else if (t == kTagBitString) {
    // The unused-bits octet is left out of both value and length.
    len = len > 0 ? len - 1 : 0;
    v = e->Length() > 0 ? c + 1 : c;
  } else if (t == kTagOid) {
    // The text is made once and kept; SetTag, Empty and Replace drop it because the tag or content
    // may have changed.
    if (!e->oid_text_) {
      char text[kAsn1OidTextSize];
      e->oid_text_ = std::make_unique<std::string>(asn1_oid_to_text(c, static_cast<int>(len), text));
    }
    len = static_cast<std::int64_t>(e->oid_text_->size());
    v = e->oid_text_->c_str();
  } else {
    v = c;
  }
  if (tag != nullptr) *tag = t;
  if (count != nullptr) *count = n;
  if (length != nullptr) *length = static_cast<int>(len);
  if (value != nullptr) *value = v;
  return kAsn1Ok;
}

int TASN1::Size(int* size, std::span<const int> path) {
  Asn1Element* e = Find(path);
  if (e == nullptr) return kAsn1BadPath;
  if (size != nullptr) *size = static_cast<int>(e->Size());
  return kAsn1Ok;
}

// The buffer needs room for the number of octets Size reports for the same path.
int TASN1::Encode(std::uint8_t* buffer, std::span<const int> path) {
  Asn1Element* e = Find(path);
  if (e == nullptr) return kAsn1BadPath;
  if (buffer == nullptr) return kAsn1NoValue;
  Asn1Parser::Write(*e, buffer);
  return kAsn1Ok;
}

int TASN1::Delete(std::span<const int> path) {
  Asn1Element* e = Find(path);
  if (e == nullptr) return kAsn1BadPath;
  // The root has no parent to leave, so it is emptied and keeps its tag.
  if (e == &root_) {
    Asn1Edit::Empty(&root_);
    return kAsn1Ok;
  }
  Asn1Element* parent = e->Parent();
  // Must be read first: the element is destroyed as soon as RemoveChild's result is discarded.
  const std::int64_t size = e->Size();
  parent->RemoveChild(path.back());
  Asn1Edit::Grow(parent, -size);
  return kAsn1Ok;
}

int TASN1::SetTag(int tag, std::span<const int> path) {
  Asn1Element* e = Find(path);
  if (e == nullptr) return kAsn1BadPath;
  tag &= 0xFF;
  // While the constructed bit stays the same, content and lengths remain valid and one octet is
  // enough.
  if ((tag & 0x20) == (e->Tag() & 0x20)) {
    e->header_[0] = static_cast<std::uint8_t>(tag);
    e->ClearCache();
    return kAsn1Ok;
  }
  if (e->Size() <= 0) return kAsn1EmptyRetag;
  // Changing form means reading the content anew: 04 03 02 01 05 retagged to 30 becomes a sequence
  // holding the integer 5, and the reverse turns children into plain octets.
  std::vector<std::uint8_t> der = Encoded(path);
  der[0] = static_cast<std::uint8_t>(tag);
  std::int64_t pos = 0;
  std::unique_ptr<Asn1Element> parsed;
  Asn1Parser parser(der.data());
  const int r = parser.Element(pos, static_cast<std::int64_t>(der.size()), 0, parsed);
  if (r != 0) return r;  // content that does not read as elements: unchanged
  Asn1Edit::Replace(e, std::move(parsed));
  return kAsn1Ok;
}

int TASN1::Parse(const std::uint8_t* der, int length, std::span<const int> path) {
  Asn1Element* e = Find(path);
  if (e == nullptr) return kAsn1BadPath;
  position_ = 0;
  std::unique_ptr<Asn1Element> parsed;
  int r = kAsn1NotConstructed;
  if (der != nullptr && length > 0) {
    // The parsed element takes the place of the one at the path, so its
    // nesting counts from there: what is accepted stays within the depth
    // that CheckDer accepts when the whole tree is written back.
    Asn1Parser parser(der);
    r = parser.Element(position_, length, static_cast<int>(path.size()), parsed);
  }
  position_ = 0;
  if (r != 0) {
    // Unlike SetTag, a failed parse does not keep the old content; the element stays in place,
    // empty.
    Asn1Edit::Empty(e);
    return r;
  }
  Asn1Edit::Replace(e, std::move(parsed));
  return kAsn1Ok;
}

int TASN1::AttachDer(const std::uint8_t* der, int length, std::span<const int> path) {
  Asn1Element* e = Find(path);
  if (e == nullptr) return kAsn1BadPath;
  if (der == nullptr || length <= 0) return kAsn1NotConstructed;
  position_ = 0;
  std::unique_ptr<Asn1Element> parsed;
  // The new child lies one level below the element at the path.
  Asn1Parser parser(der);
  const int r = parser.Element(position_, length, static_cast<int>(path.size()) + 1, parsed);
  position_ = 0;
  if (r != 0) return r == 3 ? kAsn1ParseChild : r;
  // Tested after parsing, so faulty input is reported first; nothing has been attached yet.
  if (!e->Constructed()) return kAsn1NotConstructed;
  parsed->parent_ = e;
  const std::int64_t size = parsed->Size();
  e->AppendChild(std::move(parsed));
  Asn1Edit::Grow(e, size);
  return kAsn1Ok;
}

// Expands to a whole function body. `last` must be the final named parameter, and `call` uses the
// local `path`.
#define ASN1_WITH_PATH(last, call)                 \
  std::vector<int> path;                           \
  va_list args;                                    \
  va_start(args, last);                            \
  const bool ok = CollectPath(args, path);         \
  va_end(args);                                    \
  if (!ok || tree == nullptr) return kAsn1BadPath; \
  return call;

int asn1_add(TASN1* tree, int tag, int length, const void* value, ...) {
  ASN1_WITH_PATH(value, tree->Add(tag, length, value, path))
}
int asn1_get(TASN1* tree, int* tag, int* count, int* length, const void** value, ...) {
  ASN1_WITH_PATH(value, tree->Get(tag, count, length, value, path))
}
int asn1_size(TASN1* tree, int* size, ...) { ASN1_WITH_PATH(size, tree->Size(size, path)) }
int asn1_encode(TASN1* tree, std::uint8_t* buffer, ...) { ASN1_WITH_PATH(buffer, tree->Encode(buffer, path)) }
int asn1_delete(TASN1* tree, ...) { ASN1_WITH_PATH(tree, tree->Delete(path)) }
int asn1_set_tag(TASN1* tree, int tag, ...) { ASN1_WITH_PATH(tag, tree->SetTag(tag, path)) }
int asn1_parse(TASN1* tree, const std::uint8_t* der, int length, ...) {
  ASN1_WITH_PATH(length, tree->Parse(der, length, path))
}
int asn1_attach_der(TASN1* tree, const std::uint8_t* der, int length, ...) {
  ASN1_WITH_PATH(length, tree->AttachDer(der, length, path))
}

#undef ASN1_WITH_PATH

int asn1_text_to_oid(const char* text, std::uint8_t* out) {
  if (text == nullptr || out == nullptr) return 0;
  std::vector<std::uint64_t> arcs;
  const char* p = text;
  while (*p != 0) {
    if (*p == '.') {
      ++p;
      continue;
    }
    std::uint64_t arc = 0;
    const char* start = p;
    while (*p >= '0' && *p <= '9') {
      arc = arc * 10 + static_cast<std::uint64_t>(*p - '0');
      // Checked per digit, so the arc cannot overflow. It also bounds the output: at most 5 octets
      // for the first pair and 4 for each of 62 more arcs, 253 in all.
      if (arc >= (1u << 28)) return 0;
      ++p;
    }
    if (p == start || (*p != 0 && *p != '.')) return 0;
    if (arcs.size() == 64) return 0;
    arcs.push_back(arc);
  }
  if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40)) return 0;
  int n = 0;
  auto put = [&](std::uint64_t v) {
    std::uint8_t groups[5];
    int g = 0;
    do {
      groups[g++] = static_cast<std::uint8_t>(v & 0x7F);
      v >>= 7;
    } while (v != 0);
    // Groups were collected lowest first and go out highest first, with the top bit set on all but
    // the last: 840 becomes 86 48.
    while (g > 0) {
      --g;
      out[n++] = static_cast<std::uint8_t>(groups[g] | (g > 0 ? 0x80 : 0));
    }
  };
  // The first two arcs share one number, so 1.2 is stored as 42, or 2A.
  put(arcs[0] * 40 + arcs[1]);
  for (std::size_t i = 2; i < arcs.size(); ++i) put(arcs[i]);
  return n;
}

const char* asn1_oid_to_text(const std::uint8_t* octets, int count, char* text) {
  text[0] = 0;
  if (octets == nullptr || count <= 0) return text;
  std::size_t used = 0;
  int arcs = 0;
  std::uint64_t value = 0;
  bool first = true;
  auto append = [&](const char* piece) {
    const std::size_t len = std::strlen(piece);
    // Refuses a piece as a whole, so the text always ends after a complete arc and 256 characters
    // plus the zero fit.
    if (used + len > 256) return false;
    std::memcpy(text + used, piece, len + 1);
    used += len;
    return true;
  };
  char piece[48];
  for (int i = 0; i < count && arcs < 63; ++i) {
    if (value > (UINT64_MAX >> 7)) return text;  // an arc beyond any real one
    value = (value << 7) | (octets[i] & 0x7F);
    // A set top bit means the arc continues; an arc still open when the input ends is left out.
    if (octets[i] & 0x80) continue;
    if (first) {
      // Values from 80 up belong to first arc 2, whose second arc has no limit of 40: 88 37 is
      // 1079 and reads as 2.999.
      const std::uint64_t a = value < 80 ? value / 40 : 2;
      const std::uint64_t b = value < 80 ? value % 40 : value - 80;
      std::snprintf(piece, sizeof piece, "%llu.%llu", static_cast<unsigned long long>(a),
                    static_cast<unsigned long long>(b));
      arcs += 2;
      first = false;
    } else {
      std::snprintf(piece, sizeof piece, ".%llu", static_cast<unsigned long long>(value));
      ++arcs;
    }
    if (!append(piece)) return text;
    value = 0;
  }
  return text;
}

std::vector<std::uint8_t> ToBigEndianUtf16(std::u16string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 2);
  // Works on code units, so a surrogate pair comes out as two units, four octets; U+0416 gives 04
  // 16.
  for (const char16_t unit : text) {
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
    out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
  }
  return out;
}
